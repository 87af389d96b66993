// For systems where the program's lines are its whole answer.
#include "platform/answer.h"

void hand_over_answer(int /*kind*/, unsigned /*flags*/, file_pos /*position*/,
                      std::uint32_t /*value*/, const char* /*name*/) {}
