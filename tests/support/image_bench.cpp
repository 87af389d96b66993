// For bench/image_walk.sh: walks a disk image and reads every file in it
// in the engine's blocks (256 KiB), through the readers; prints how many
// files and bytes, and how many reads of the image that took.
#include "archive/image_walk.h"
#include "support/image_tools.h"

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kalstern_image_bench IMAGE\n");
        return 2;
    }
    file_source image{};
    open_file_source(&image, argv[1]);
    auto walk = std::make_unique<image_walk>();
    if (!start_image_walk(walk.get(), &image.source, image.size)) {
        std::fprintf(stderr, "no image\n");
        return 1;
    }
    auto file = std::make_unique<image_file>();
    std::vector<unsigned char> block(262144);
    image_entry entry{};
    long files = 0;
    long long bytes = 0;
    while (next_image_entry(walk.get(), &entry)) {
        if (entry.kind != image_entry_file) {
            continue;
        }
        byte_source* source = open_image_file(walk.get(), entry, file.get());
        for (file_pos at = 0; at < entry.size;) {
            const long got =
                source->read(source, at, block.data(), static_cast<long>(block.size()));
            if (got <= 0) {
                std::fprintf(stderr, "%s: %s\n", entry.path,
                             image_reason_words(image_file_reason(file.get())));
                return 1;
            }
            at += got;
            bytes += got;
        }
        ++files;
    }
    std::printf("%ld files, %lld bytes, %ld reads\n", files, bytes, image.reads);
    close_file_source(&image);
    return 0;
}
