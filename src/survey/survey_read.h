// Reading what a survey's walk finds: a file, or the members of an archive
// (and of archives in those), as a check and a check of an undo would,
// into records and counts. The engine drives it: it walks, opens, and
// decides which members are read here and which are handed out.
#ifndef KALSTERN_SURVEY_READ_H
#define KALSTERN_SURVEY_READ_H

#include "archive/image_walk.h"
#include "archive/zip_archive.h"
#include "archive/zip_member.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "survey/survey_disk.h"
#include "survey/survey_record.h"
#include "survey/survey_writer.h"

// Where what is read goes: a piece of the survey's output, its records and
// its counts, and the memory they are kept in.
struct seen_files;

struct piece_out {
    record_list* records;
    tally* counts;
    memory_hook memory;
    // Every file and every entry skipped gets a record (--json --all);
    // else only those with a line.
    bool every_file;
    // The files judged so far, or nullptr: a file judged before is not
    // read again.
    seen_files* seen;
};

// What a name is: a path, and for what lies in an archive the name inside
// it (after "!/"; an archive in an archive adds its own).
struct entry_name {
    const char* path;
    std::size_t path_length;
    const char* member; // nullptr for a file of the system's
    std::size_t member_length;
    container_kind container = no_container; // what `member` lies in: a ZIP archive, or an image
    int volume = 0;                          // of a disk image with several volumes
    // For a member of an archive in an archive: the outer member's name's
    // length at the start of `member`.
    std::size_t nested_length = 0;
};

entry_name name_of_path(const char* path);

// Archives in archives are read this deep: an archive, and one in it. A
// platform's build may read none in an archive (MS-DOS has the memory for
// one reader of members).
#ifndef KALSTERN_ARCHIVE_NESTING
#define KALSTERN_ARCHIVE_NESTING 2
#endif
constexpr int most_nesting = KALSTERN_ARCHIVE_NESTING;
// An archive in an archive that is deflated is unpacked whole to be read,
// up to this size; a larger one is named and counted, not read.
constexpr file_pos largest_nested = file_pos{16} << 20;

// What a thread keeps from one file to the next: a reader of members for
// each depth of archives, made the first time it is needed.
// The bytes of a file as a source, to walk it as a disk image.
struct file_source {
    byte_source source; // first: found from it
    game_file* file;    // nullptr: every read fails
};

struct reading_room {
    member_reader* readers[most_nesting];
    bool tried[most_nesting];
    image_walk* image;        // a walk over a disk image, made where one is met
    file_source image_source; // what it walks
    memory_hook memory;
};

reading_room empty_room(const memory_hook& memory);
void end_room(reading_room* room);

// Keeps a record of a line (a verdict, or a JSON object only), its
// fatal line, or both, for the writer; where there is no memory for it,
// the piece's records are marked lost.
void record_line(piece_out* out, verdict what, file_pos at, const entry_name& name,
                 record_reason why = no_reason, const member_place* place = nullptr);
void record_fatal(piece_out* out, fatal_words fatal, record_reason why, const entry_name& name);
void record_line_and_fatal(piece_out* out, verdict what, file_pos at, const entry_name& name,
                           record_reason why);

// Whether the file (or member) is itself a ZIP archive, by its start.
bool holds_archive(game_file* file);

// That the survey ends for want of memory, at the name.
void record_no_memory(piece_out* out, const entry_name& name);

// Counts what is skipped unread, and with every_file keeps its record.
void record_skipped(piece_out* out, const entry_name& name, record_reason why);

// What the walk found at an entry: said and counted at once, and the file
// to read, opened, with its size; nullptr where there is none.
game_file* take_entry(piece_out* out, const survey_disk& disk, const walk_entry& entry,
                      file_pos* size);

// A file of the system's, opened, as far as it is read before its
// members: a disk image's files read and recorded, on the caller's thread
// in the image's order; else judged and recorded where it is no archive
// (or is a program with an archive after it, whose part is judged), or its
// damage recorded. archive_members where its members are to be read, from
// `*archive`, with the room's reader (made here); the file stays open for
// that, and is always the caller's to close. With `images_to_caller`, a
// disk image's files are left to the caller instead: image_entries, and
// the room's walk is over the image, for next_image_part.
enum file_reading { file_read, archive_members, image_entries };
file_reading read_file(piece_out* out, reading_room* room, game_file* file, file_pos size,
                       const entry_name& name, zip_archive* archive, bool images_to_caller = false);

// The next entry of the image the room's walk is over; false at its end.
bool next_image_part(reading_room* room, image_entry* entry);

// Reads an entry of the image named `image`, as the image's walk gave it:
// a file judged (an archive in it read), a part skipped or damaged
// recorded.
void read_image_entry(piece_out* out, reading_room* room, const entry_name& image,
                      const image_entry& entry);

// What the files of one volume of an image need of the walk, to be read
// from the image opened again, on another thread, while the walk goes on.
struct image_volume {
    disk_image disk;
    fat_volume fat;
    iso_volume iso;
};
void keep_image_volume(const reading_room* room, image_volume* volume);

// Readies the room to read files of `volume` from `image` (nullptr: the
// image could not be opened again, and each read fails) with
// read_image_entry; false where there is no memory for it.
bool resume_image(reading_room* room, const image_volume& volume, game_file* image);

// A member of an archive, claimed in the directory's order: its central
// header (its name in the room of `member`), where its data starts, and
// the fault found so far.
struct member_entry {
    zip_member member;
    file_pos data;
    member_fault fault;
};

// The next member of the archive worth reading (folders are passed by),
// claimed: member_read, or how the directory ended. The name is held in
// the room of the reader for archives `depth` deep.
member_step next_member_entry(zip_archive* archive, reading_room* room, member_entry* entry,
                              int depth = 0);

// Records how an archive's directory ended, where it did not simply end.
void record_directory_end(piece_out* out, member_step step, const entry_name& archive);

// Reads a member of the archive open as `archive` (nullptr where it could
// not be opened again), named in the archive `parent`; an archive in it is
// entered, down to most_nesting.
void read_member_entry(piece_out* out, reading_room* room, game_file* archive,
                       const entry_name& parent, const member_entry& entry, int depth = 0);

#endif
