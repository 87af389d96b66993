// The room the engine's messages are held in, where the data segment holds
// the stack (MS-DOS): the longest message, and a little more.
#include "patch/held_text.h"

namespace {

constexpr std::size_t room_size = 192;

} // namespace

char held_text_room[room_size];
const std::size_t held_text_room_size = room_size;
