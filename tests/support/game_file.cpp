/*
 * Makes the files the tests patch and computes the bytes they should hold. Directories sit in one
 * folder per process, are emptied before they are handed out, and go when a global environment
 * tears down after the last test. The folder for an ordinary user stands apart, directly in /tmp,
 * and is left to its caller. make_game_file writes to disk just what expected_bytes builds in
 * memory, so a test can compare file_bytes with another expected_bytes call.
 */
#include "support/game_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// This test program's own folder, so that several test programs (or one
// program run twice, against two builds) never share fixtures. It is
// removed when the program ends.
const fs::path& own_folder() {
    static const fs::path folder =
        fs::path(testing::TempDir()) / ("kalstern-tests-" + std::to_string(getpid()));
    return folder;
}

class remove_own_folder : public testing::Environment {
  public:
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(own_folder(), ignored);
    }
};

// Initialized before main, since the environment has to be registered before the tests run;
// GoogleTest owns the object and deletes it.
[[maybe_unused]] testing::Environment* const cleanup =
    testing::AddGlobalTestEnvironment(new remove_own_folder);

} // namespace

std::string suite_directory(const std::string& name) {
    const fs::path directory = own_folder() / name;
    fs::remove_all(directory);
    fs::create_directories(directory);
    return directory.string();
}

std::string scratch_directory() {
    // Null outside a running test, so the set-up of a whole suite needs suite_directory instead.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    // Parameterized tests have slashes in their names, which would nest folders: suite A/B with
    // test C/0 gives A_B_C_0.
    for (char& c : name) {
        if (c == '/' || c == '.') {
            c = '_';
        }
    }
    const fs::path directory = own_folder() / name;
    // A second call in the same test empties the directory again, so two make_game_file calls
    // leave only the second file.
    fs::remove_all(directory);
    fs::create_directories(directory);
    return directory.string();
}

void store_identifier(std::vector<unsigned char>& bytes, std::int64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // 0x00002000 is stored as 00 20 00 00; at() throws when the value would run past the end.
        bytes.at(static_cast<std::size_t>(at) + i) = static_cast<unsigned char>(value >> (8 * i));
    }
}

bool holds_identifier(const std::vector<unsigned char>& bytes, std::int64_t at,
                      std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        if (bytes.at(static_cast<std::size_t>(at) + i) != ((value >> (8 * i)) & 0xFF)) {
            return false;
        }
    }
    return true;
}

std::vector<unsigned char> expected_bytes(std::int64_t size, const std::vector<placed>& values) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size), 0);
    for (const placed& p : values) {
        store_identifier(bytes, p.at, p.value);
    }
    return bytes;
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string make_game_file(const std::string& name, std::int64_t size,
                           const std::vector<placed>& values) {
    const std::string path = (fs::path(scratch_directory()) / name).string();
    write_file(path, expected_bytes(size, values));
    return path;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::string folder_for_an_ordinary_user() {
    if (geteuid() != 0) {
        return "";
    }
    char folder[] = "/tmp/kalstern-user-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return "";
    }
    // mkdtemp makes the folder with mode 0700; setting 0755 afterwards does not depend on the
    // umask.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return folder;
}
