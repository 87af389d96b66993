// For systems where the program's lines are its whole answer.
#include "platform/answer.h"

void hand_over_answer(const run_answer& /*answer*/) {}
