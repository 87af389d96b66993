// The scan-and-patch engine, end to end: the built program on fixture files.
#include "patch/identifier.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

namespace {

using namespace text;

// A file several windows long.
constexpr std::int64_t long_file = 8192;

struct outcome {
    std::string out;
    std::string err;
    int status;
};

// Runs the program on a fresh fixture and checks its output, its status and
// the file's bytes afterwards (`after`: the values the file must then hold).
void expect_run(std::int64_t size, const std::vector<placed>& before, const outcome& expected,
                const std::vector<placed>& after, const std::vector<std::string>& extra = {}) {
    const std::string path = make_game_file("GAME.EXE", size, before);
    std::vector<std::string> arguments{path};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const run_result r = run_kalstern(arguments);
    EXPECT_EQ(r.out, native(banner + expected.out));
    EXPECT_EQ(r.err, native(expected.err));
    EXPECT_EQ(r.status, expected.status);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(size, after)) << "file bytes differ";
}

void expect_unchanged(std::int64_t size, const std::vector<placed>& values,
                      const std::string& out) {
    expect_run(size, values, {out, "", 0}, values);
}

TEST(PatchFile, FilesWithoutIdentifiersEndInVendorSeek) {
    struct size_case {
        std::int64_t size;
        std::string out;
    };
    const size_case cases[] = {
        {0, error_at(0) + end_at(4)}, {3, error_at(0) + end_at(4)},
        {4, error_at(0) + end_at(4)}, {5, end_at(5)},
        {1027, end_at(1027)},         {1028, error_at(1024) + end_at(1028)},
        {1032, end_at(1032)},         {2052, error_at(2048) + end_at(2052)},
        {5000, end_at(5000)},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.size);
        expect_unchanged(c.size, {}, c.out + seek_failure);
    }
}

TEST(PatchFile, WritesTheReplacementOverTheDevice) {
    expect_run(
        long_file, {{80, device}, {100, vendor}},
        {vendor_at(100) + device_at(80) + going_to(80) + end_at(long_file) + written("00002000"),
         "", 0},
        {{80, replacement}, {100, vendor}});
}

TEST(PatchFile, ShortFilesStopBeforeTheWrite) {
    const std::vector<placed> pair{{80, device}, {100, vendor}};
    // The write pass reads the last 4 bytes: it still writes, then the run ends.
    expect_run(2052, pair,
               {vendor_at(100) + device_at(80) + error_at(2048) + going_to(80) + end_at(84) +
                    written("00002000"),
                "", 0},
               {{80, replacement}, {100, vendor}});
    // The device is found in the last, short pass: never written.
    expect_unchanged(2051, pair, vendor_at(100) + device_at(80) + end_at(2051) + not_written);
    expect_unchanged(1028, pair,
                     vendor_at(100) + error_at(1024) + device_at(80) + end_at(1028) + not_written);
    // The vendor is found in the last window: no device check.
    expect_unchanged(1027, pair, vendor_at(100) + end_at(1027) + no_device);
    expect_unchanged(500, pair, vendor_at(100) + end_at(500) + no_device);
}

TEST(PatchFile, VendorInTheFirst30BytesIsAFatalReadError) {
    for (std::int64_t at : {0, 1, 29}) {
        SCOPED_TRACE(at);
        expect_run(long_file, {{at, vendor}}, {vendor_at(at), read_failed, 1}, {{at, vendor}});
    }
    expect_run(
        long_file, {{0, device}, {30, vendor}},
        {vendor_at(30) + device_at(0) + going_to(0) + end_at(long_file) + written("00002000"), "",
         0},
        {{0, replacement}, {30, vendor}});
}

TEST(PatchFile, VendorAtTheEndOfTheFile) {
    // The start position that leaves exactly four bytes is never examined.
    expect_unchanged(long_file, {{long_file - 4, vendor}}, end_at(long_file) + seek_failure);
    expect_unchanged(long_file, {{long_file - 5, vendor}},
                     vendor_at(long_file - 5) + end_at(long_file) + no_device);
}

TEST(PatchFile, VendorsAroundTheWindowBoundaryAreSeenOnce) {
    for (std::int64_t at = 1019; at <= 1028; ++at) {
        SCOPED_TRACE(at);
        expect_run(long_file, {{at - 10, device}, {at, vendor}},
                   {vendor_at(at) + device_at(at - 10) + going_to(at - 10) + end_at(long_file) +
                        written("00002000"),
                    "", 0},
                   {{at - 10, replacement}, {at, vendor}});
    }
}

