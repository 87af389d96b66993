// Finding four given bytes in a buffer many positions at a time: with the
// processor's vector instructions where it has them, and a word at a time
// everywhere else.
#ifndef KALSTERN_PATCH_FIND_BYTES_H
#define KALSTERN_PATCH_FIND_BYTES_H

// The first start position in [from, to) at which data holds the four bytes
// of `pattern`, or `to` when there is none. The four bytes from every
// position before `to` must be readable; nothing beyond them is read.
long find_bytes(const unsigned char* pattern, const unsigned char* data, long from, long to);

// The same, a word at a time on any processor: the path that the vector
// paths must agree with, and the only one on processors without them.
long find_bytes_by_word(const unsigned char* pattern, const unsigned char* data, long from,
                        long to);

// Bit i set for each start position i in [0, count) at which data holds
// the four bytes of `pattern`; count is 16 to 32, and the count + 3 bytes
// from data on must be readable (nothing beyond them is read).
unsigned long match_mask(const unsigned char* pattern, const unsigned char* data, long count);

// The same, a position at a time.
unsigned long match_mask_by_byte(const unsigned char* pattern, const unsigned char* data,
                                 long count);

#endif
