// Fixture files: zero-filled files with identifier values at chosen offsets.
#ifndef KALSTERN_TESTS_GAME_FILE_H
#define KALSTERN_TESTS_GAME_FILE_H

#include <cstdint>
#include <string>
#include <vector>

struct placed {
    std::int64_t at;
    std::uint32_t value;
};

// Stores `value` at `at`, least significant byte first.
void store_identifier(std::vector<unsigned char>& bytes, std::int64_t at, std::uint32_t value);

// Whether the four bytes at `at` hold `value`, least significant first.
bool holds_identifier(const std::vector<unsigned char>& bytes, std::int64_t at,
                      std::uint32_t value);

// A fresh, empty directory for the current test.
std::string scratch_directory();

// A fresh, empty directory named `name` that this test program alone uses,
// for fixtures shared by a whole suite. Removed when the program ends.
std::string suite_directory(const std::string& name);

// Writes a file, in a fresh scratch directory, of `size` zero bytes with each value stored least
// significant byte first at its offset; returns its path.
std::string make_game_file(const std::string& name, std::int64_t size,
                           const std::vector<placed>& values);

std::vector<unsigned char> file_bytes(const std::string& path);

// A fresh folder that an ordinary user can enter whatever the umask and
// however private the folders above it are, or "" when the tests do not
// run as root (and need none). The caller removes it.
std::string folder_for_an_ordinary_user();

// Writes `bytes` to `path`, replacing what was there.
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);

// The bytes of a file of `size` zero bytes holding `values`.
std::vector<unsigned char> expected_bytes(std::int64_t size, const std::vector<placed>& values);

#endif
