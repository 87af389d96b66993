/*
 * Turns argument text into 32-bit numbers with one parser that both public functions share.
 * scan_hex_to does the reading and reports where it stopped; scan_hex drops that position and so
 * accepts trailing text, while is_hex_number uses it to insist that nothing but blanks follows.
 * Nothing is kept between calls.
 */
#include "hex_scan.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr std::uint32_t largest_positive = 0x7FFFFFFFu;
constexpr std::uint32_t largest_negative = 0x80000000u;
// Above this, one more digit no longer fits in 32 bits.
constexpr std::uint32_t room_for_digit = 0x0FFFFFFFu;

// scan_hex, with `*end` left at the first character after the number.
bool scan_hex_to(const char* text, std::uint32_t* number, const char** end) {
    const char* p = text;
    while (is_blank(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    bool digits = false;
    // The leading 0 counts as a digit by itself, so 0x with nothing after it still reads as 0.
    if (*p == '0') {
        digits = true;
        ++p;
        if (*p == 'x' || *p == 'X') {
            ++p;
        }
    }
    std::uint32_t value = 0;
    bool too_large = false;
    for (int digit = hex_digit(*p); digit >= 0; digit = hex_digit(*++p)) {
        digits = true;
        // Digits past the limit are still consumed, so the end lands after the whole number:
        // 123456789 gives 0x12345678 after eight digits, and the ninth sets too_large.
        if (value > room_for_digit) {
            too_large = true;
        } else {
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
    }
    *end = p;
    if (!digits) {
        return false;
    }
    if (too_large) {
        value = negative ? largest_negative : largest_positive;
    } else if (negative) {
        value = 0u - value;
    }
    *number = value;
    return true;
}

} // namespace

bool scan_hex(const char* text, std::uint32_t* number) {
    const char* end = nullptr;
    return scan_hex_to(text, number, &end);
}

bool is_hex_number(const char* text) {
    std::uint32_t number = 0;
    const char* end = nullptr;
    if (!scan_hex_to(text, &number, &end)) {
        return false;
    }
    while (is_blank(*end)) {
        ++end;
    }
    return *end == '\0';
}
