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

// A fresh, empty directory for the current test.
std::string scratch_directory();

// Writes a file, in a fresh scratch directory, of `size` zero bytes with each value stored least
// significant byte first at its offset; returns its path.
std::string make_game_file(const std::string& name, std::int64_t size,
                           const std::vector<placed>& values);

std::vector<unsigned char> file_bytes(const std::string& path);

// The bytes of a file of `size` zero bytes holding `values`.
std::vector<unsigned char> expected_bytes(std::int64_t size, const std::vector<placed>& values);

#endif
