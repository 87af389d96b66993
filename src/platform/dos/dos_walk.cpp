// The folder walk of the MS-DOS platform layer, for a survey.
#include "platform/dos/dos_system.h"
#include "platform/platform.h"
#include "platform/wildcard.h"

#include <cstring>

// DOS lists a folder in the order its entries lie on the disk. The walk
// reads a folder's names into a batch of fixed size, the smallest names
// after the last one visited, in byte order: one search of the folder
// gives a batch, and a folder that fits in one is sorted once. Only a
// folder larger than the batch, or one left for a folder inside it, is
// searched again, from the last name visited.
constexpr int deepest = 24;
constexpr unsigned path_room = 128;
constexpr unsigned name_room = 13;

struct tree_walk {
    char path[path_room];
    unsigned path_length;
    struct level {
        char last[name_room]; // the last entry visited; empty before the first
        char pattern[name_room];
        unsigned path_length;
    };
    level levels[deepest];
    int depth;
    const char* root; // until it is visited
};

namespace {

tree_walk the_walk;

// What a search leaves in the disk transfer area: DOS's own layout, with
// the entry's attributes at byte 21 and its name at byte 30.
struct found_entry {
    unsigned char bytes[43];
    unsigned char attributes() const { return bytes[21]; }
    const char* name() const { return reinterpret_cast<const char*>(bytes + 30); }
};
found_entry found;

bool is_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// Puts `name` at the end of walk->path, after a backslash where one is
// needed; false when the path would not fit.
bool join(tree_walk* walk, const char* name) {
    unsigned at = walk->path_length;
    if (at > 0 && !is_separator(walk->path[at - 1])) {
        walk->path[at++] = '\\';
    }
    const unsigned length = static_cast<unsigned>(strlen(name));
    if (at + length >= path_room) {
        return false;
    }
    memcpy(walk->path + at, name, length + 1);
    walk->path_length = at + length;
    return true;
}

// A name a search found, and its attributes.
struct batch_entry {
    char name[name_room];
    unsigned char attributes;
};

// The smallest names after a level's last one, in byte order from `next`
// on; `complete` when they are all the names its folder has left.
constexpr int batch_room = 384;
struct name_batch {
    batch_entry entries[batch_room];
    int count;
    int next;
    int level; // the depth of the level whose names these are; -1: none
    bool complete;
};
name_batch batch;

void swap_entries(batch_entry* a, batch_entry* b) {
    const batch_entry kept = *a;
    *a = *b;
    *b = kept;
}

// Moves entry `at` down the heap of the batch's first `count` entries,
// the largest name on top.
void sift_down(batch_entry* heap, int count, int at) {
    for (;;) {
        int largest = at;
        for (int child = 2 * at + 1; child <= 2 * at + 2 && child < count; ++child) {
            if (strcmp(heap[child].name, heap[largest].name) > 0) {
                largest = child;
            }
        }
        if (largest == at) {
            return;
        }
        swap_entries(&heap[at], &heap[largest]);
        at = largest;
    }
}

// Searches the deepest level's folder once for the smallest names after
// its last one, as many as the batch holds, and sorts them.
void fill_batch(tree_walk* walk, const tree_walk::level& level) {
    batch.count = 0;
    batch.next = 0;
    batch.level = walk->depth - 1;
    batch.complete = true;
    walk->path_length = level.path_length;
    if (!join(walk, level.pattern)) {
        return;
    }
    registers transfer_area{set_transfer_area, 0, 0, offset_of(&found)};
    call_dos(&transfer_area);
    batch_entry* heap = batch.entries;
    registers r{find_first, 0, search_attributes, offset_of(walk->path)};
    for (bool more = call_dos(&r); more; more = (r = {find_next, 0, 0, 0}, call_dos(&r))) {
        const char* name = found.name();
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, level.last) <= 0) {
            continue;
        }
        batch_entry entry{};
        memcpy(entry.name, name, strlen(name) + 1);
        entry.attributes = found.attributes();
        if (batch.count < batch_room) {
            // The heap grows by one: the entry rises to its place.
            int at = batch.count++;
            heap[at] = entry;
            while (at > 0 && strcmp(heap[(at - 1) / 2].name, heap[at].name) < 0) {
                swap_entries(&heap[(at - 1) / 2], &heap[at]);
                at = (at - 1) / 2;
            }
        } else {
            batch.complete = false;
            if (strcmp(name, heap[0].name) < 0) {
                heap[0] = entry;
                sift_down(heap, batch.count, 0);
            }
        }
    }
    // Heap sort: the largest name goes last, and so on.
    for (int end = batch.count - 1; end > 0; --end) {
        swap_entries(&heap[0], &heap[end]);
        sift_down(heap, end, 0);
    }
    walk->path_length = level.path_length;
    walk->path[walk->path_length] = '\0';
}

