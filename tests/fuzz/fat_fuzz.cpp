// A coverage-guided fuzz target for the reading of FAT volumes and
// partitioned disks: any bytes, taken as a disk image, walked whole as
// the survey walks it, every file read through its cluster chain, its
// places asked for and its chain checked. Nothing may crash or hang, and
// the walk ends within the image's room (image_fuzz_support.h).
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    fuzz::walk_whole(data, size);
    return 0;
}
