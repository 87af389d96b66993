// The room the engine's messages are held in, where memory is no concern:
// 16 KiB, some 280 lines of false alarms, written out in one piece.
#include "patch/held_text.h"

namespace {

constexpr std::size_t room_size = 16384;

} // namespace

char held_text_room[room_size];
const std::size_t held_text_room_size = room_size;
