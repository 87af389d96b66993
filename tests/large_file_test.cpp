// Positions past 4 GiB, on a sparse file: nothing wraps at 32 bits.
#include "patch/identifier.h"
#include "support/fixtures.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace text;

// The 1 is widened before it is shifted: an int of 32 bits cannot be shifted by 32.
constexpr std::int64_t four_gib = std::int64_t{1} << 32;

// A failed ASSERT leaves only this helper, and the calling test goes on. pwrite takes its own
// position, so the order of the calls does not matter.
void put(int descriptor, std::int64_t at, std::uint32_t value) {
    unsigned char bytes[4];
    identifier_bytes(value, bytes);
    ASSERT_EQ(pwrite(descriptor, bytes, 4, static_cast<off_t>(at)), 4);
}

// A short read, as at the end of the file, gives false like a wrong value does; the caller decides
// what that means.
bool holds(int descriptor, std::int64_t at, std::uint32_t value) {
    std::vector<unsigned char> bytes(4);
    return pread(descriptor, bytes.data(), 4, static_cast<off_t>(at)) == 4 &&
           holds_identifier(bytes, 0, value);
}

TEST(LargeFile, APairPast4GiBIsPatchedInPlace) {
    const std::string path = scratch_directory() + "/BIG.EXE";
    // The 8192 bytes past 4 GiB leave ample room behind the vendor identifier at +100; with too
    // little there, the program would not write.
    const std::int64_t size = four_gib + 8192;
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0);
    // The file grows without data being written: what is not put there reads as zeros and takes
    // hardly any disk space.
    if (ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
        close(descriptor);
        GTEST_SKIP() << "no room for a sparse file of 4 GiB";
    }
    put(descriptor, four_gib + 80, device);
    put(descriptor, four_gib + 100, vendor);

    // The descriptor stays open during the run. The checks below read through it, so they see the
    // change only if the program wrote into this very file and did not put a new one in its place.
    const run_result r = run_kalstern({path});
    EXPECT_EQ(r.out, native(banner + fixture::patch_transcript("00002000", four_gib + 80,
                                                               four_gib + 100, size)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(holds(descriptor, four_gib + 80, replacement));
    EXPECT_TRUE(holds(descriptor, four_gib + 100, vendor));
    // 4 GiB + 80 cut to 32 bits is 80, and those bytes must still be the zeros of the sparse file.
    EXPECT_TRUE(holds(descriptor, 80, 0)) << "a 32-bit position would have written here";
    close(descriptor);
    unlink(path.c_str());
}

TEST(LargeFile, EveryLineFitsAnEightyColumnScreenWithTenDigitOffsets) {
    // Offsets and counts of ten digits, and a name of twelve characters:
    // the lines the program adds to the original messages still fit in 79
    // columns (the original messages are as they always were). The text is
    // the same on every build: emulators are spared five scans of 2 GB.
    if (std::getenv("KALSTERN_RUNNER") != nullptr) {
        GTEST_SKIP() << "the same lines as the program built here";
    }
    const std::string folder = scratch_directory();
    const std::string name = "GAMEFILE.EXE";
    // Ten digits, yet below 2147483647, so the offsets also fit a signed number of 32 bits.
    const std::int64_t far = 2000000000;
    const std::int64_t size = far + 8192;
    const int descriptor = open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0);
    if (ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
        close(descriptor);
        GTEST_SKIP() << "no room for a sparse file of 2 GB";
    }
    put(descriptor, far + 80, device);
    put(descriptor, far + 100, vendor);
    put(descriptor, far + 6000, vendor);
    close(descriptor);
    run_options here;
    // Running in the folder lets the bare name be given; the scratch folder's path would lengthen
    // each line that names the file.
    here.directory = folder;
    // The original messages, which may be wider, are left out.
    const std::string original[] = {"Found another occurence of vendorID at offset +"};
    for (const std::vector<std::string>& words : {std::vector<std::string>{"--check", name},
                                                  {"--check", "--undo", name},
                                                  {"--check", name, "1"},
                                                  {"--survey", name},
                                                  {"--backup", name, "3000", "too-many"},
                                                  {"--check", name, "OTHER"}}) {
        SCOPED_TRACE(words[1]);
        const run_result r = run_kalstern(words, here);
        // Carriage returns are taken out first, as they would count as a column.
        const std::string out = uncrlf(r.out) + uncrlf(r.err);
        for (std::size_t at = 0, end = 0; at < out.size(); at = end + 1) {
            // Where no line break is left, find gives its largest value and min turns that into
            // the end of the text, so an unfinished last line is measured too.
            end = std::min(out.find('\n', at), out.size());
            const std::string line = out.substr(at, end - at);
            if (line.find(original[0]) == 0) {
                continue;
            }
            EXPECT_LE(line.size(), 79u) << line;
        }
    }
}

} // namespace
