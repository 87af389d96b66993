#include "patch/find_bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr long pattern_size = 4;

bool matches_at(const unsigned char* pattern, const unsigned char* at) {
    return at[0] == pattern[0] && at[1] == pattern[1] && at[2] == pattern[2] && at[3] == pattern[3];
}

long find_one_by_one(const unsigned char* pattern, const unsigned char* data, long from, long to) {
    for (long i = from; i < to; ++i) {
        if (matches_at(pattern, data + i)) {
            return i;
        }
    }
    return to;
}

} // namespace

// A word holds one lane per byte, in memory order whatever the byte order:
// lane k of the word loaded at position i is byte i + k. XOR with the
// pattern's byte repeated in every lane leaves a zero lane exactly where
// that byte matches, so the OR of the four shifted loads has a zero lane at
// each start position of a match.
long find_bytes_by_word(const unsigned char* pattern, const unsigned char* data, long from,
                        long to) {
    using word = std::size_t;
    constexpr long lanes = sizeof(word);
    constexpr word ones = ~word{0} / 0xFF;
    constexpr word highs = ones * 0x80;
    word repeated[pattern_size];
    for (long k = 0; k < pattern_size; ++k) {
        repeated[k] = ones * pattern[k];
    }
    long i = from;
    for (; i + lanes <= to; i += lanes) {
        word differs = 0;
        for (long k = 0; k < pattern_size; ++k) {
            word loaded = 0;
            std::memcpy(&loaded, data + i + k, sizeof loaded);
            differs |= loaded ^ repeated[k];
        }
        // Nonzero exactly when some lane of `differs` is zero.
        if (((differs - ones) & ~differs & highs) != 0) {
            return find_one_by_one(pattern, data, i, i + lanes);
        }
    }
    return find_one_by_one(pattern, data, i, to);
}

unsigned long match_mask_by_byte(const unsigned char* pattern, const unsigned char* data,
                                 long count) {
    unsigned long mask = 0;
    for (long i = 0; i < count; ++i) {
        if (matches_at(pattern, data + i)) {
            mask |= 1ul << i;
        }
    }
    return mask;
}

// KALSTERN_WORD_SCAN_ONLY builds the word-at-a-time path alone, so that the
// tests can run it on any machine.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                            \
    !defined(KALSTERN_WORD_SCAN_ONLY)
#include <immintrin.h>

namespace {

__attribute__((target("avx2"))) __m256i load32(const unsigned char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// 16 positions a time with SSE2, which every x86-64 processor has.
long find_sse2(const unsigned char* pattern, const unsigned char* data, long from, long to) {
    constexpr long lanes = 16;
    const __m128i p0 = _mm_set1_epi8(static_cast<char>(pattern[0]));
    const __m128i p1 = _mm_set1_epi8(static_cast<char>(pattern[1]));
    const __m128i p2 = _mm_set1_epi8(static_cast<char>(pattern[2]));
    const __m128i p3 = _mm_set1_epi8(static_cast<char>(pattern[3]));
    long i = from;
    for (; i + lanes <= to; i += lanes) {
        const unsigned char* at = data + i;
        __m128i hit = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), p0);
        hit = _mm_and_si128(
            hit, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)), p1));
        hit = _mm_and_si128(
            hit, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2)), p2));
        hit = _mm_and_si128(
            hit, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 3)), p3));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) {
            return i + __builtin_ctz(mask);
        }
    }
    return find_bytes_by_word(pattern, data, i, to);
}

// Which of the 16 positions from `at` on hold all four bytes, one bit each.
unsigned sse2_mask(const unsigned char* at, const __m128i* repeated) {
    __m128i hit =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), repeated[0]);
    for (int k = 1; k < 4; ++k) {
        hit = _mm_and_si128(
            hit,
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k)), repeated[k]));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Which of the 32 positions from `at` on hold all four bytes.
__attribute__((target("avx2"))) __m256i four_match(const unsigned char* at,
                                                   const __m256i* repeated) {
    const __m256i first = _mm256_and_si256(_mm256_cmpeq_epi8(load32(at), repeated[0]),
                                           _mm256_cmpeq_epi8(load32(at + 1), repeated[1]));
    const __m256i second = _mm256_and_si256(_mm256_cmpeq_epi8(load32(at + 2), repeated[2]),
                                            _mm256_cmpeq_epi8(load32(at + 3), repeated[3]));
    return _mm256_and_si256(first, second);
}

