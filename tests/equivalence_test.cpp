// The program against a literal model of the window-by-window scan, on
// generated files dense with identifiers around window boundaries. Each
// build of the program under test reads the file in its own block size.
#include "patch/identifier.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/reference_model.h"
#include "support/run_program.h"
#include "support/verdict.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace {

// A file dense with identifiers around window and block boundaries, in
// one of several hostile fillings.
std::vector<unsigned char> generate(std::mt19937& random) {
    const std::int64_t sizes[] = {0, 1027, 1028, 1032, 2051, 2052, 3076, 5000, 8196, 16388, 40000};
    std::int64_t size = sizes[random() % 11];
    if (random() % 3 == 0) {
        size = random() % 40000;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size), 0);
    if (size < 40) {
        return bytes;
    }
    auto put = [&](std::int64_t at, std::uint32_t value) {
        if (at >= 0 && at + 4 <= size) {
            store_identifier(bytes, at, value);
        }
    };
    // The filling: zeros; the vendor's first byte everywhere; its first
    // two or three bytes over and over; vendors without devices in window
    // after window; or random bytes.
    switch (random() % 6) {
    case 1:
        std::fill(bytes.begin(), bytes.end(), 0x63);
        break;
    case 2:
    case 3: {
        const std::size_t prefix = random() % 2 == 0 ? 2 : 3;
        const unsigned char pattern[4] = {0x63, 0x11, 0x00, 0xAA};
        const std::size_t step = prefix + random() % 4;
        for (std::size_t i = 0; i + prefix <= bytes.size(); i += step) {
            std::copy(pattern, pattern + prefix, bytes.begin() + static_cast<long>(i));
        }
        break;
    }
    case 4:
        for (std::int64_t at = 40 + random() % 1024; at + 4 <= size; at += 1000 + random() % 60) {
            put(at, vendor);
        }
        break;
    case 5:
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(random() % 4 == 0 ? 0x63 : random());
        }
        break;
    default:
        break;
    }
    const int pairs = static_cast<int>(random() % 5);
    for (int k = 0; k < pairs; ++k) {
        std::int64_t at = 0;
        if (random() % 2 == 0) {
            // Near a window boundary of the first pass or of the re-scan, or
            // near the edge of a block of one of the builds under test.
            const std::int64_t bases[] = {0, 80, 1028, 2500, 4096, 8192};
            const std::int64_t base = bases[random() % 6];
            const std::int64_t step = base > 80 ? base : 1024;
            at = base + step * static_cast<std::int64_t>(random() % 8) +
                 static_cast<std::int64_t>(random() % 16) - 8;
        } else {
            at = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size));
        }
        put(at, vendor);
        if (random() % 4 != 0) {
            put(at - 4 - static_cast<std::int64_t>(random() % 28), device);
        }
    }
    // Decoys: first bytes of the vendor without the rest.
    for (int k = 0; k < 3; ++k) {
        bytes[random() % bytes.size()] = 0x63;
    }
    return bytes;
}

TEST(Equivalence, MatchesTheWindowByWindowModel) {
    // The program under test, or every build made here: each reads its own
    // block size, and the 8192-byte one scans a word at a time.
    std::vector<std::string> programs = {KALSTERN_PATH, KALSTERN_BLOCK_1028_PATH,
                                         KALSTERN_BLOCK_2500_PATH, KALSTERN_BLOCK_8192_PATH};
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        programs = {""};
    }
    const std::string directory = scratch_directory();
    std::mt19937 random(20261222);
    for (int n = 0; n < 300; ++n) {
        const std::vector<unsigned char> bytes = generate(random);
        const std::uint32_t value = (random() % 2 == 0) ? 0x2000 : 0x1163;
        const model_result expected = reference_run(bytes, value);
        for (const std::string& program : programs) {
            const std::string path = directory + "/GAME.EXE";
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            char argument[16];
            std::snprintf(argument, sizeof argument, "%X", value);
            run_options options;
            options.program = program;
            const run_result r = run_kalstern({path, argument}, options);
            SCOPED_TRACE("case " + std::to_string(n) + " with " + program);
            ASSERT_EQ(r.out, native(text::banner + expected.out));
            ASSERT_EQ(r.err, native(expected.err));
            ASSERT_EQ(r.status, expected.status);
            ASSERT_TRUE(file_bytes(path) == expected.bytes);
        }
    }
}

