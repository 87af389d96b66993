// A coverage-guided fuzz target for the reading of VHDs: the first byte
// of the input tells how the rest is framed, so that the fuzzer reaches
// past the footer's and header's sums: 0, the rest as it is (a raw image
// or a VHD); 1, the rest as a fixed VHD's disk (a footer with its sum
// put after it); 2, the rest as a dynamic VHD's disk in blocks of 4 KiB
// (blocks of zeros left out of the file). The virtual disk is read at
// positions, each offset's place checked to hold its bytes, and the
// image walked whole.
#include "image_fuzz_support.h"

#include <vector>

namespace {

constexpr long sector = 512;
constexpr long block = 4096;

void put_big(std::vector<unsigned char>& to, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        to[at + static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
    }
}

void put_sum(std::vector<unsigned char>& to, std::size_t from, std::size_t count,
             std::size_t field) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += i >= field && i < field + 4 ? 0 : to[from + i];
    }
    put_big(to, from + field, ~sum, 4);
}

std::vector<unsigned char> footer(std::uint64_t size, std::uint32_t type, std::uint64_t header) {
    std::vector<unsigned char> f(sector, 0);
    std::memcpy(f.data(), "conectix", 8);
    put_big(f, 16, header, 8);
    put_big(f, 40, size, 8);
    put_big(f, 48, size, 8);
    put_big(f, 60, type, 4);
    put_sum(f, 0, sector, 64);
    return f;
}

std::vector<unsigned char> framed(const unsigned char* data, std::size_t size) {
    std::vector<unsigned char> image;
    if (size == 0) {
        return image;
    }
    const unsigned char how = data[0];
    const unsigned char* disk = data + 1;
    const std::size_t disk_size = size - 1;
    if (how % 3 == 0) {
        image.assign(disk, disk + disk_size);
    } else if (how % 3 == 1) {
        image.assign(disk, disk + disk_size);
        const std::vector<unsigned char> f = footer(disk_size, 2, ~0ULL);
        image.insert(image.end(), f.begin(), f.end());
    } else {
        const std::size_t blocks = (disk_size + block - 1) / block;
        const std::size_t table = sector + 1024;
        const std::size_t data_start = (table + 4 * blocks + sector - 1) / sector * sector;
        const std::vector<unsigned char> f = footer(disk_size, 3, sector);
        image = f;
        image.resize(data_start, 0xFF);
        std::vector<unsigned char> header(1024, 0);
        std::memcpy(header.data(), "cxsparse", 8);
        put_big(header, 8, ~0ULL, 8);
        put_big(header, 16, table, 8);
        put_big(header, 24, 0x00010000, 4);
        put_big(header, 28, blocks, 4);
        put_big(header, 32, block, 4);
        put_sum(header, 0, 1024, 36);
        std::copy(header.begin(), header.end(), image.begin() + sector);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t from = b * block;
            const std::size_t count = std::min<std::size_t>(block, disk_size - from);
            bool zeros = true;
            for (std::size_t i = 0; i < count && zeros; ++i) {
                zeros = disk[from + i] == 0;
            }
            if (zeros) {
                continue;
            }
            put_big(image, table + 4 * b, image.size() / sector, 4);
            image.resize(image.size() + sector, 0xFF); // the sector bitmap
            image.insert(image.end(), disk + from, disk + from + count);
            image.resize(image.size() + (block - count), 0);
        }
        image.insert(image.end(), f.begin(), f.end());
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::vector<unsigned char> image = framed(data, size);
    fuzz::memory_source source = fuzz::source_of(image.data(), static_cast<file_pos>(image.size()));
    static disk_image disk{};
    if (open_disk_image(&disk, &source.source, source.size) == disk_damaged) {
        return 0;
    }
    unsigned char piece[4096];
    unsigned char held[64];
    // At most 64 reads, spread over the disk however large it claims.
    const file_pos step = disk.size / 64 + 1;
    for (file_pos at = 0; at < disk.size; at += step) {
        const long got = disk_source(&disk)->read(disk_source(&disk), at, piece, sizeof piece);
        if (got > static_cast<long>(sizeof piece)) {
            fuzz::violated("a disk gives more than asked");
        }
        file_pos place = 0;
        file_pos run = 0;
        if (got >= static_cast<long>(sizeof held) &&
            disk_image_offset(&disk, at, &place, &run) == place_in_image) {
            if (place < 0 || run <= 0 ||
                place + std::min<file_pos>(run, sizeof held) > source.size) {
                fuzz::violated("a place outside the image");
            }
            const long n = static_cast<long>(std::min<file_pos>(run, sizeof held));
            if (source.source.read(&source.source, place, held, n) != n ||
                std::memcmp(held, piece, static_cast<std::size_t>(n)) != 0) {
                fuzz::violated("a place that does not hold the disk's bytes");
            }
        }
    }
    fuzz::walk_whole(image.data(), image.size());
    return 0;
}
