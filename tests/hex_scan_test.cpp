/*
 * Runs a table of strings through scan_hex and checks, for each, both the returned flag for digits
 * found and the number stored.
 */
#include "hex_scan.h"

#include <gtest/gtest.h>

namespace {

struct scan_case {
    const char* text;
    bool digits;
    std::uint32_t value;
};

TEST(ScanHex, ReadsAsTheHexFormatDoes) {
    // A minus negates modulo 2^32, so -FFFFFFFF gives 1. FFFFFFFF still fits, but 100000000 is
    // held at 0x7FFFFFFF, or at 0x80000000 after a minus.
    const scan_case cases[] = {
        {"2100", true, 0x2100},
        {"0x2100", true, 0x2100},
        {"0X2100", true, 0x2100},
        {"abCD", true, 0xABCD},
        {"12345", true, 0x12345},
        {" \t\n\v\f\r2100", true, 0x2100},
        {"+2100", true, 0x2100},
        {"-1", true, 0xFFFFFFFF},
        {"-0x10", true, 0xFFFFFFF0},
        {"0", true, 0},
        {"0x", true, 0},
        {"0xz", true, 0},
        {"12g4", true, 0x12},
        {"2100 7", true, 0x2100},
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"-FFFFFFFF", true, 0x00000001},
        {"000000000000002100", true, 0x2100},
        {"100000000", true, 0x7FFFFFFF},
        {"123456789abcdef", true, 0x7FFFFFFF},
        {"-100000000", true, 0x80000000},
        {"zz", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"- 1", false, 0},
        {"x12", false, 0},
    };
    for (const scan_case& c : cases) {
        // No row expects this value, so it shows that a scan without digits leaves the output
        // untouched; the row's own value is then ignored.
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(scan_hex(c.text, &value), c.digits) << '"' << c.text << '"';
        EXPECT_EQ(value, c.digits ? c.value : 0xDEADBEEF) << '"' << c.text << '"';
    }
}

} // namespace
