/*
 * Copies records, names included, into a linked list of chunks and hands them back in the order
 * they were kept. Keeping a record measures it, takes that many bytes at the end of the last chunk
 * or of a new one, and writes the fields with their name pointers turned to the copies. No
 * record's size is stored: the visit works it out again from the name pointers and lengths, so
 * both sums must change together.
 */
#include "survey/survey_record.h"

#include <cstring>

// A chunk holds records one after another: each its fields, then its
// names' bytes.
struct record_chunk {
    record_chunk* next;
    std::size_t used;
    std::size_t room;
};

namespace {

// Chunks are at least this large: most pieces hold a few records. Where
// the engine reads in small blocks (MS-DOS), memory is short too.
constexpr std::size_t least_chunk = read_block_size > 8192 ? 2048 : 256;

constexpr std::size_t align_to = alignof(survey_record);

// Rounds up to a multiple of align_to: with an alignment of 8, 13 becomes 16 and 16 stays 16.
std::size_t aligned(std::size_t bytes) {
    return (bytes + align_to - 1) / align_to * align_to;
}

unsigned char* bytes_of(record_chunk* chunk) {
    return reinterpret_cast<unsigned char*>(chunk) + aligned(sizeof(record_chunk));
}

const unsigned char* bytes_of(const record_chunk* chunk) {
    return reinterpret_cast<const unsigned char*>(chunk) + aligned(sizeof(record_chunk));
}

// Room for `bytes` more in the list's last chunk, or a new chunk.
unsigned char* room_for(record_list* list, std::size_t bytes, const memory_hook& memory) {
    record_chunk* last = list->last;
    // Only the last chunk is tried, so room left in earlier ones stays unused and the order holds.
    // `used` never passes `room`, so the subtraction cannot wrap.
    if (last == nullptr || last->room - last->used < bytes) {
        const std::size_t room = bytes > least_chunk ? bytes : least_chunk;
        const std::size_t whole = aligned(sizeof(record_chunk)) + room;
        auto* chunk = static_cast<record_chunk*>(get_memory(memory, whole));
        // Returns before the list is touched, so the records already kept can still be visited and
        // freed.
        if (chunk == nullptr) {
            return nullptr;
        }
        chunk->next = nullptr;
        chunk->used = 0;
        chunk->room = room;
        if (last != nullptr) {
            last->next = chunk;
        } else {
            list->first = chunk;
        }
        list->last = chunk;
        list->bytes += whole;
        last = chunk;
    }
    unsigned char* at = bytes_of(last) + last->used;
    last->used += bytes;
    return at;
}

char* copy_name(unsigned char* into, const char* name, std::size_t length) {
    if (name == nullptr) {
        return nullptr;
    }
    std::memcpy(into, name, length);
    into[length] = '\0';
    return reinterpret_cast<char*>(into);
}

} // namespace

bool keep_record(record_list* list, const survey_record& record, const memory_hook& memory) {
    // A path of 5 bytes and a member of 3 take 6 + 4 = 10 bytes with their ending zeros; a null
    // name takes none, whatever its length says.
    const std::size_t names = (record.path != nullptr ? record.path_length + 1 : 0) +
                              (record.member != nullptr ? record.member_length + 1 : 0) +
                              (record.other_case != nullptr ? record.other_case_length + 1 : 0);
    const std::size_t whole = aligned(sizeof(survey_record) + names);
    unsigned char* at = room_for(list, whole, memory);
    if (at == nullptr) {
        // Stays set until free_records, even if a later, smaller record still fits.
        list->lost = true;
        return false;
    }
    survey_record kept = record;
    unsigned char* name = at + sizeof(survey_record);
    kept.path = copy_name(name, record.path, record.path_length);
    name += record.path != nullptr ? record.path_length + 1 : 0;
    kept.member = copy_name(name, record.member, record.member_length);
    name += record.member != nullptr ? record.member_length + 1 : 0;
    kept.other_case = copy_name(name, record.other_case, record.other_case_length);
    std::memcpy(at, &kept, sizeof kept);
    return true;
}

void visit_records(const record_list& list, void (*visit)(void* context, const survey_record&),
                   void* context) {
    for (const record_chunk* chunk = list.first; chunk != nullptr; chunk = chunk->next) {
        for (std::size_t at = 0; at < chunk->used;) {
            // A local copy, gone after the visit; the names it points to last until free_records.
            survey_record record;
            std::memcpy(&record, bytes_of(chunk) + at, sizeof record);
            visit(context, record);
            const std::size_t names =
                (record.path != nullptr ? record.path_length + 1 : 0) +
                (record.member != nullptr ? record.member_length + 1 : 0) +
                (record.other_case != nullptr ? record.other_case_length + 1 : 0);
            at += aligned(sizeof(survey_record) + names);
        }
    }
}

void free_records(record_list* list, const memory_hook& memory) {
    for (record_chunk* chunk = list->first; chunk != nullptr;) {
        // Read before the chunk is given back, as the link lies inside it.
        record_chunk* next = chunk->next;
        put_memory(memory, chunk);
        chunk = next;
    }
    *list = record_list{};
}