// The smallest name after `last` in the deepest level's folder that its
// pattern matches, left in `found`; false when there is none.
bool next_name(tree_walk* walk, const tree_walk::level& level) {
    if (batch.level != walk->depth - 1 || (batch.next == batch.count && !batch.complete)) {
        fill_batch(walk, level);
    }
    if (batch.next == batch.count) {
        return false;
    }
    const batch_entry& entry = batch.entries[batch.next++];
    memcpy(found.bytes + 30, entry.name, strlen(entry.name) + 1);
    found.bytes[21] = entry.attributes;
    return true;
}

// Whether the folder at walk->path can be searched.
bool can_search(tree_walk* walk) {
    const unsigned length = walk->path_length;
    bool searched = false;
    if (join(walk, "*.*")) {
        registers transfer_area{set_transfer_area, 0, 0, offset_of(&found)};
        call_dos(&transfer_area);
        registers search{find_first, 0, search_attributes, offset_of(walk->path)};
        searched = call_dos(&search);
    }
    walk->path_length = length;
    walk->path[length] = '\0';
    return searched;
}

// A folder at walk->path, entered: its entries follow.
walk_kind enter(tree_walk* walk, const char* pattern) {
    if (walk->depth == deepest) {
        return walk_too_long;
    }
    if (batch.level >= walk->depth) {
        batch.level = -1; // another folder's names, at this depth or deeper
    }
    tree_walk::level& level = walk->levels[walk->depth++];
    level.last[0] = '\0';
    memcpy(level.pattern, pattern, strlen(pattern) + 1);
    level.path_length = walk->path_length;
    return walk_folder;
}

// The path given: a file, a folder, or a pattern, whose matches are walked
// as a folder's entries are (`*expanded`).
walk_kind visit_root(tree_walk* walk, bool* expanded) {
    *expanded = false;
    walk->path_length = 0;
    walk->path[0] = '\0';
    if (!join(walk, walk->root)) {
        return walk_too_long;
    }
    const auto last = static_cast<unsigned>(last_part(walk->path, walk->path_length));
    const char* tail = walk->path + last;
    if (has_wildcard(tail, strlen(tail)) && strlen(tail) < name_room) {
        char pattern[name_room];
        memcpy(pattern, tail, strlen(tail) + 1);
        walk->path_length = last;
        enter(walk, pattern);
        *expanded = next_name(walk, walk->levels[0]);
        if (!*expanded) {
            --walk->depth;
            join(walk, pattern);
        }
        return walk_missing;
    }
    registers attributes{get_attributes, 0, 0, offset_of(walk->path)};
    if (call_dos(&attributes)) {
        return (attributes.cx & folder_attribute) != 0 ? enter(walk, "*.*") : walk_file;
    }
    // No attributes: a missing name, or a drive's root such as C:\, which a
    // search tells apart.
    return can_search(walk) ? enter(walk, "*.*") : walk_missing;
}

} // namespace

tree_walk* start_walk(const char* path) {
    the_walk.depth = 0;
    batch.level = -1;
    the_walk.root = path;
    return &the_walk;
}

bool next_in_walk(tree_walk* walk, walk_entry* entry) {
    entry->path = walk->path;
    if (walk->root != nullptr) {
        bool expanded = false;
        entry->kind = visit_root(walk, &expanded);
        walk->root = nullptr;
        if (!expanded) {
            return true;
        }
        // A pattern is no folder of its own: the first match is in `found`.
    } else {
        for (;;) {
            if (walk->depth == 0) {
                return false;
            }
            if (next_name(walk, walk->levels[walk->depth - 1])) {
                break;
            }
            --walk->depth;
        }
    }
    tree_walk::level& level = walk->levels[walk->depth - 1];
    memcpy(level.last, found.name(), strlen(found.name()) + 1);
    walk->path_length = level.path_length;
    if (!join(walk, found.name())) {
        entry->kind = walk_too_long;
        return true;
    }
    entry->kind = (found.attributes() & folder_attribute) != 0 ? enter(walk, "*.*") : walk_file;
    return true;
}

void end_walk(tree_walk* walk) {
    walk->depth = 0;
}
