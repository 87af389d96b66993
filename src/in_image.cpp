/*
 * Presents one file inside a disk image as an ordinary game_file that can be scanned and patched
 * in place. open_in_image opens the image, walks its entries to the wanted path, decides whether
 * the file may be written, and wraps it in a source and a sink that both lead back to one
 * heap-allocated image_target. Reads pass through the image's view of the file and leave their
 * last short result in the target; writes are accepted only within those remembered bytes. The
 * caller ends with close_image_target, after file_closed if it has closed the file itself.
 */
#include "in_image.h"

#include "archive/image_walk.h"
#include "patch/say.h"

#include <cstring>
#include <new>

namespace {

// The image's bytes, read at positions, for the readers of images.
struct image_source {
    byte_source source; // first: found from it
    game_file* image;
};

long read_image(byte_source* source, file_pos position, unsigned char* into, long count) {
    return read_at(reinterpret_cast<image_source*>(source)->image, position, into, count);
}

// The most places a few bytes of a file lie at in an image (a cluster's
// end, or a VHD block's, in the middle).
constexpr int most_places = 4;
// The bytes last read of the file, where the read was short: the four a
// patch reads again right before it writes them.
constexpr long remembered_room = 8;

// The file's bytes as read through the image, with the last short read
// remembered.
struct remembering_source {
    byte_source source; // first: found from it
    image_target* target;
};

struct writing_sink {
    byte_sink sink; // first: found from it
    image_target* target;
};

} // namespace

// Holds everything one opened file needs, in a single allocation that close_image_target frees.
// Its reading and writing members point back at it, so it must not be copied or moved.
struct image_target {
    game_file* image;
    image_source source;
    image_walk walk;
    image_entry entry;
    image_file view;
    byte_source* view_source;
    remembering_source reading;
    writing_sink writing;
    game_file* file;
    const char* unwritable;
    file_pos remembered_at;
    long remembered_count;
    unsigned char remembered[remembered_room];
    fat_walk scratch;
    char name[made_name_room + 16];
};

