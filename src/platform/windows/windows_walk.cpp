// The folder walk of the Windows platform layer, for a survey.
#include "platform/platform.h"
#include "platform/wildcard.h"
#include "platform/windows/windows_path.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <windows.h>

// A walk keeps, for each folder on the way down, its entries sorted by the
// bytes of their names in UTF-8, and the next one to visit.
struct tree_walk {
    struct entry {
        std::string name;
        DWORD attributes;
    };
    struct level {
        std::vector<entry> entries;
        std::size_t next;
        std::size_t path_length;
    };
    std::vector<level> levels;
    std::string path;
    std::string root; // to be visited first; empty once it is
    char separator;
};

namespace {

tree_walk the_walk;

// Paths longer than this the system takes in no form.
constexpr std::size_t longest_path = 32000;

// The entries of what `pattern` matches, sorted, as the deepest level;
// false when there is nothing to list.
bool list(tree_walk* walk, const std::string& pattern, std::size_t path_length) {
    const std::wstring wide = full_path(to_wide(pattern.data(), pattern.size()));
    WIN32_FIND_DATAW found{};
    // Without short names, in large batches, where Windows has that (7 and
    // later), and as Windows XP searches elsewhere.
    HANDLE search = INVALID_HANDLE_VALUE;
    if (!wide.empty()) {
        search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
            search = FindFirstFileExW(wide.c_str(), FindExInfoStandard, &found,
                                      FindExSearchNameMatch, nullptr, 0);
        }
    }
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    tree_walk::level level{{}, 0, path_length};
    do {
        const std::string name = to_utf8(found.cFileName);
        if (name != "." && name != "..") {
            level.entries.push_back({name, found.dwFileAttributes});
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    std::sort(level.entries.begin(), level.entries.end(),
              [](const tree_walk::entry& a, const tree_walk::entry& b) { return a.name < b.name; });
    walk->levels.push_back(std::move(level));
    return true;
}

void join(tree_walk* walk, const std::string& name) {
    if (!walk->path.empty() && walk->path.back() != '\\' && walk->path.back() != '/' &&
        walk->path.back() != ':') {
        walk->path += walk->separator;
    }
    walk->path += name;
}

// A folder the walk has reached: entered, or why not.
walk_kind enter(tree_walk* walk) {
    if (walk->path.size() >= longest_path) {
        return walk_too_long;
    }
    const std::size_t length = walk->path.size();
    std::string pattern = walk->path;
    join(walk, "*");
    pattern.swap(walk->path);
    walk->path.resize(length);
    return list(walk, pattern, length) ? walk_folder : walk_unreadable;
}

// What an entry is, from its attributes: a link to a folder (a reparse
// point) is not followed.
walk_kind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return walk_skipped;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? walk_skipped : walk_folder;
    }
    return walk_file;
}

// The path given: a file, a folder (a link there is followed), or a
// pattern, whose matches are walked as a folder's entries are; `*expanded`
// tells the last.
walk_kind visit_root(tree_walk* walk, bool* expanded) {
    *expanded = false;
    if (walk->path.size() >= longest_path) {
        return walk_too_long;
    }
    const std::size_t folder_length = last_part(walk->path.data(), walk->path.size());
    if (has_wildcard(walk->path.data() + folder_length, walk->path.size() - folder_length)) {
        const std::string pattern = walk->path;
        walk->path.resize(folder_length);
        *expanded = list(walk, pattern, folder_length);
        if (!*expanded) {
            walk->path = pattern;
        }
        return walk_missing;
    }
    const std::wstring wide = full_path(to_wide(walk->path.data(), walk->path.size()));
    if (wide.empty() || is_device_path(wide)) {
        return walk_skipped;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? walk_missing
                                                                              : walk_unreadable;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return enter(walk);
    }
    return kind_of(attributes);
}

} // namespace

tree_walk* start_walk(const char* path) {
    the_walk.levels.clear();
    the_walk.root = path;
    const std::size_t last = the_walk.root.find_last_of("\\/");
    the_walk.separator = last != std::string::npos && the_walk.root[last] == '/' ? '/' : '\\';
    return &the_walk;
}

