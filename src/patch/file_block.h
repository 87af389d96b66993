// A block of the game file read ahead of the windows that lie in it, so
// that the scan reads the file in a few large pieces instead of one read per
// window.
#ifndef KALSTERN_PATCH_FILE_BLOCK_H
#define KALSTERN_PATCH_FILE_BLOCK_H

#include "platform/files.h"

struct file_block {
    unsigned char data[read_block_size];
    // The bytes held: `data`, or the file's own where it is held whole in
    // memory, which the block then points at rather than copying.
    const unsigned char* bytes;
    file_pos start; // file position of bytes[0]
    long length;    // bytes held
    bool ends_file; // the read delivered less than asked: nothing follows
    bool failed;    // a read failed: what follows is unknown
    bool valid;
    // Where the file stands after the block's last read, when that read
    // delivered all it asked for and nothing has moved the file since; -1
    // otherwise. A read from there needs no seek.
    file_pos file_position;
    // Where not nullptr: called with `reading_context` right before the
    // block reads the file (the engine writes out the messages it holds).
    // empty_block leaves it as it is.
    void (*before_reading)(const void* context);
    const void* reading_context;
};

// Points `*bytes` at the file's content from `position` on, and returns how
// many of up to `count` bytes a read at `position` delivers, reading a new
// block when the one held does not answer that (a file held whole in
// memory is the block, read once). A read that fails ends the
// block there, and sets `failed`. A new block keeps the bytes
// of the old one that it covers and reads on from where that one ended.
// `count` must not exceed read_block_size.
long bytes_at(game_file* file, file_block* block, file_pos position, long count,
              const unsigned char** bytes);

// How many bytes the block holds from `position` on (0 when it holds none).
long bytes_held(const file_block* block, file_pos position);

// Makes the block hold nothing: before the first read, and after the file
// has been written.
void empty_block(file_block* block);

// Tells the block that the file has been read or moved by other means.
void forget_file_position(file_block* block);

#endif
