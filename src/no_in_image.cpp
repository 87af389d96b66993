// For builds with no room for the readers of disk images (MS-DOS): no
// name is read as a file in an image, and --in is refused in one line.
#include "in_image.h"

#include "patch/say.h"

std::size_t image_part_of(const char* /*name*/) {
    return 0;
}

image_opening open_in_image(const char* image_name, const char* /*path*/, bool /*read_only*/,
                            image_target** target) {
    *target = nullptr;
    say_fatal("", image_name, ": disk images are not read here!");
    return image_not_opened;
}

game_file* target_file(image_target* /*target*/) {
    return nullptr;
}

game_file* target_image(image_target* /*target*/) {
    return nullptr;
}

const char* target_name(const image_target* /*target*/) {
    return "";
}

const char* target_unwritable(const image_target* /*target*/) {
    return nullptr;
}

bool target_damaged(const image_target* /*target*/) {
    return false;
}

int close_image_target(image_target* /*target*/) {
    return 0;
}

void file_closed(image_target* /*target*/) {}
