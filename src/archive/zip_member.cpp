// The reader of members of the builds that unpack every member with
// zlib's inflate as it is read (Windows, MS-DOS, the page).
#include "archive/zip_member.h"

#include "archive/member_stream.h"
#include "platform/inflater.h"

#include <new>

struct member_reader {
    member_stream stream;
};

const char* why_members_unread() {
    return inflater_missing();
}

member_reader* start_member_reader(const memory_hook& memory) {
    void* room = get_memory(memory, sizeof(member_reader));
    if (room == nullptr) {
        return nullptr;
    }
    auto* r = new (room) member_reader;
    if (!start_stream(&r->stream, memory)) {
        put_memory(memory, r);
        return nullptr;
    }
    return r;
}

void end_member_reader(member_reader* reader) {
    if (reader != nullptr) {
        end_stream(&reader->stream);
        const memory_hook memory = reader->stream.memory;
        put_memory(memory, reader);
    }
}

zip_member* reader_member(member_reader* reader) {
    return &reader->stream.member;
}

game_file* open_member(member_reader* reader, game_file* archive, file_pos data,
                       member_fault* fault) {
    return open_stream(&reader->stream, archive, data, fault);
}

member_fault finish_member(member_reader* reader) {
    return finish_stream(&reader->stream);
}

file_pos member_bytes_read(const member_reader* reader) {
    return stream_bytes_read(&reader->stream);
}
