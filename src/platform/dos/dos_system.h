// MS-DOS's services, through INT 21h, for the MS-DOS platform layer's files.
#ifndef KALSTERN_PLATFORM_DOS_SYSTEM_H
#define KALSTERN_PLATFORM_DOS_SYSTEM_H

#include <cstdint>

struct registers {
    unsigned short ax;
    unsigned short bx;
    unsigned short cx;
    unsigned short dx;
};

// Calls DOS; false when it reports failure (carry set).
inline bool call_dos(registers* r) {
    unsigned short carry = 0;
    asm volatile("int $0x21\n\tsbbw %w4, %w4"
                 : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "=r"(carry)
                 :
                 : "memory", "cc");
    return carry == 0;
}

inline unsigned short offset_of(const void* pointer) {
    return static_cast<unsigned short>(reinterpret_cast<uintptr_t>(pointer));
}

constexpr unsigned short get_attributes = 0x4300;
constexpr unsigned short set_transfer_area = 0x1A00;
constexpr unsigned short find_first = 0x4E00;
constexpr unsigned short find_next = 0x4F00;
// What a search finds besides plain and read-only files: hidden and system
// files, and folders.
constexpr unsigned short search_attributes = 0x0016;
constexpr unsigned char folder_attribute = 0x10;

#endif
