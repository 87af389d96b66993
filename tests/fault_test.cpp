// Failures that real files rarely give, injected into a test build of the
// program: each is reported, ends the run as it should, and never leaves a
// wrong byte in the file.
#include "patch/identifier.h"
#include "support/fixtures.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace text;
using namespace fixture;

const std::string success = patch_transcript();

struct fault_case {
    const char* fault;
    std::string out;
    std::string err;
    int status;
    std::vector<placed> after;
    std::int64_t length = long_file; // of the file afterwards
    std::vector<std::string> options = {};
};

void expect_fault(const fault_case& c) {
    SCOPED_TRACE(c.fault);
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    run_options options;
    options.program = KALSTERN_FAULTY_PATH;
    options.environment = {c.fault};
    std::vector<std::string> words = c.options;
    words.push_back(path);
    const run_result r = run_kalstern(words, options);
    EXPECT_EQ(r.out, native(banner + c.out)) << "standard output must be complete";
    EXPECT_EQ(r.err, native(c.err));
    EXPECT_EQ(r.status, c.status);
    std::vector<unsigned char> expected = expected_bytes(long_file, c.after);
    expected.resize(static_cast<std::size_t>(c.length));
    EXPECT_TRUE(file_bytes(path) == expected) << "file bytes differ";
}

TEST(Faults, WithoutAFaultTheTestBuildPatches) {
    expect_fault({"KALSTERN_FAIL_NOTHING=1", success, "", 0, patched});
}

TEST(Faults, WriteFailuresAreFatalAndWriteNothing) {
    const std::string until_write = vendor_at(100) + device_at(80) + going_to(80);
    const fault_case cases[] = {
        {"KALSTERN_FAIL_SEEK_TO=80", until_write, "\nFATAL ERROR!  Could not seek that location!",
         1, pair},
        {"KALSTERN_FAIL_WRITE=1", until_write, write_failed, 1, pair},
        {"KALSTERN_FAIL_FLUSH=1", until_write, write_failed, 1, pair},
        // The bytes reached the file, but the disk may never hold them: no
        // success is claimed.
        {"KALSTERN_FAIL_SYNC=1", until_write, write_failed, 1, patched},
    };
    for (const fault_case& c : cases) {
        expect_fault(c);
    }
}

TEST(Faults, AFileChangedBeforeTheWriteIsNotWritten) {
    // Another program changes the file between the scan and the write: the
    // bytes found are read again first, and are no longer there. Nothing
    // is written, and a file cut short is not grown back.
    const std::string until_write = vendor_at(100) + device_at(80) + going_to(80);
    const fault_case cases[] = {
        {"KALSTERN_POKE_AT=80", until_write, changed, 1, {{80, 0xFFFFFFFF}, {100, vendor}}},
        {"KALSTERN_SHRINK_AT=80:82", until_write, changed, 1, pair, 82},
        {"KALSTERN_SHRINK_AT=80:60", until_write, changed, 1, pair, 60},
    };
    for (const fault_case& c : cases) {
        expect_fault(c);
    }
}

