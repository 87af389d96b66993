// What the fuzz targets of the disk images' readers share: the input as a
// byte_source in memory, and a walk over an image that holds the readers
// to their promises: it ends within as many entries as the image has
// room for, no file gives more bytes than its size, and places of a
// file's bytes lie in the image and add up to the range asked for.
#ifndef KALSTERN_TESTS_FUZZ_IMAGE_FUZZ_SUPPORT_H
#define KALSTERN_TESTS_FUZZ_IMAGE_FUZZ_SUPPORT_H

#include "archive/image_walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

struct memory_source {
    byte_source source;
    const unsigned char* bytes;
    file_pos size;
};

inline long read_memory(byte_source* source, file_pos position, unsigned char* into, long count) {
    const auto* m = reinterpret_cast<memory_source*>(source);
    if (position < 0 || count < 0) {
        violated("a read before the start, or of less than nothing");
    }
    if (position >= m->size) {
        return 0;
    }
    const file_pos left = m->size - position;
    const long got = left < count ? static_cast<long>(left) : count;
    std::memcpy(into, m->bytes + position, static_cast<std::size_t>(got));
    return got;
}

inline memory_source source_of(const unsigned char* bytes, file_pos size) {
    return memory_source{{read_memory}, bytes, size};
}

// Reads a file of the image in pieces of varied sizes, a few backwards.
inline void read_file(byte_source* file, file_pos size) {
    static unsigned char piece[70000];
    file_pos at = 0;
    long step = 1;
    for (int reads = 0; reads < 2000; ++reads) {
        const long got = file->read(file, at, piece, step);
        if (got < 0) {
            return; // damage the reader names
        }
        if (got > step || at + got > size) {
            violated("a file gives more than its size");
        }
        if (got < step) {
            return;
        }
        at += got - (reads % 7 == 3 && at > 30 ? 30 : 0);
        step = step * 3 % 65537 + 1;
    }
}

inline void check_places(image_file* file, file_pos image_size, file_pos size) {
    image_place places[3];
    const file_pos froms[] = {0, size / 2, size - 4, size - 1, size + 5};
    for (const file_pos from : froms) {
        int found = 0;
        const image_reason why = image_file_places(file, from, 4, places, 3, &found);
        long total = 0;
        for (int i = 0; i < found; ++i) {
            if (places[i].offset < 0 || places[i].count <= 0 ||
                places[i].offset + places[i].count > image_size) {
                violated("a place outside the image");
            }
            total += places[i].count;
        }
        if ((why == reason_none) != (found > 0 && total == 4)) {
            violated("places that are not the range's");
        }
    }
}

// Walks the image whole, reading every file and asking for its places.
inline void walk_whole(const unsigned char* data, std::size_t size) {
    memory_source image = source_of(data, static_cast<file_pos>(size));
    static auto walk = std::make_unique<image_walk>();
    static auto file = std::make_unique<image_file>();
    static auto scratch = std::make_unique<fat_walk>();
    if (!start_image_walk(walk.get(), &image.source, image.size)) {
        return;
    }
    // Each entry of a volume takes 32 bytes of it at least (a FAT entry;
    // an ISO 9660 record takes 34), each partition a sector.
    const file_pos most = image.size / 32 + 64;
    image_entry entry{};
    for (file_pos entries = 0; next_image_entry(walk.get(), &entry); ++entries) {
        if (entries > most) {
            violated("a walk that goes on past the image's room");
        }
        if (std::strlen(entry.path) >= static_cast<std::size_t>(image_path_room)) {
            violated("a path past its room");
        }
        if (entry.kind != image_entry_file) {
            continue;
        }
        byte_source* bytes = open_image_file(walk.get(), entry, file.get());
        read_file(bytes, entry.size);
        if (!entry.in_iso && entries % 8 == 0) {
            check_places(file.get(), image.size, entry.size);
            check_image_file(file.get(), scratch.get());
        }
    }
}

} // namespace fuzz

#endif
