// The scan-and-patch engine, end to end: the built program on fixture files.
#include "support/fixtures.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

namespace {

using namespace text;
using fixture::long_file;
using fixture::pair;
using fixture::patch_transcript;
using fixture::patched;

// The defaults describe a run that ends normally; only the cases with a fatal error set err and
// status.
struct run_case {
    const char* what;
    std::int64_t size;
    std::vector<placed> before;
    std::string out; // after the banner
    std::vector<placed> after;
    std::string err = "";
    int status = 0;
};

// Runs the program on a fresh fixture and checks its output, its status and
// the file's bytes afterwards.
void expect_runs(const std::vector<run_case>& cases, const std::vector<std::string>& extra = {}) {
    // The fixture is made anew for each case, so one case's write cannot reach the next. The extra
    // arguments follow the path, which is where the program takes a replacement value. Comparing
    // the whole file also catches a write in the wrong place.
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = make_game_file("GAME.EXE", c.size, c.before);
        std::vector<std::string> arguments{path};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const run_result r = run_kalstern(arguments);
        EXPECT_EQ(r.out, native(banner + c.out));
        EXPECT_EQ(r.err, native(c.err));
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(file_bytes(path) == expected_bytes(c.size, c.after)) << "file bytes differ";
    }
}

// A case in which nothing is written.
run_case unchanged(const char* what, std::int64_t size, const std::vector<placed>& values,
                   const std::string& out) {
    // The same values serve as before and after. The error text and status keep their defaults, so
    // this suits only runs that end with status 0.
    return {what, size, values, out, values};
}

TEST(PatchFile, FilesWithoutIdentifiersEndInVendorSeek) {
    struct size_case {
        std::int64_t size;
        std::string out;
    };
    // Passes start 1024 bytes apart, and one that finds just 4 bytes reports an error at its
    // start: 1028 - 1024 = 4 and 2052 - 2048 = 4, while 1032 leaves 8 and reports none. Files of 0
    // to 4 bytes all print the same, an error at 0 and an end at 4.
    const size_case sizes[] = {
        {0, error_at(0) + end_at(4)}, {3, error_at(0) + end_at(4)},
        {4, error_at(0) + end_at(4)}, {5, end_at(5)},
        {1027, end_at(1027)},         {1028, error_at(1024) + end_at(1028)},
        {1032, end_at(1032)},         {2052, error_at(2048) + end_at(2052)},
        {5000, end_at(5000)},
    };
    std::vector<run_case> cases;
    for (const size_case& s : sizes) {
        cases.push_back(unchanged("no identifiers", s.size, {}, s.out + seek_failure));
    }
    expect_runs(cases);
}

TEST(PatchFile, WritesTheReplacementOverTheDevice) {
    expect_runs({{"the pair", long_file, pair, patch_transcript(), patched}});
    // The argument is read as hexadecimal and shown with eight digits: "2100" appears as 00002100
    // and is stored as 0x2100.
    expect_runs(
        {{"2100", long_file, pair, patch_transcript("00002100"), {{80, 0x2100}, {100, vendor}}}},
        {"2100"});
}

TEST(PatchFile, ShortFilesStopBeforeTheWrite) {
    // A patch takes three passes: one finds the vendor, the next checks for the device and the
    // third writes. With the vendor in the first window, the write needs a pass at 2048, which
    // 2052 bytes still allow and 2051 do not. After the write the run ends at 84, just behind the
    // four bytes written at 80, and not at the file's end.
    expect_runs({
        {"the write pass reads the last 4 bytes: it still writes, then the run ends", 2052, pair,
         vendor_at(100) + device_at(80) + error_at(2048) + going_to(80) + end_at(84) +
             written("00002000"),
         patched},
        unchanged("the device is found in the last, short pass", 2051, pair,
                  vendor_at(100) + device_at(80) + end_at(2051) + not_written),
        unchanged("the device is found in the pass that reads 4 bytes", 1028, pair,
                  vendor_at(100) + error_at(1024) + device_at(80) + end_at(1028) + not_written),
        unchanged("the vendor is found in the last window", 1027, pair,
                  vendor_at(100) + end_at(1027) + no_device),
        unchanged("a file of one short window", 500, pair,
                  vendor_at(100) + end_at(500) + no_device),
    });
}

TEST(PatchFile, VendorInTheFirst30BytesIsAFatalReadError) {
    std::vector<run_case> cases;
    // The device check reads from 30 bytes in front of the vendor, so for a vendor at 29 it would
    // have to start at -1. The vendor is still announced before the run fails, and the file stays
    // as it was.
    for (std::int64_t at : {0, 1, 29}) {
        cases.push_back({"vendor in the first 30 bytes",
                         long_file,
                         {{at, vendor}},
                         vendor_at(at),
                         {{at, vendor}},
                         read_failed,
                         1});
    }
    // The lowest place that works: 30 - 30 = 0, so the check starts on the file's first byte.
    cases.push_back({"vendor at 30, device at 0",
                     long_file,
                     {{0, device}, {30, vendor}},
                     patch_transcript("00002000", 0, 30),
                     {{0, replacement}, {30, vendor}}});
    expect_runs(cases);
}

TEST(PatchFile, VendorAtTheEndOfTheFile) {
    // At one byte earlier the vendor is seen, but no further pass follows in which to check its
    // device, so the run ends without one.
    expect_runs({
        unchanged("the start position that leaves four bytes is never examined", long_file,
                  {{long_file - 4, vendor}}, end_at(long_file) + seek_failure),
        unchanged("one byte earlier", long_file, {{long_file - 5, vendor}},
                  vendor_at(long_file - 5) + end_at(long_file) + no_device),
    });
}