TEST(Faults, ABackupThatFailsIsRemovedAndNothingIsWritten) {
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    run_options options;
    options.program = KALSTERN_FAULTY_PATH;
    options.environment = {"KALSTERN_FAIL_COPY=1"};
    const run_result r = run_kalstern({"--backup", path}, options);
    const std::string backup = path.substr(0, path.rfind('.')) + ".BAK";
    EXPECT_EQ(r.out, native(banner + vendor_at(100) + device_at(80) + going_to(80)));
    EXPECT_EQ(r.err, native("\nFATAL ERROR!  The backup " + backup +
                            " could not be made: nothing was written!"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
    EXPECT_FALSE(std::filesystem::exists(backup)) << "the part copied is left";
}

TEST(Faults, AFailedCloseEndsWithStatus255AfterTheOutcome) {
    expect_fault({"KALSTERN_FAIL_CLOSE=1", success, "", 255, patched});
}

TEST(Faults, ReadsCutShortActLikeTheEndOfTheFile) {
    const fault_case cases[] = {
        // The first block read stops at 600: the vendor lies in the last window.
        {"KALSTERN_FAIL_READ=1:600", vendor_at(100) + end_at(600) + no_device, "", 0, pair},
        // It stops at 1500: the device check runs in the last, short pass.
        {"KALSTERN_FAIL_READ=1:1500", vendor_at(100) + device_at(80) + end_at(1500) + not_written,
         "", 0, pair},
        // It delivers nothing: nothing is examined.
        {"KALSTERN_FAIL_READ=1:0", error_at(0) + end_at(4) + seek_failure, "", 0, pair},
        // The device check takes its bytes from the block already read, so
        // the second to fifth reads are the archive test's (the file's tail,
        // its start, and the rest of the 64 KiB an end record may lie in),
        // the sixth the four bytes read again before the write, and the
        // seventh the re-scan's: it stops early, and the write stands.
        {"KALSTERN_FAIL_READ=7:2000",
         vendor_at(100) + device_at(80) + going_to(80) + end_at(2000) + written("00002000"), "", 0,
         patched},
    };
    for (const fault_case& c : cases) {
        expect_fault(c);
    }
}

TEST(Faults, AReadErrorIsFatalNeverTheEndOfTheFile) {
    // A failing disk: the read errs, and every one after it. Before the
    // write nothing is written (the archive test that comes first cannot
    // tell whether the bytes lie in an archive, and the four bytes read
    // again cannot tell whether they still hold the value found); after it
    // the write stands, but the run still ends fatally, as the rest of the
    // file was never read.
    const std::string until_write = vendor_at(100) + device_at(80) + going_to(80);
    const fault_case cases[] = {
        {"KALSTERN_FAIL_READ_ERROR=1", "", read_failed, 1, pair},
        {"KALSTERN_FAIL_READ_ERROR=2", until_write, read_failed, 1, pair},
        {"KALSTERN_FAIL_READ_ERROR=3", until_write, read_failed, 1, pair},
        {"KALSTERN_FAIL_READ_ERROR=4", until_write, read_failed, 1, pair},
        {"KALSTERN_FAIL_READ_ERROR=5", until_write, read_failed, 1, pair},
        {"KALSTERN_FAIL_READ_ERROR=6", until_write, read_failed, 1, pair},
        {"KALSTERN_FAIL_READ_ERROR=7", until_write, read_failed, 1, patched},
        {"KALSTERN_FAIL_READ_ERROR=1", "", read_failed, 1, pair, long_file, {"--check"}},
        {"KALSTERN_FAIL_READ_ERROR=1", "", read_failed, 1, pair, long_file, {"--undo"}},
    };
    for (const fault_case& c : cases) {
        expect_fault(c);
    }
}

} // namespace

namespace {

// A file of 20 blocks of the look-ahead's 16 KiB: false alarms every 2 KiB
// in the first blocks read ahead (4 and 5), a pair in block 9 whose bytes
// in front lie in block 8, a quiet stretch, then another vendor.
constexpr std::int64_t ahead_block = 16384;
constexpr std::int64_t ahead_file = 20 * ahead_block;
constexpr std::int64_t ahead_device = 9 * ahead_block - 10;
constexpr std::int64_t ahead_vendor = 9 * ahead_block + 10;

std::vector<placed> ahead_values() {
    std::vector<placed> values;
    for (std::int64_t at = 4 * ahead_block + 5; at < 6 * ahead_block - 4096; at += 2048) {
        values.push_back({at, vendor});
    }
    values.push_back({ahead_device, device});
    values.push_back({ahead_vendor, vendor});
    values.push_back({16 * ahead_block, vendor});
    return values;
}

struct ahead_fault {
    std::string fault;
    int status;  // as the run on one thread ends
    bool writes; // whether the value is written
};

} // namespace

TEST(Faults, AReadThatFailsInAThreadsBlockEndsTheRunAsOnOneThread) {
    // The look-ahead's threads read blocks of their own. Where one's read
    // fails, the scan reads those bytes itself: a read that fails once
    // costs nothing, and a disk that fails from a point on fails the run
    // there, every read between the scan and the write as on one thread.
    const ahead_fault cases[] = {
        {"KALSTERN_FAIL_NOTHING=1", 0, true},
        {"KALSTERN_FAIL_AHEAD_AT=" + std::to_string(5 * ahead_block + 100), 0, true},
        // In the block of the pair's vendor, and in the bytes in front of
        // it, which lie in the block before.
        {"KALSTERN_FAIL_AHEAD_AT=" + std::to_string(ahead_vendor + 2), 0, true},
        {"KALSTERN_FAIL_AHEAD_AT=" + std::to_string(ahead_device), 0, true},
        {"KALSTERN_FAIL_AHEAD_AT=" + std::to_string(12 * ahead_block), 0, true},
        // A disk failing from the quiet stretch before the pair on, from
        // the device (the four bytes read again before the write), and
        // from past the pair (the guard's reads of the file's end, before
        // the write).
        {"KALSTERN_FAIL_FROM=" + std::to_string(7 * ahead_block + 100), 1, false},
        {"KALSTERN_FAIL_FROM=" + std::to_string(ahead_device + 1), 1, false},
        {"KALSTERN_FAIL_FROM=" + std::to_string(12 * ahead_block), 1, false},
    };
    const std::vector<placed> values = ahead_values();
    std::vector<placed> written_values = values;
    for (placed& p : written_values) {
        if (p.at == ahead_device) {
            p.value = replacement;
        }
    }
    for (const ahead_fault& c : cases) {
        SCOPED_TRACE(c.fault);
        std::vector<run_result> runs;
        for (const char* jobs : {"1", "4"}) {
            const std::string path = make_game_file("GAME.EXE", ahead_file, values);
            run_options options;
            options.program = KALSTERN_FAULTY_AHEAD_PATH;
            options.environment = {c.fault};
            runs.push_back(run_kalstern({"--jobs", jobs, path}, options));
            EXPECT_TRUE(file_bytes(path) ==
                        expected_bytes(ahead_file, c.writes ? written_values : values))
                << "file bytes differ on " << jobs;
        }
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
        EXPECT_EQ(runs[1].status, runs[0].status);
        EXPECT_EQ(runs[0].status, c.status);
        EXPECT_EQ(runs[0].err, c.status == 0 ? "" : native(read_failed));
    }
}
