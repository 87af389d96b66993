// A coverage-guided fuzz target for the reading of ISO 9660 images: any
// bytes, taken as a CD's image (of 2048-byte sectors or raw ones), its
// volume descriptors, its folders with their Rock Ridge, Joliet or own
// names walked whole, every file read from its extents.
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    fuzz::memory_source image = fuzz::source_of(data, static_cast<file_pos>(size));
    static iso_volume volume{};
    if (open_iso_volume(&volume, &image.source, image.size) != iso_found) {
        return 0;
    }
    static auto walk = std::make_unique<iso_walk>();
    static iso_file_view view{};
    start_iso_walk(walk.get(), &volume);
    iso_file found{};
    image_reason why = reason_none;
    const file_pos most = image.size / 34 + 64;
    for (file_pos entries = 0;; ++entries) {
        if (entries > most) {
            fuzz::violated("a walk that goes on past the image's room");
        }
        const iso_step step = next_iso_entry(walk.get(), &found, &why);
        if (step == iso_step_ended || step == iso_step_broken) {
            break;
        }
        if (step == iso_step_file) {
            fuzz::read_file(open_iso_file(&view, &volume, found), found.size);
        }
    }
    fuzz::walk_whole(data, size);
    return 0;
}
