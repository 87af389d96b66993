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

#endif
