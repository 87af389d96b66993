// For the tests of the readers of disk images: images made with Debian's
// tools (mtools, dosfstools, fdisk, qemu-utils, xorriso, sleuthkit), read
// through the readers from a file, and what the tools say of them.
#ifndef KALSTERN_TESTS_IMAGE_TOOLS_H
#define KALSTERN_TESTS_IMAGE_TOOLS_H

#include "archive/image_walk.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A byte_source over a file read at positions; reads of any byte from
// `fail_from` on (and before `fail_to`) fail, where it is set.
struct file_source {
    byte_source source;
    int descriptor;
    file_pos size;
    file_pos fail_from;
    file_pos fail_to;
    long reads; // how many reads were asked for
};

// Opens `path`; the test fails where it cannot.
void open_file_source(file_source* source, const std::string& path);
void close_file_source(file_source* source);

// Whether every tool named is on the PATH.
bool have_tools(const std::vector<std::string>& tools);

// Runs a shell command; its standard output. The test fails where it
// exits with another status than 0.
std::string run_tool(const std::string& command);

// Reads the whole of `size` bytes from a source in pieces of `piece`
// bytes; `*failed` where a read gave -1 (what came before is kept).
std::vector<unsigned char> read_source(byte_source* source, file_pos size, long piece,
                                       bool* failed);

std::string as_text(const std::vector<unsigned char>& bytes);

// Whether two files' bytes are the same; where not, their sizes and the
// first offset where they differ (not the bytes, which may be many).
testing::AssertionResult same_bytes(const std::string& ours, const std::string& theirs);
testing::AssertionResult same_bytes(const std::vector<unsigned char>& ours,
                                    const std::vector<unsigned char>& theirs);

// An entry of a walk, with the bytes of a file read through its view.
struct walked_entry {
    image_entry_kind kind;
    image_reason reason;
    std::string name; // as image_entry_name gives it, for an image named "IMG"
    std::string path;
    int volume;
    unsigned type;
    file_pos size;
    std::vector<unsigned char> bytes;
    bool read_failed;
    image_reason read_reason;
};

// Walks the image at `path` whole (at most `most` entries: the test
// fails past them); false where it is no image.
bool walk_image(const std::string& path, std::vector<walked_entry>* entries, bool read = true,
                long most = 100000);

// The entries of one kind's names, in walk order.
std::vector<std::string> names_of(const std::vector<walked_entry>& entries, image_entry_kind kind);

// Patches `bytes` into the file at `at`.
void patch_file(const std::string& path, std::int64_t at, const std::vector<unsigned char>& bytes);

// Little-endian values, for patches.
std::vector<unsigned char> le16(unsigned value);
std::vector<unsigned char> le32(std::uint32_t value);

// Writes `size` bytes of a pattern that differs from offset to offset
// (seeded by `seed`) to `path`.
void write_pattern(const std::string& path, long size, unsigned seed);

#endif
