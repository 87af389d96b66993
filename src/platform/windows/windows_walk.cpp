// The folder walk of the Windows platform layer, for a survey: folders are
// listed a folder at a time, on whichever thread asks, and their entries
// opened by their paths.
#include "platform/platform.h"
#include "platform/wildcard.h"
#include "platform/windows/windows_path.h"

#include <cstring>
#include <new>
#include <string>
#include <windows.h>

namespace {

// Paths longer than this the system takes in no form.
constexpr std::size_t longest_path = 32000;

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

bool ends_in_separator(const char* path, std::size_t length) {
    return length > 0 &&
           (path[length - 1] == '\\' || path[length - 1] == '/' || path[length - 1] == ':');
}

// Whether the last part of the path given is a pattern.
bool is_pattern(const char* path, std::size_t length) {
    const std::size_t folder = last_part(path, length);
    return has_wildcard(path + folder, length - folder);
}

// Lists what `pattern` matches into the sink; walk_folder, or why not.
walk_kind list_matches(const std::string& pattern, const listing_sink& sink) {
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
        return walk_unreadable;
    }
    walk_kind kind = walk_folder;
    do {
        const std::string name = to_utf8(found.cFileName);
        if (name != "." && name != ".." &&
            !sink.add(sink.context, name.c_str(), type_of(found.dwFileAttributes))) {
            kind = walk_no_memory;
            break;
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return kind;
}

// Whether the pattern matches anything at all.
bool matches_any(const std::string& pattern) {
    const listing_sink stop{[](void*, const char*, unsigned char) { return false; }, nullptr};
    return list_matches(pattern, stop) == walk_no_memory;
}

} // namespace

tree_walk* start_walk(const char* /*path*/) {
    return nullptr; // folders are listed
}

bool next_in_walk(tree_walk* /*walk*/, walk_entry* /*entry*/) {
    return false;
}

void end_walk(tree_walk* /*walk*/) {}

bool lists_folders() {
    return true;
}

walk_kind kind_of_path(const char* path, bool* link) {
    *link = true; // the path given: a link there is followed
    const std::size_t length = std::strlen(path);
    if (length >= longest_path) {
        return walk_too_long;
    }
    try {
        if (is_pattern(path, length)) {
            // A pattern is no folder of its own: its matches are walked.
            return matches_any(std::string(path, length)) ? walk_pattern : walk_missing;
        }
        const std::wstring wide = full_path(to_wide(path, length));
        if (wide.empty() || is_device_path(wide)) {
            return walk_skipped;
        }
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? walk_missing
                                                                                  : walk_unreadable;
        }
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? walk_folder : kind_of(attributes);
    } catch (const std::bad_alloc&) {
        return walk_no_memory;
    }
}

std::size_t listed_folder_length(const char* path) {
    const std::size_t length = std::strlen(path);
    return is_pattern(path, length) ? last_part(path, length) : length;
}

walk_kind list_folder(const kept_folder* /*parent*/, const char* path, bool given,
                      std::size_t /*given_length*/, const listing_sink& sink, kept_folder** kept) {
    // Windows opens a walked file by its path, on any thread: no folder
    // is kept.
    *kept = nullptr;
    const std::size_t length = std::strlen(path);
    if (length >= longest_path) {
        return walk_too_long;
    }
    try {
        if (given && is_pattern(path, length)) {
            return list_matches(std::string(path, length), sink);
        }
        std::string pattern(path, length);
        if (!ends_in_separator(path, length)) {
            pattern += separator_after(path, length);
        }
        pattern += '*';
        return list_matches(pattern, sink);
    } catch (const std::bad_alloc&) {
        return walk_no_memory;
    }
}

std::size_t join_listed(char* path, std::size_t folder_length, const char* name, std::size_t room) {
    const std::size_t length = std::strlen(name);
    std::size_t at = folder_length;
    if (at > 0 && !ends_in_separator(path, at)) {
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
