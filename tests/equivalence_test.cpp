// The program against a literal model of the window-by-window scan, on
// generated files dense with identifiers around window boundaries. Each
// build of the program under test reads the file in its own block size.
#include "support/game_file.h"
#include "support/messages.h"
#include "support/reference_model.h"
#include "support/run_program.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace {

std::vector<unsigned char> generate(std::mt19937& random) {
    const std::int64_t sizes[] = {0, 1027, 1028, 1032, 2051, 2052, 3076, 5000};
    std::int64_t size = sizes[random() % 8];
    if (random() % 3 == 0) {
        size = random() % 12000;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size), 0);
    if (size < 40) {
        return bytes;
    }
    auto put = [&](std::int64_t at, std::uint32_t value) {
        if (at < 0 || at + 4 > size) {
            return;
        }
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(at + i)] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    const int pairs = static_cast<int>(random() % 5);
    for (int k = 0; k < pairs; ++k) {
        std::int64_t at = 0;
        if (random() % 2 == 0) {
            // Near a window boundary of the first windows or of the re-scan.
            const std::int64_t base = (random() % 2 == 0) ? 0 : 80;
            at = base + 1024 * static_cast<std::int64_t>(random() % 12) +
                 static_cast<std::int64_t>(random() % 16) - 8;
        } else {
            at = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size));
        }
        put(at, 0x1163);
        if (random() % 4 != 0) {
            put(at - 4 - static_cast<std::int64_t>(random() % 28), 1);
        }
    }
    // Decoys: first bytes of the vendor without the rest.
    for (int k = 0; k < 3; ++k) {
        bytes[random() % bytes.size()] = 0x63;
    }
    return bytes;
}

TEST(Equivalence, MatchesTheWindowByWindowModel) {
    const std::vector<std::string> programs = {KALSTERN_PATH, KALSTERN_BLOCK_1028_PATH,
                                               KALSTERN_BLOCK_2500_PATH};
    if (std::getenv("KALSTERN_EXE") != nullptr) {
        GTEST_SKIP() << "compares the builds made here";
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
            ASSERT_EQ(r.out, text::banner + expected.out);
            ASSERT_EQ(r.err, expected.err);
            ASSERT_EQ(r.status, expected.status);
            ASSERT_TRUE(file_bytes(path) == expected.bytes);
        }
    }
}

} // namespace
