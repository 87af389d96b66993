// What a survey finds, as records: each line it will print, kept in the
// order it was found until the one writer formats it as text or JSON.
#ifndef KALSTERN_SURVEY_RECORD_H
#define KALSTERN_SURVEY_RECORD_H

#include "archive/image_reason.h"
#include "platform/files.h"
#include "platform/memory.h"

#include <cstddef>
#include <cstdint>

// What the survey says of a file, or of what it met on the way.
enum verdict {
    patchable,
    ambiguous,
    patched,
    near_end,
    no_device,
    packed,          // no vendor identifier to be seen: compressed by a packer
    read_error,      // a check would end with its fatal read error
    no_vendor,       // counted as a file only
    unreadable,      // could not be opened or read
    archived_unread, // a member of an archive that could not be read
    skipped,
    missing, // a path given that names nothing: a JSON record only
    verdict_count,
};

// Why something could not be read or was not entered: each has its words
// in the JSON record, and the end of its fatal line.
enum record_reason {
    no_reason,
    reason_could_not_be_read,
    reason_could_not_be_opened,
    reason_in_use,
    reason_unreadable_folder,
    reason_path_too_long,
    reason_damaged_archive,
    reason_archive_not_opened,
    reason_nested_too_large,
    reason_no_such_path,
    // A member that could not be read.
    reason_encrypted,
    reason_method_unknown,
    reason_member_damaged,
    reason_too_long,
    reason_too_short,
    reason_crc_wrong,
    reason_cut_short,
    reason_member_unreadable,
    reason_outside,
    reason_overlapping,
    // Why something was skipped unread: JSON records of --all only.
    reason_empty,           // a file or member of 0 bytes
    reason_not_a_file,      // a device, a FIFO, a socket, a link to a folder or to nothing
    reason_no_size,         // a pseudo file system's file, which tells no size
    reason_survey_output,   // the file the survey's own lines go to
    reason_changed,         // replaced under the walk, between its listing and its open
    reason_nested_too_deep, // an archive deeper in archives than they are read
    // A part of a disk image named and not read, or damaged: the
    // record's image_why tells which.
    reason_image_part,
    reason_count,
};

// What a member lies in. A record with a member and no_container is a
// ZIP archive's (as the reading code made them before disk images).
enum container_kind { no_container, zip_container, image_container };

// The fatal lines a survey writes on standard error, after the name or
// around it.
enum fatal_words {
    fatal_none,
    fatal_of_reason,  // the reason's own end
    fatal_not_opened, // "Could not open NAME!"
    fatal_out_of_memory,
    fatal_not_surveyed, // the platform cannot survey the path
    fatal_ended,        // "Out of memory, the survey ends!", with no name
    noted_not_read,     // no fault: "NAME: WORDS, not read." (a part of an image skipped)
};

// Where a member read whole lies in its archive.
struct member_place {
    file_pos data;
    file_pos packed;
    unsigned method;
    file_pos size; // unpacked
};

// One line of the survey's output, or two where a fatal line follows a
// verdict. Its name is a path, and for what lies in an archive the name
// inside it, after "!/".
struct survey_record {
    bool line;         // a verdict's line, and its JSON object
    verdict what;      // for the line
    file_pos at;       // its position, or -1
    record_reason why; // its reason, in JSON and in the fatal line
    // Where not nullptr, the reason in words the system gave, for as long
    // as the program runs, in place of the reason's own.
    const char* reason_words;
    fatal_words fatal;        // the fatal line on standard error, if any
    unopened_reason unopened; // after fatal_not_opened: why, where told
    bool has_place;
    member_place place;
    const char* path;
    std::size_t path_length;
    const char* member; // nullptr for a file of the system's
    std::size_t member_length;
    // What the member lies in: a ZIP archive, whose path is `path` and in
    // which `member` is the member's name (PATH!/MEMBER), or a disk image,
    // whose path is `path` and in which `member` is the path inside the
    // volume as the image's walk gives it, "/FOLDER/NAME" ("" for a whole
    // volume): PATH!/FOLDER/NAME, or PATH!N/FOLDER/NAME where `volume` is
    // not 0.
    container_kind container;
    // In a disk image that holds several FAT volumes: the partition's
    // number, as fdisk gives it; else 0.
    int volume;
    // In a ZIP archive that is itself a member of the archive `path`: the
    // length of that archive's name at the start of `member`, which "!/"
    // and the member's own name follow; else 0.
    std::size_t nested_length;
    // With reason_image_part: which part of the image, and why.
    image_reason image_why;
    // After fatal_not_opened with unopened == reason_missing: a name that
    // differs from the path's last part only in case, or nullptr.
    const char* other_case;
    std::size_t other_case_length;
};

// Records kept in order in chunks of memory from a hook.
struct record_chunk;

struct record_list {
    record_chunk* first;
    record_chunk* last;
    std::size_t bytes; // held in all, for the survey's bound on memory
    bool lost;         // a record did not fit: no memory for it
};

// Keeps a copy of the record, its names and all; false (and `lost` set)
// where there is no memory for it.
bool keep_record(record_list* list, const survey_record& record, const memory_hook& memory);

// Calls `visit` with each record kept, in order; its names point into the
// list.
void visit_records(const record_list& list, void (*visit)(void* context, const survey_record&),
                   void* context);

// Gives the list's memory back, and empties it.
void free_records(record_list* list, const memory_hook& memory);

#endif
