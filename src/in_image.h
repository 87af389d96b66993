// A file inside a disk image, for a check, a patch or an undo: found by its
// path in the image, read through the image, and written at the places in
// the image its bytes lie at, each read again right before it is written.
#ifndef KALSTERN_IN_IMAGE_H
#define KALSTERN_IN_IMAGE_H

#include "platform/platform.h"

struct image_target;

// Where a name given as IMAGE!/PATH or IMAGE!N/PATH names an existing
// file before its "!": the length of that part; 0 otherwise.
std::size_t image_part_of(const char* name);

// How opening a file in an image came out: opened, or why not, said
// already on standard error (a refusal of a check on standard output).
enum image_opening {
    image_file_opened,
    image_not_opened,   // the image could not be opened, or is none
    image_file_missing, // no such file in it
    image_file_refused, // a file that cannot be written there (a patch or an undo)
};

// Opens the file at `path` inside the image `image_name` (for reading only
// where `read_only`): PATH as the survey names it after the "!", with /
// or \ between folders, N/ in front for a volume of several, letters in
// any case. `*target` is the caller's to close where it is opened.
image_opening open_in_image(const char* image_name, const char* path, bool read_only,
                            image_target** target);

// The file, to scan and write; the image, which a backup copies; the name
// the messages give the file (IMAGE!/PATH).
game_file* target_file(image_target* target);
game_file* target_image(image_target* target);
const char* target_name(const image_target* target);

// Where a check of the file may not write it: the line that says why, on
// standard output (a CD's file, a chain that cannot be trusted); nullptr
// where it may.
const char* target_unwritable(const image_target* target);
// Whether the file's cluster chain is damaged: its bytes cannot all be
// read.
bool target_damaged(const image_target* target);

// Closes the file, where it is still open, and the image; 0, or -1 where
// the image's close failed.
int close_image_target(image_target* target);
// Where the caller has closed the file itself.
void file_closed(image_target* target);

#endif
