// A run's answer as data: what the run on one file found (patch/outcome.h
// reads it from the engine's result), for a system whose own interface
// words it (the page), beside the lines the program prints. Elsewhere the
// lines are the answer, and it goes nowhere.
#ifndef KALSTERN_PLATFORM_ANSWER_H
#define KALSTERN_PLATFORM_ANSWER_H

#include "platform/files.h"

#include <cstdint>

// Whether the system takes a run's answer (the page's does). Where it does
// not, the program makes none, and the code that would is left out of the
// build: MS-DOS has 64 KiB for the code, the data and the stack.
#ifndef KALSTERN_HANDS_OVER_ANSWERS
#define KALSTERN_HANDS_OVER_ANSWERS 0
#endif
constexpr bool hands_over_answers = KALSTERN_HANDS_OVER_ANSWERS != 0;

// Hands the answer to the system's caller, where it takes one; once a
// run, after the run's last line: the outcome's kind and flags (the
// numbers of patch/outcome.h, which the page's table is made from), its
// position and value, and a packer's name (nullptr for none).
void hand_over_answer(int kind, unsigned flags, file_pos position, std::uint32_t value,
                      const char* name);

#endif