namespace {

long read_remembering(byte_source* source, file_pos position, unsigned char* into, long count) {
    image_target* t = reinterpret_cast<remembering_source*>(source)->target;
    const long got = t->view_source->read(t->view_source, position, into, count);
    // Long scanning reads, failed reads and empty ones leave the remembered bytes as they were, so
    // a write is checked against the latest read of one to eight bytes.
    if (got > 0 && got <= remembered_room) {
        t->remembered_at = position;
        t->remembered_count = got;
        std::memcpy(t->remembered, into, static_cast<std::size_t>(got));
    }
    return got;
}

// Writes the bytes at the places in the image they lie at: every place
// is read again first and must hold what was last read of the file
// there; only then is any written.
bool write_places(byte_sink* sink, file_pos position, const unsigned char* bytes, long count) {
    image_target* t = reinterpret_cast<writing_sink*>(sink)->target;
    // The write must lie wholly inside the remembered range. With 4 bytes remembered at 1000, a
    // write of 4 at 1000 passes, while 4 at 1002 would end at 1006, past 1004, and is refused.
    // Before any short read the remembered count is 0, which refuses every write of a byte or
    // more.
    if (t->unwritable != nullptr || count > remembered_room || position < t->remembered_at ||
        position + count > t->remembered_at + t->remembered_count) {
        return false;
    }
    image_place places[most_places];
    int found = 0;
    if (image_file_places(&t->view, position, count, places, most_places, &found) != reason_none) {
        return false;
    }
    const unsigned char* expected = t->remembered + (position - t->remembered_at);
    long done = 0;
    // Comparing all places before the writing loop starts means that a mismatch in the second
    // place leaves the first one untouched as well.
    for (int i = 0; i < found; ++i) {
        unsigned char held[remembered_room];
        if (read_at(t->image, places[i].offset, held, places[i].count) != places[i].count ||
            std::memcmp(held, expected + done, static_cast<std::size_t>(places[i].count)) != 0) {
            return false;
        }
        done += places[i].count;
    }
    done = 0;
    for (int i = 0; i < found; ++i) {
        if (!write_game_file_at(t->image, places[i].offset, bytes + done, places[i].count)) {
            return false;
        }
        done += places[i].count;
    }
    return done == count;
}

bool sync_image(byte_sink* sink) {
    image_target* t = reinterpret_cast<writing_sink*>(sink)->target;
    // The sync is tried only once the flush has succeeded, and either failing makes the whole step
    // fail.
    return flush_game_file(t->image) && sync_game_file(t->image);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Whether the entry's path ("/FOLDER/NAME") is the one given, with either
// separator between folders, and letters in any case.
bool same_path(const char* entry, const char* given) {
    while (is_separator(*entry)) {
        ++entry;
    }
    while (is_separator(*given)) {
        ++given;
    }
    // Separators in front were skipped on both sides, but further in they are matched one for one,
    // so a doubled separator in the given path finds nothing.
    for (; *entry != '\0' && *given != '\0'; ++entry, ++given) {
        const bool both_separators = is_separator(*entry) && is_separator(*given);
        if (!both_separators && lower(*entry) != lower(*given)) {
            return false;
        }
    }
    // Both must end together: /GAMES does not match /GAMES/DOOM.EXE.
    return *entry == '\0' && *given == '\0';
}

// The volume a path given names in front ("2/GAMES/DOOM.EXE": 2), and
// where the rest starts; 0 and the whole path where it names none.
int volume_of(const char* path, const char** rest) {
    int volume = 0;
    const char* at = path;
    // The bound stops after four digits, which keeps the sum far from overflow. For 12345/A the
    // loop ends at 1234 with the 5 next; that is no separator, so the whole path is kept and no
    // volume is named.
    while (*at >= '0' && *at <= '9' && volume < 1000) {
        volume = volume * 10 + (*at - '0');
        ++at;
    }
    if (at == path || !is_separator(*at)) {
        *rest = path;
        return 0;
    }
    *rest = at;
    return volume;
}

void say_in_image(const char* before, const char* image, const char* path, const char* after) {
    say_fatal(before, image, "");
    say(standard_error, "!/");
    // One separator in front is dropped because "!/" has just been printed.
    say_name(standard_error, path[0] == '/' || path[0] == '\\' ? path + 1 : path);
    say(standard_error, after);
}

constexpr const char* cd_line =
    "a CD image cannot be patched:\ninstall the game, then patch the installed EXE";

} // namespace

// Tries each "!" in turn, since the image's own name may contain one. In A!B.IMG!/X the first is
// followed by B and passed over; the second is followed by a separator, and 7 is returned if
// A!B.IMG exists and is no folder.
std::size_t image_part_of(const char* name) {
    for (const char* bang = name; *bang != '\0'; ++bang) {
        if (*bang != '!') {
            continue;
        }
        const char* after = bang + 1;
        while (*after >= '0' && *after <= '9') {
            ++after;
        }
        const auto length = static_cast<std::size_t>(bang - name);
        // The length must stay below the buffer's size to leave room for the terminating zero.
        if (!is_separator(*after) || length == 0 || length >= made_name_room) {
            continue;
        }
        char image[made_name_room];
        std::memcpy(image, name, length);
        image[length] = '\0';
        if (name_exists(image) && !name_is_folder(image)) {
            return length;
        }
    }
    return 0;
}

image_opening open_in_image(const char* image_name, const char* path, bool read_only,
                            image_target** target) {
    *target = nullptr;
    open_failure why = open_failed;
    // The parameter hides the enumerator of the same name, hence the :: in front of read_only.
    game_file* image = open_game_file(image_name, read_only ? ::read_only : read_write, &why);
    if (image == nullptr) {
        if (why == in_use) {
            say_fatal("", image_name, " is in use by another program: nothing was changed!");
        } else {
            say_fatal("Could not open ", image_name, "!");
            say_why_unopened(image_name, read_only ? ::read_only : read_write);
        }
        return image_not_opened;
    }
    auto* t = new (std::nothrow) image_target;
    if (t == nullptr) {
        close_game_file(image);
        say_fatal("", image_name, ": out of memory!");
        return image_not_opened;
    }
    // Plain new leaves the members unset. The zeros matter: close_image_target tests file on the
    // early failure paths, and unwritable must start as null, meaning writable.
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->image = image;
    t->source = {{read_image}, image};
    const file_pos size = game_file_size(image);
    if (size < 0 || !images_readable() || !start_image_walk(&t->walk, &t->source.source, size)) {
        say_fatal("", image_name,
                  images_readable() ? ": no disk image that holds files!"
                                    : ": disk images are not read here!");
        close_image_target(t);
        return image_not_opened;
    }
    const char* wanted = nullptr;
    // A separator in front is stepped over first so that a volume number behind it is seen:
    // /2/GAMES/DOOM.EXE gives volume 2 and /GAMES/DOOM.EXE.
    const int volume = volume_of(path[0] == '/' || path[0] == '\\' ? path + 1 : path, &wanted);
    image_entry part{};
    bool found = false;
    bool part_met = false;
    // found is tested before the walk moves on, so t->entry still holds the matching entry after
    // the loop.
    while (!found && next_image_entry(&t->walk, &t->entry)) {
        const image_entry& e = t->entry;
        if (e.kind == image_entry_file) {
            // With no volume named, the first matching path in any volume is taken.
            const bool in_volume = volume == 0 ? true : e.numbered && e.volume == volume;
            found = in_volume && same_path(e.path, wanted);
        } else if (e.kind != image_entry_folder && !part_met) {
            // The first entry that is neither file nor folder is kept, so that a failed search can
            // also tell which part of the image was not read, and why.
            part = e;
            part_met = true;
        }
    }
    if (!found) {
        say_in_image("", image_name, path, ": no such file in the image!");
        if (part_met) {
            char part_name[made_name_room + 16];
            image_entry_name(part, image_name, part_name, sizeof part_name);
            say(standard_error, "\n(");
            say_name(standard_error, part_name);
            say(standard_error, ": ");
            say(standard_error, image_reason_words(part.reason));
            say(standard_error, ", not read.)");
        }
        close_image_target(t);
        return image_file_missing;
    }
    image_entry_name(t->entry, image_name, t->name, sizeof t->name);
    t->view_source = open_image_file(&t->walk, t->entry, &t->view);
    // A file on a CD is refused for writing outright, without the chain check the others get.
    if (t->entry.in_iso) {
        t->unwritable = cd_line;
    } else {
        const image_reason chain = check_image_file(&t->view, &t->scratch);
        if (chain != reason_none) {
            t->unwritable = image_reason_words(chain);
        }
    }
    // When only reading, the reason stays in the target for target_unwritable and the opening goes
    // on; for a patch or an undo it ends here.
    if (t->unwritable != nullptr && !read_only) {
        say_fatal("", t->name, ": ");
        say(standard_error, t->unwritable);
        say(standard_error, t->entry.in_iso ? "!" : ": nothing was written!");
        // The messages above use t->name, which this call frees, so it has to come after them.
        close_image_target(t);
        return image_file_refused;
    }
    t->reading = {{read_remembering}, t};
    t->writing = {{write_places, sync_image}, t};
    // For reading only, the file gets no sink, and write_places is never reached through it.
    t->file = open_writable_source(&t->reading.source, read_only ? nullptr : &t->writing.sink,
                                   t->entry.size);
    if (t->file == nullptr) {
        say_fatal("", t->name, ": out of memory!");
        close_image_target(t);
        return image_not_opened;
    }
    *target = t;
    return image_file_opened;
}

game_file* target_file(image_target* target) {
    return target->file;
}

game_file* target_image(image_target* target) {
    return target->image;
}

const char* target_name(const image_target* target) {
    return target->name;
}

const char* target_unwritable(const image_target* target) {
    return target->unwritable;
}

bool target_damaged(const image_target* target) {
    // Of the two reasons that set unwritable, a CD's is left out, which leaves a failed chain
    // check.
    return target->unwritable != nullptr && !target->entry.in_iso;
}

void file_closed(image_target* target) {
    // Clearing the pointer keeps close_image_target from closing the file a second time.
    target->file = nullptr;
}

int close_image_target(image_target* target) {
    // The file goes first, because its reads and writes pass through the image and this target.
    // Its own close result is not returned; a caller that needs it closes the file itself and then
    // calls file_closed.
    if (target->file != nullptr) {
        close_game_file(target->file);
    }
    const int closed = close_game_file(target->image);
    delete target;
    return closed;
}