TEST(PatchFile, VendorsAroundTheWindowBoundaryAreSeenOnce) {
    std::vector<run_case> cases;
    // An identifier has four bytes, so those at 1021, 1022 and 1023 straddle the boundary at 1024,
    // and the others lie wholly on one side. The transcript names each vendor once, so a window
    // overlap that reported one twice would fail here.
    for (std::int64_t at = 1019; at <= 1028; ++at) {
        cases.push_back({"around 1024",
                         long_file,
                         {{at - 10, device}, {at, vendor}},
                         patch_transcript("00002000", at - 10, at),
                         {{at - 10, replacement}, {at, vendor}}});
    }
    expect_runs(cases);
}

TEST(PatchFile, TheLastVendorOfAWindowIsChecked) {
    // The device check comes after the whole window has been searched and uses the last vendor
    // found. The pair at 80 and 100 is therefore announced but left alone, and only the device at
    // 280 is replaced.
    expect_runs({
        {"two pairs in one window",
         long_file,
         {{80, device}, {100, vendor}, {280, device}, {300, vendor}},
         vendor_at(100) + patch_transcript("00002000", 280, 300),
         {{80, device}, {100, vendor}, {280, replacement}, {300, vendor}}},
        {"a lone vendor, then a pair",
         long_file,
         {{100, vendor}, {590, device}, {600, vendor}},
         vendor_at(100) + patch_transcript("00002000", 590, 600),
         {{100, vendor}, {590, replacement}, {600, vendor}}},
    });
}

TEST(PatchFile, AFalseAlarmSkipsTheNextWindow) {
    // Checking the vendor at 100 uses up the pass from 1024 to 2047, and that window is not
    // searched for vendors. The pair at 1100 and 1120 falls in it and is missed; the one at 2100
    // and 2120 lies in the next window and is found.
    expect_runs({
        unchanged("the good pair lies in the window the device check passes over", long_file,
                  {{100, vendor}, {1100, device}, {1120, vendor}},
                  vendor_at(100) + false_alarm + end_at(long_file) + seek_failure),
        {"two windows on, the search has resumed",
         long_file,
         {{100, vendor}, {2100, device}, {2120, vendor}},
         vendor_at(100) + false_alarm + patch_transcript("00002000", 2100, 2120),
         {{100, vendor}, {2100, replacement}, {2120, vendor}}},
    });
}

TEST(PatchFile, TheDeviceMayLie4To30BytesInFront) {
    // Each device in reach is announced, and the last one found, nearest the vendor, is written.
    // With the vendor at 100 the reach starts at 70, so a device at 69 is a false alarm.
    std::vector<run_case> cases = {
        {"two devices: the nearer is written",
         long_file,
         {{72, device}, {88, device}, {100, vendor}},
         vendor_at(100) + device_at(72) + device_at(88) + going_to(88) + end_at(long_file) +
             written("00002000"),
         {{72, device}, {88, replacement}, {100, vendor}}},
        unchanged("31 bytes in front", long_file, {{69, device}, {100, vendor}},
                  vendor_at(100) + false_alarm + end_at(long_file) + seek_failure),
    };
    // The two ends of the reach: 100 - 4 = 96, where the device touches the vendor, and 100 - 30 =
    // 70.
    for (std::int64_t at : {96, 70}) {
        cases.push_back({"4 or 30 bytes in front",
                         long_file,
                         {{at, device}, {100, vendor}},
                         patch_transcript("00002000", at),
                         {{at, replacement}, {100, vendor}}});
    }
    expect_runs(cases);
}

TEST(PatchFile, ASecondVendorAfterThePatch) {
    const std::string until_write = vendor_at(100) + device_at(80) + going_to(80);
    // After a write the search goes on 1024 bytes past the device, here at 80 + 1024 = 1104, so a
    // vendor at 1103 goes unseen. A vendor found from there on changes only the messages, because
    // the replacement is already in the file. In the first case the vendor at 180 displaces the
    // one at 100, and the device at 80 is too far in front of it.
    expect_runs({
        unchanged("in the same window: it is the one checked, and has no device", long_file,
                  {{80, device}, {100, vendor}, {180, vendor}},
                  vendor_at(100) + vendor_at(180) + false_alarm + end_at(long_file) + seek_failure),
        {"beyond the first window but within 1024 bytes of the device: never seen",
         long_file,
         {{80, device}, {100, vendor}, {1103, vendor}},
         patch_transcript(),
         {{80, replacement}, {100, vendor}, {1103, vendor}}},
        {"1024 bytes after the device: found, with every further match in its window",
         long_file,
         {{80, device}, {100, vendor}, {1104, vendor}, {1500, vendor}},
         until_write + another_at(1104) + probably_failed + another_at(1500) + probably_failed +
             end_at(long_file) + unknown,
         {{80, replacement}, {100, vendor}, {1104, vendor}, {1500, vendor}}},
        {"far after the device",
         long_file,
         {{80, device}, {100, vendor}, {6000, vendor}},
         until_write + another_at(6000) + probably_failed + end_at(long_file) + unknown,
         {{80, replacement}, {100, vendor}, {6000, vendor}}},
    });
}

TEST(PatchFile, AWriteTheFileRefusesIsFatal) {
    const std::string path = make_game_file("GAME.EXE", long_file, pair);
    // The system refuses any write at or past offset 80.
    run_options options;
    // The limit equals the device's offset, so not even the first byte of the replacement gets in
    // and the file can be compared with the untouched fixture. The messages up to the write are
    // still printed.
    options.file_size_limit = 80;
    const run_result r = run_kalstern({path}, options);
    EXPECT_EQ(r.out, native(banner + vendor_at(100) + device_at(80) + going_to(80)));
    EXPECT_EQ(r.err, native(write_failed));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_bytes(path) == expected_bytes(long_file, pair));
}

} // namespace
