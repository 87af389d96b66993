// For builds with no room for the readers of disk images (MS-DOS): an
// image is read as any other file, and none can be patched inside.
#include "archive/image_walk.h"

bool images_readable() {
    return false;
}

bool start_image_walk(image_walk* /*walk*/, byte_source* /*image*/, file_pos /*size*/) {
    return false;
}

bool next_image_entry(image_walk* /*walk*/, image_entry* /*entry*/) {
    return false;
}

bool image_entry_name(const image_entry& /*entry*/, const char* /*image_name*/, char* into,
                      long room) {
    if (room > 0) {
        into[0] = '\0';
    }
    return false;
}

const char* image_reason_words(image_reason /*reason*/) {
    return "not read here";
}

byte_source* open_image_file(const image_walk* /*walk*/, const image_entry& /*entry*/,
                             image_file* /*file*/) {
    return nullptr;
}

image_reason image_file_reason(const image_file* /*file*/) {
    return reason_none;
}

image_reason image_file_places(image_file* /*file*/, file_pos /*from*/, long /*count*/,
                               image_place* /*places*/, int /*room*/, int* found) {
    *found = 0;
    return skipped_read_only;
}

image_reason check_image_file(image_file* /*file*/, fat_walk* /*scratch*/) {
    return skipped_read_only;
}