TEST(PatchFile, TheLastVendorOfAWindowIsChecked) {
    expect_run(long_file, {{80, device}, {100, vendor}, {280, device}, {300, vendor}},
               {vendor_at(100) + vendor_at(300) + device_at(280) + going_to(280) +
                    end_at(long_file) + written("00002000"),
                "", 0},
               {{80, device}, {100, vendor}, {280, replacement}, {300, vendor}});
    expect_run(long_file, {{100, vendor}, {590, device}, {600, vendor}},
               {vendor_at(100) + vendor_at(600) + device_at(590) + going_to(590) +
                    end_at(long_file) + written("00002000"),
                "", 0},
               {{100, vendor}, {590, replacement}, {600, vendor}});
}

TEST(PatchFile, AFalseAlarmSkipsTheNextWindow) {
    // The good pair lies in the window that the device check passes over.
    expect_unchanged(long_file, {{100, vendor}, {1100, device}, {1120, vendor}},
                     vendor_at(100) + false_alarm + end_at(long_file) + seek_failure);
    // Two windows on, the search has resumed.
    expect_run(long_file, {{100, vendor}, {2100, device}, {2120, vendor}},
               {vendor_at(100) + false_alarm + vendor_at(2120) + device_at(2100) + going_to(2100) +
                    end_at(long_file) + written("00002000"),
                "", 0},
               {{100, vendor}, {2100, replacement}, {2120, vendor}});
}

TEST(PatchFile, TheDeviceMayLie4To30BytesInFront) {
    expect_run(long_file, {{72, device}, {88, device}, {100, vendor}},
               {vendor_at(100) + device_at(72) + device_at(88) + going_to(88) + end_at(long_file) +
                    written("00002000"),
                "", 0},
               {{72, device}, {88, replacement}, {100, vendor}});
    for (std::int64_t at : {96, 70}) {
        SCOPED_TRACE(at);
        expect_run(long_file, {{at, device}, {100, vendor}},
                   {vendor_at(100) + device_at(at) + going_to(at) + end_at(long_file) +
                        written("00002000"),
                    "", 0},
                   {{at, replacement}, {100, vendor}});
    }
    expect_unchanged(long_file, {{69, device}, {100, vendor}},
                     vendor_at(100) + false_alarm + end_at(long_file) + seek_failure);
}

TEST(PatchFile, ASecondVendorAfterThePatch) {
    // In the same window: it is the one checked, and has no device.
    expect_unchanged(long_file, {{80, device}, {100, vendor}, {180, vendor}},
                     vendor_at(100) + vendor_at(180) + false_alarm + end_at(long_file) +
                         seek_failure);
    // Beyond the first window but within 1024 bytes of the device: never seen.
    expect_run(
        long_file, {{80, device}, {100, vendor}, {1103, vendor}},
        {vendor_at(100) + device_at(80) + going_to(80) + end_at(long_file) + written("00002000"),
         "", 0},
        {{80, replacement}, {100, vendor}, {1103, vendor}});
    // 1024 or more bytes after the device: the re-scan finds it, and every
    // further match in that window.
    expect_run(long_file, {{80, device}, {100, vendor}, {1104, vendor}, {1500, vendor}},
               {vendor_at(100) + device_at(80) + going_to(80) + another_at(1104) + probably_failed +
                    another_at(1500) + probably_failed + end_at(long_file) + unknown,
                "", 0},
               {{80, replacement}, {100, vendor}, {1104, vendor}, {1500, vendor}});
    expect_run(long_file, {{80, device}, {100, vendor}, {6000, vendor}},
               {vendor_at(100) + device_at(80) + going_to(80) + another_at(6000) + probably_failed +
                    end_at(long_file) + unknown,
                "", 0},
               {{80, replacement}, {100, vendor}, {6000, vendor}});
}

TEST(PatchFile, ReplacementValueFromTheCommandLine) {
    expect_run(
        long_file, {{80, device}, {100, vendor}},
        {vendor_at(100) + device_at(80) + going_to(80) + end_at(long_file) + written("00002100"),
         "", 0},
        {{80, 0x2100}, {100, vendor}}, {"2100"});
}

} // namespace

namespace {

TEST(PatchFile, AWriteTheFileRefusesIsFatal) {
    const std::string path = make_game_file("GAME.EXE", long_file, {{80, device}, {100, vendor}});
    // The system refuses any write at or past offset 80.
    run_options options;
    options.file_size_limit = 80;
    const run_result r = run_kalstern({path}, options);
    EXPECT_EQ(r.out, native(banner + vendor_at(100) + device_at(80) + going_to(80)));
    EXPECT_EQ(r.err, native(write_failed));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, {{80, device}, {100, vendor}}));
}

} // namespace
