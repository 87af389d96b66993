// The vector and word-at-a-time searches against a plain one, at every
// offset and range end around their lane widths, on hostile fillings.
#include "patch/find_bytes.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

const unsigned char vendor_bytes[4] = {0x63, 0x11, 0x00, 0x00};

long find_plainly(const unsigned char* data, long from, long to) {
    for (long i = from; i < to; ++i) {
        if (data[i] == 0x63 && data[i + 1] == 0x11 && data[i + 2] == 0 && data[i + 3] == 0) {
            return i;
        }
    }
    return to;
}

TEST(FindBytes, AgreesWithAPlainSearchEverywhere) {
    std::mt19937 random(4);
    // Fillings: zeros, the first byte, the first two, the first three over
    // and over, and random bytes; the last three bytes past `to` are there
    // but must never count.
    for (int filling = 0; filling < 5; ++filling) {
        std::vector<unsigned char> bytes(300);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char prefix[] = {0x63, 0x11, 0x00};
            bytes[i] = filling == 4
                           ? static_cast<unsigned char>(random() % 3 == 0 ? 0x63 : random())
                       : filling == 0 ? 0
                                      : prefix[i % static_cast<std::size_t>(filling)];
        }
        for (long at = 0; at < 140; at += 1 + at / 40) {
            std::vector<unsigned char> planted = bytes;
            std::copy(vendor_bytes, vendor_bytes + 4, planted.begin() + at);
            for (long from = 0; from < 70; from += 7) {
                for (long to = from; to < 200; to += 1 + (to % 13)) {
                    SCOPED_TRACE("filling " + std::to_string(filling) + ", at " +
                                 std::to_string(at) + ", from " + std::to_string(from) + ", to " +
                                 std::to_string(to));
                    const long expected = find_plainly(planted.data(), from, to);
                    ASSERT_EQ(find_bytes(vendor_bytes, planted.data(), from, to), expected);
                    ASSERT_EQ(find_bytes_by_word(vendor_bytes, planted.data(), from, to), expected);
                }
            }
        }
    }
}

TEST(FindBytes, ReadsNothingPastTheLastPositionsFourBytes) {
    // The buffer ends exactly at the last position's fourth byte, so a
    // read beyond it is caught by the address sanitizer.
    for (long size = 4; size < 200; ++size) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size), 0x63);
        std::copy(vendor_bytes, vendor_bytes + 4, bytes.end() - 4);
        const long last = size - 4;
        EXPECT_EQ(find_bytes(vendor_bytes, bytes.data(), 0, last + 1), last);
        EXPECT_EQ(find_bytes(vendor_bytes, bytes.data(), 0, last), last);
        EXPECT_EQ(find_bytes_by_word(vendor_bytes, bytes.data(), 0, last + 1), last);
    }
}

TEST(FindBytes, MasksMarkEveryMatchAndReadNoFurther) {
    // Each buffer holds exactly count + 3 bytes, as the look-behind's does,
    // with identifiers and their first bytes planted densely.
    std::mt19937 random(30);
    for (long count = 16; count <= 32; ++count) {
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<unsigned char> bytes(static_cast<std::size_t>(count + 3));
            for (unsigned char& b : bytes) {
                b = static_cast<unsigned char>(random() % 2 == 0 ? 0x63 : random() % 3 == 0);
            }
            for (int k = static_cast<int>(random() % 4); k > 0; --k) {
                const long at = static_cast<long>(random() % static_cast<unsigned>(count));
                std::copy(vendor_bytes, vendor_bytes + 4, bytes.begin() + at);
            }
            unsigned long expected = 0;
            for (long i = 0; i < count; ++i) {
                expected |= find_plainly(bytes.data(), i, i + 1) == i ? 1ul << i : 0;
            }
            SCOPED_TRACE("count " + std::to_string(count) + ", trial " + std::to_string(trial));
            ASSERT_EQ(match_mask(vendor_bytes, bytes.data(), count), expected);
            ASSERT_EQ(match_mask_by_byte(vendor_bytes, bytes.data(), count), expected);
        }
    }
}

} // namespace
