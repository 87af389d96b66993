#include "patch/file_block.h"

#include <cstring>

namespace {

// Blocks start on a multiple of this, where they have room to spare, so that
// the reads below them line up with the system's pages.
constexpr file_pos page_size = 4096;
constexpr file_pos block_alignment = read_block_size >= 2 * page_size ? page_size : 1;

// Whether `position` lies in the block or right at its end.
bool reaches(const file_block* block, file_pos position) {
    return block->valid && position >= block->start && position <= block->start + block->length;
}

} // namespace

long bytes_held(const file_block* block, file_pos position) {
    return reaches(block, position) ? static_cast<long>(block->start + block->length - position)
                                    : 0;
}

long bytes_at(game_file* file, file_block* block, file_pos position, long count,
              const unsigned char** bytes) {
    long held = bytes_held(block, position);
    if (!reaches(block, position) || (held < count && !block->ends_file)) {
        file_pos size = 0;
        const unsigned char* whole = held_file_bytes(file, &size);
        if (whole != nullptr) {
            block->bytes = whole;
            block->start = 0;
            block->length = static_cast<long>(size);
            block->ends_file = true;
            block->valid = true;
            block->file_position = -1;
            held = bytes_held(block, position);
            *bytes = held > 0 ? whole + position : whole;
            return held < count ? held : count;
        }
        if (block->before_reading != nullptr) {
            block->before_reading(block->reading_context);
        }
        const file_pos start = position & ~(block_alignment - 1);
        long kept = 0;
        if (reaches(block, position)) {
            kept = static_cast<long>(block->start + block->length - start);
            std::memmove(block->data, block->bytes + (start - block->start),
                         static_cast<std::size_t>(kept));
        }
        const file_pos from = start + kept;
        const long wanted = read_block_size - kept;
        long got = 0;
        if (block->file_position == from) {
            got = read_game_file(file, block->data + kept, wanted);
        } else {
            got = read_at(file, from, block->data + kept, wanted);
        }
        if (got < 0) {
            block->failed = true;
            got = 0;
        }
        block->bytes = block->data;
        block->start = start;
        block->length = kept + got;
        block->ends_file = got < wanted;
        block->valid = true;
        block->file_position = block->ends_file ? -1 : from + got;
        held = bytes_held(block, position);
    }
    *bytes = block->bytes + (position - block->start);
    return held < count ? held : count;
}

void empty_block(file_block* block) {
    block->bytes = block->data;
    block->start = 0;
    block->length = 0;
    block->ends_file = false;
    block->failed = false;
    block->valid = false;
    block->file_position = -1;
}

void forget_file_position(file_block* block) {
    block->file_position = -1;
}
