/*
 * Checks that a 32-bit identifier is written and matched as four bytes, least significant first,
 * and that a search returns the first match in a range. identifier_bytes writes the patterns that
 * compare and find_identifier must then recognise, so a byte order wrong in both would show only
 * in the cases with literal bytes. A search that finds nothing returns its upper bound.
 */
#include "patch/identifier.h"

#include <gtest/gtest.h>

namespace {

struct compare_case {
    identifier value;
    unsigned char bytes[4];
    int expected;
};

TEST(Compare, MatchesTheFourBytesLeastSignificantFirst) {
    const compare_case cases[] = {
        {vendor, {0x63, 0x11, 0x00, 0x00}, 1},      {vendor, {0x63, 0x11, 0x00, 0x01}, 0},
        {vendor, {0x00, 0x00, 0x11, 0x63}, 0},      {vendor, {0x62, 0x11, 0x00, 0x00}, 0},
        {device, {0x01, 0x00, 0x00, 0x00}, 1},      {device, {0x00, 0x00, 0x00, 0x01}, 0},
        {replacement, {0x00, 0x20, 0x00, 0x00}, 1}, {0xA1B2C3D4u, {0xD4, 0xC3, 0xB2, 0xA1}, 1},
    };
    for (const compare_case& c : cases) {
        EXPECT_EQ(compare(c.value, c.bytes), c.expected)
            << std::hex << c.value << " against " << int(c.bytes[0]) << " " << int(c.bytes[1])
            << " " << int(c.bytes[2]) << " " << int(c.bytes[3]);
    }
}

TEST(Compare, MatchesAtAnyOffset) {
    unsigned char buffer[16] = {};
    for (int at = 0; at + 4 <= 16; ++at) {
        // Refilling wipes the pattern left at the previous offset. No byte of vendor is 0xEE, so a
        // window that only partly overlaps the pattern cannot match.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        identifier_bytes(vendor, buffer + at);
        for (int i = 0; i + 4 <= 16; ++i) {
            EXPECT_EQ(compare(vendor, buffer + i), i == at ? 1 : 0) << at << " " << i;
        }
    }
}

TEST(Compare, StopsAtTheFirstDifference) {
    // Only the first byte is readable memory the comparison may rely on: a
    // mismatch there must end it (checked under AddressSanitizer, which
    // sees a read past the one-byte allocation).
    auto* one = new unsigned char[1]{0x00};
    EXPECT_EQ(compare(vendor, one), 0);
    delete[] one;
}

TEST(IdentifierBytes, AreLeastSignificantFirst) {
    unsigned char bytes[4];
    identifier_bytes(0x00002100u, bytes);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x21);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x00);
}

} // namespace

namespace {

TEST(FindIdentifier, FindsTheFirstMatchInRange) {
    unsigned char data[64] = {};
    // Decoys: the first byte alone, the first two bytes, the wrong order.
    data[3] = 0x63;
    // 63 11 00 01 differs from vendor in its last byte only: a search that compared three bytes
    // would answer 10.
    data[10] = 0x63;
    data[11] = 0x11;
    data[12] = 0x00;
    data[13] = 0x01;
    identifier_bytes(vendor, data + 20);
    identifier_bytes(vendor, data + 41);
    EXPECT_EQ(find_identifier(vendor, data, 0, 60), 20);
    EXPECT_EQ(find_identifier(vendor, data, 20, 60), 20);
    // Starting one byte past the first match must skip it and go on to the second.
    EXPECT_EQ(find_identifier(vendor, data, 21, 60), 41);
    EXPECT_EQ(find_identifier(vendor, data, 0, 20), 20) << "a match at `to` is outside";
    EXPECT_EQ(find_identifier(vendor, data, 42, 60), 60);
    EXPECT_EQ(find_identifier(vendor, data, 5, 5), 5);
}

} // namespace
