// What a survey should say of a file, from what a check and a check of an
// undo print for it.
#ifndef KALSTERN_TESTS_VERDICT_H
#define KALSTERN_TESTS_VERDICT_H

#include <string>

// "VERDICT +N", or "" when a check finds no vendor identifier, from the
// program's `--check FILE` and `--check --undo FILE` run on `path`.
std::string verdict_from_checks(const std::string& path);

#endif
