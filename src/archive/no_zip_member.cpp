// For builds that know an archive when they see one but do not unpack it
// (test builds): no member is ever opened.
#include "archive/zip_member.h"

const char* why_members_unread() {
    return "a ZIP archive, not opened here";
}

member_reader* start_member_reader(const memory_hook& /*memory*/) {
    return nullptr;
}

void end_member_reader(member_reader* /*reader*/) {}

zip_member* reader_member(member_reader* /*reader*/) {
    return nullptr;
}

game_file* open_member(member_reader* /*reader*/, game_file* /*archive*/, file_pos /*data*/,
                       member_fault* fault) {
    *fault = member_method_unknown;
    return nullptr;
}

member_fault finish_member(member_reader* /*reader*/) {
    return member_sound;
}

file_pos member_bytes_read(const member_reader* /*reader*/) {
    return 0;
}