// Patches the file at `path` with `argument`, checks it, and undoes it.
void expect_round_trip(const std::string& path, const std::string& argument) {
    const std::vector<unsigned char> before = file_bytes(path);
    const run_result checked = run_kalstern({"--check", path, argument});
    EXPECT_TRUE(file_bytes(path) == before) << "a check wrote";
    const run_result patched = run_kalstern({path, argument});
    std::uint32_t value = 0;
    std::sscanf(argument.c_str(), "%X", &value);
    const std::string looks_patched = reference_run(before, value).looks_patched;
    const std::string as_checked = text::as_check(text::uncrlf(patched.out), "0000" + argument);
    EXPECT_EQ(checked.out, native(looks_patched.empty() ? text::with_near_end(as_checked)
                                                        : as_checked + looks_patched));
    const std::vector<unsigned char> after = file_bytes(path);
    const run_result undone = run_kalstern({"--undo", path, argument});
    EXPECT_EQ(undone.status, patched.status);
    if (after != before && undo_restores(before, after, value)) {
        EXPECT_TRUE(file_bytes(path) == before) << "the undo did not restore the file";
    } else {
        // Whatever it found, an undo writes no more than the four bytes.
        const std::vector<unsigned char> now = file_bytes(path);
        int changed = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            changed += now[i] != after[i] ? 1 : 0;
        }
        EXPECT_LE(changed, 4);
    }
}

TEST(Equivalence, ACheckAndAnUndoMirrorEveryPatch) {
    const std::string path = scratch_directory() + "/GAME.EXE";
    std::mt19937 random(20261223);
    for (int n = 0; n < 120; ++n) {
        SCOPED_TRACE("case " + std::to_string(n));
        write_file(path, generate(random));
        expect_round_trip(path, random() % 4 == 0 ? "1163" : (random() % 2 == 0 ? "2000" : "0100"));
    }
}

TEST(Equivalence, ASurveySaysWhatTheChecksSay) {
    // Generated files, and each of them patched, in one folder surveyed at
    // once: each file's line is what its check and its check of an undo
    // say of it.
    const std::string folder = scratch_directory();
    std::mt19937 random(20261224);
    std::string expected;
    for (int n = 0; n < 60; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/F%03d.EXE", n);
        const std::string path = folder + name;
        write_file(path, generate(random));
        if (n % 2 == 1) {
            run_kalstern({path}); // patched, to be found so
        }
        const std::string verdict = verdict_from_checks(path);
        expected += verdict.empty() ? "" : "\n" + verdict + " " + path;
    }
    // Most of the verdicts are there.
    for (const char* verdict : {"\npatchable +", "\npatched +", "\nno-device +", "\nnear-end +"}) {
        EXPECT_NE(expected.find(verdict), std::string::npos) << verdict;
    }
    const run_result r = run_kalstern({"--survey", folder});
    const std::string out = text::uncrlf(r.out);
    EXPECT_EQ(out.substr(0, out.rfind("\nSurveyed ")), text::banner + expected);
}

TEST(Equivalence, AnUndoRestoresACopyOfARealExecutable) {
    // This test program, with any vendor identifier it holds by chance
    // broken up, and one pair planted in its middle.
    std::vector<unsigned char> bytes = file_bytes("/proc/self/exe");
    ASSERT_GT(bytes.size(), 4096u);
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (holds_identifier(bytes, static_cast<std::int64_t>(i), vendor)) {
            bytes[i] = 0x64;
        }
    }
    const std::int64_t at = static_cast<std::int64_t>(bytes.size() / 2);
    std::fill(bytes.begin() + at - 30, bytes.begin() + at, 0);
    store_identifier(bytes, at - 20, device);
    store_identifier(bytes, at, vendor);
    const std::string path = scratch_directory() + "/REAL.EXE";
    write_file(path, bytes);
    expect_round_trip(path, "2000");
    EXPECT_TRUE(file_bytes(path) == bytes);
}

} // namespace
