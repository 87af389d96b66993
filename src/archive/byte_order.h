// Numbers as the formats of disks hold them: least significant byte first
// (FAT, partition tables, ISO 9660's own copy) or most significant first
// (VHD).
#ifndef KALSTERN_ARCHIVE_BYTE_ORDER_H
#define KALSTERN_ARCHIVE_BYTE_ORDER_H

#include <cstdint>

inline std::uint32_t little16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

inline std::uint32_t little32(const unsigned char* p) {
    return little16(p) | little16(p + 2) << 16;
}

inline std::uint32_t big16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]);
}

inline std::uint32_t big32(const unsigned char* p) {
    return big16(p) << 16 | big16(p + 2);
}

inline std::uint64_t big64(const unsigned char* p) {
    return static_cast<std::uint64_t>(big32(p)) << 32 | big32(p + 4);
}

#endif