// 128 positions a time with AVX2, chosen at run time, in four parts of 32.
// All four bytes are compared at every position, so that the scan costs
// the same whatever the file holds: a test of the first bytes alone would
// be quick on most files and slow on those full of them.
__attribute__((target("avx2"))) long find_avx2(const unsigned char* pattern,
                                               const unsigned char* data, long from, long to) {
    constexpr long part = 32;
    constexpr int parts = 4;
    __m256i repeated[pattern_size];
    for (long k = 0; k < pattern_size; ++k) {
        repeated[k] = _mm256_set1_epi8(static_cast<char>(pattern[k]));
    }
    long i = from;
    for (; i + parts * part <= to; i += parts * part) {
        const unsigned char* at = data + i;
        __m256i hit[parts];
        for (int k = 0; k < parts; ++k) {
            hit[k] = four_match(at + k * part, repeated);
        }
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(hit[0], hit[1]), _mm256_or_si256(hit[2], hit[3]));
        if (__builtin_expect(_mm256_testz_si256(any, any) == 0, 0)) {
            for (int k = 0; k < parts; ++k) {
                const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit[k]));
                if (mask != 0) {
                    return i + k * part + __builtin_ctz(mask);
                }
            }
        }
    }
    // The rest, 32 positions a time, then fewer.
    for (; i + part <= to; i += part) {
        const unsigned mask =
            static_cast<unsigned>(_mm256_movemask_epi8(four_match(data + i, repeated)));
        if (mask != 0) {
            return i + __builtin_ctz(mask);
        }
    }
    return find_sse2(pattern, data, i, to);
}

// Asked on the first scan: 1 when the processor has AVX2, 0 when not, -1
// before. Not a guarded static, which needs the C++ run-time library: the
// survey's threads may ask at once, and each finds the same answer, so a
// relaxed atomic load and store do.
int avx2_known = -1;

bool has_avx2() {
    int known = __atomic_load_n(&avx2_known, __ATOMIC_RELAXED);
    if (known < 0) {
        known = __builtin_cpu_supports("avx2") != 0 ? 1 : 0;
        __atomic_store_n(&avx2_known, known, __ATOMIC_RELAXED);
    }
    return known == 1;
}

} // namespace

long find_bytes(const unsigned char* pattern, const unsigned char* data, long from, long to) {
    return has_avx2() ? find_avx2(pattern, data, from, to) : find_sse2(pattern, data, from, to);
}

// Two sets of 16 positions, the second ending at `count`; where they
// overlap, a match is found by both.
unsigned long match_mask(const unsigned char* pattern, const unsigned char* data, long count) {
    constexpr long lanes = 16;
    __m128i repeated[pattern_size];
    for (long k = 0; k < pattern_size; ++k) {
        repeated[k] = _mm_set1_epi8(static_cast<char>(pattern[k]));
    }
    return sse2_mask(data, repeated) |
           static_cast<unsigned long>(sse2_mask(data + count - lanes, repeated)) << (count - lanes);
}

#elif defined(__wasm_simd128__) && !defined(KALSTERN_WORD_SCAN_ONLY)
#include <wasm_simd128.h>

namespace {

// Which of the 16 positions from `at` on hold all four bytes.
v128_t four_match(const unsigned char* at, const v128_t* repeated) {
    const v128_t first = wasm_v128_and(wasm_i8x16_eq(wasm_v128_load(at), repeated[0]),
                                       wasm_i8x16_eq(wasm_v128_load(at + 1), repeated[1]));
    const v128_t second = wasm_v128_and(wasm_i8x16_eq(wasm_v128_load(at + 2), repeated[2]),
                                        wasm_i8x16_eq(wasm_v128_load(at + 3), repeated[3]));
    return wasm_v128_and(first, second);
}

} // namespace

// 64 positions a time with WebAssembly's 128-bit vectors, in four parts of
// 16: all four bytes are compared at every position, so the scan costs the
// same whatever the file holds.
long find_bytes(const unsigned char* pattern, const unsigned char* data, long from, long to) {
    constexpr long part = 16;
    constexpr int parts = 4;
    v128_t repeated[pattern_size];
    for (long k = 0; k < pattern_size; ++k) {
        repeated[k] = wasm_i8x16_splat(static_cast<signed char>(pattern[k]));
    }
    long i = from;
    for (; i + parts * part <= to; i += parts * part) {
        v128_t hit[parts];
        for (int k = 0; k < parts; ++k) {
            hit[k] = four_match(data + i + k * part, repeated);
        }
        if (wasm_v128_any_true(
                wasm_v128_or(wasm_v128_or(hit[0], hit[1]), wasm_v128_or(hit[2], hit[3])))) {
            for (int k = 0; k < parts; ++k) {
                const auto mask = static_cast<unsigned>(wasm_i8x16_bitmask(hit[k]));
                if (mask != 0) {
                    return i + k * part + __builtin_ctz(mask);
                }
            }
        }
    }
    return find_bytes_by_word(pattern, data, i, to);
}

