// A model of the patcher for comparing against: the scan done literally,
// one 1028-byte window read at a time, on a file held in memory.
#ifndef KALSTERN_TESTS_REFERENCE_MODEL_H
#define KALSTERN_TESTS_REFERENCE_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

struct model_result {
    std::string out; // after the banner
    std::string err;
    int status;
    std::vector<unsigned char> bytes; // the file afterwards
    // What a check of the same patch adds as its last line when it would
    // write nothing but finds the replacement (or else the default one)
    // where a device identifier was looked for; "" otherwise.
    std::string looks_patched;
};

model_result reference_run(std::vector<unsigned char> bytes, std::uint32_t value);

// Whether an undo with `value` must give back `before` from `patched`: the
// value's four bytes occur once in `patched`, where the patch wrote them,
// and formed no vendor identifier there.
bool undo_restores(const std::vector<unsigned char>& before,
                   const std::vector<unsigned char>& patched, std::uint32_t value);

#endif