namespace {

bool next_entry(tree_walk* walk, walk_entry* entry) {
    if (!walk->root.empty()) {
        walk->path.swap(walk->root);
        walk->root.clear();
        bool expanded = false;
        entry->kind = visit_root(walk, &expanded);
        entry->path = walk->path.c_str();
        entry->link = true; // the path given: a link there is followed
        if (!expanded) {
            return true;
        }
        // A pattern is no folder of its own: its matches follow.
    }
    while (!walk->levels.empty()) {
        tree_walk::level& level = walk->levels.back();
        walk->path.resize(level.path_length);
        if (level.next == level.entries.size()) {
            walk->levels.pop_back();
            continue;
        }
        const tree_walk::entry& next = level.entries[level.next++];
        join(walk, next.name);
        entry->kind = kind_of(next.attributes);
        entry->link = (next.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (entry->kind == walk_folder) {
            entry->kind = enter(walk);
        }
        // Taken after the folder is entered, which moves the path's text.
        entry->path = walk->path.c_str();
        return true;
    }
    return false;
}

} // namespace

bool next_in_walk(tree_walk* walk, walk_entry* entry) {
    try {
        return next_entry(walk, entry);
    } catch (const std::bad_alloc&) {
        entry->kind = walk_no_memory;
        entry->path = walk->path.c_str();
        return true;
    }
}

void end_walk(tree_walk* walk) {
    walk->levels.clear();
}

struct folder_listing {
    std::vector<tree_walk::entry> entries;
};

namespace {

// A listed entry's attributes, as its type byte: whether it is a folder, a
// link (a reparse point) or a device.
constexpr unsigned char listed_folder = 1;
constexpr unsigned char listed_link = 2;
constexpr unsigned char listed_device = 4;

unsigned char type_of(DWORD attributes) {
    return static_cast<unsigned char>(
        ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? listed_folder : 0) |
        ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? listed_link : 0) |
        ((attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? listed_device : 0));
}

DWORD attributes_of(unsigned char type) {
    return ((type & listed_folder) != 0 ? FILE_ATTRIBUTE_DIRECTORY : 0) |
           ((type & listed_link) != 0 ? FILE_ATTRIBUTE_REPARSE_POINT : 0) |
           ((type & listed_device) != 0 ? FILE_ATTRIBUTE_DEVICE : 0);
}

// The separator the walk puts after a folder's path: the one its last
// separator is, or where it has none, a backslash.
char separator_after(const char* path, std::size_t length) {
    for (std::size_t i = length; i > 0; --i) {
        if (path[i - 1] == '/' || path[i - 1] == '\\') {
            return path[i - 1];
        }
    }
    return '\\';
}

folder_listing* list_at(const char* path, walk_kind* kind) {
    const std::size_t length = std::strlen(path);
    if (length >= longest_path) {
        *kind = walk_too_long;
        return nullptr;
    }
    tree_walk walk;
    walk.path.assign(path, length);
    walk.separator = separator_after(path, length);
    *kind = enter(&walk);
    if (*kind != walk_folder) {
        return nullptr;
    }
    auto* listing = new folder_listing;
    listing->entries = std::move(walk.levels.back().entries);
    return listing;
}

} // namespace

bool lists_folders() {
    return true;
}

folder_listing* list_folder(const kept_folder* /*parent*/, const char* path, bool /*given*/,
                            std::size_t /*given_length*/, kept_folder** kept, walk_kind* kind) {
    // Windows opens a walked file by its path, on any thread: no folder
    // is kept.
    *kept = nullptr;
    try {
        return list_at(path, kind);
    } catch (const std::bad_alloc&) {
        *kind = walk_no_memory;
        return nullptr;
    }
}

std::size_t listed_count(const folder_listing* listing) {
    return listing->entries.size();
}

listed_entry listed_at(const folder_listing* listing, std::size_t index) {
    const tree_walk::entry& entry = listing->entries[index];
    return {entry.name.c_str(), type_of(entry.attributes)};
}

void free_listing(folder_listing* listing) {
    delete listing;
}

std::size_t join_listed(char* path, std::size_t folder_length, const char* name, std::size_t room) {
    const std::size_t length = std::strlen(name);
    std::size_t at = folder_length;
    if (at > 0 && path[at - 1] != '\\' && path[at - 1] != '/' && path[at - 1] != ':') {
        path[at++] = separator_after(path, folder_length);
    }
    if (at + length >= room) {
        return 0;
    }
    std::memcpy(path + at, name, length + 1);
    return at + length;
}

walk_kind kind_in_folder(const kept_folder* /*folder*/, const char* path, listed_entry entry,
                         bool* link) {
    *link = (entry.type & listed_link) != 0;
    if (std::strlen(path) >= longest_path) {
        return walk_too_long;
    }
    return kind_of(attributes_of(entry.type));
}