// Two sets of 16 positions, the second ending at `count`; where they
// overlap, a match is found by both.
unsigned long match_mask(const unsigned char* pattern, const unsigned char* data, long count) {
    constexpr long lanes = 16;
    v128_t repeated[pattern_size];
    for (long k = 0; k < pattern_size; ++k) {
        repeated[k] = wasm_i8x16_splat(static_cast<signed char>(pattern[k]));
    }
    const auto low = static_cast<unsigned long>(wasm_i8x16_bitmask(four_match(data, repeated)));
    const auto high =
        static_cast<unsigned long>(wasm_i8x16_bitmask(four_match(data + count - lanes, repeated)));
    return low | high << (count - lanes);
}

#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(KALSTERN_WORD_SCAN_ONLY)
#include <arm_neon.h>

namespace {

// Which of the 16 positions from `at` on hold all four bytes: 0xFF lanes.
uint8x16_t four_match(const unsigned char* at, const uint8x16_t* repeated) {
    const uint8x16_t first =
        vandq_u8(vceqq_u8(vld1q_u8(at), repeated[0]), vceqq_u8(vld1q_u8(at + 1), repeated[1]));
    const uint8x16_t second =
        vandq_u8(vceqq_u8(vld1q_u8(at + 2), repeated[2]), vceqq_u8(vld1q_u8(at + 3), repeated[3]));
    return vandq_u8(first, second);
}

// The 16 lanes as four bits each, lane i at bits 4i to 4i + 3: NEON has
// no mask of one bit a lane, and this narrowing shift is its cheapest kin.
std::uint64_t nibbles(uint8x16_t hit) {
    const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(hit), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}

} // namespace

// 64 positions a time with NEON's 128-bit vectors, in four parts of 16: all
// four bytes are compared at every position, so the scan costs the same
// whatever the file holds.
long find_bytes(const unsigned char* pattern, const unsigned char* data, long from, long to) {
    constexpr long part = 16;
    constexpr int parts = 4;
    uint8x16_t repeated[pattern_size];
    for (long k = 0; k < pattern_size; ++k) {
        repeated[k] = vdupq_n_u8(pattern[k]);
    }
    long i = from;
    for (; i + parts * part <= to; i += parts * part) {
        uint8x16_t hit[parts];
        for (int k = 0; k < parts; ++k) {
            hit[k] = four_match(data + i + k * part, repeated);
        }
        const uint8x16_t any = vorrq_u8(vorrq_u8(hit[0], hit[1]), vorrq_u8(hit[2], hit[3]));
        if (__builtin_expect(vmaxvq_u8(any) != 0, 0)) {
            for (int k = 0; k < parts; ++k) {
                const std::uint64_t mask = nibbles(hit[k]);
                if (mask != 0) {
                    return i + k * part + __builtin_ctzll(mask) / 4;
                }
            }
        }
    }
    return find_bytes_by_word(pattern, data, i, to);
}

// Two sets of 16 positions, the second ending at `count`; where they
// overlap, a match is found by both.
unsigned long match_mask(const unsigned char* pattern, const unsigned char* data, long count) {
    constexpr long lanes = 16;
    uint8x16_t repeated[pattern_size];
    for (long k = 0; k < pattern_size; ++k) {
        repeated[k] = vdupq_n_u8(pattern[k]);
    }
    unsigned long mask = 0;
    const long starts[] = {0, count - lanes};
    for (const long start : starts) {
        for (std::uint64_t bits = nibbles(four_match(data + start, repeated)); bits != 0;
             bits &= bits - 1) {
            mask |= 1ul << (start + __builtin_ctzll(bits) / 4);
        }
    }
    return mask;
}

#else

long find_bytes(const unsigned char* pattern, const unsigned char* data, long from, long to) {
    return find_bytes_by_word(pattern, data, from, to);
}

unsigned long match_mask(const unsigned char* pattern, const unsigned char* data, long count) {
    return match_mask_by_byte(pattern, data, count);
}

#endif
