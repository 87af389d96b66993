// Writes the archives the suites survey into a folder, for the page's
// suite to survey in the browsers and compare with the program:
//
//   kalstern_zip_fixtures FOLDER
#include "support/archive_fixtures.h"
#include "support/game_file.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kalstern_zip_fixtures FOLDER\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    write_file(folder + "/KINDS.ZIP", archive_of_every_kind());
    write_file(folder + "/LARGE.ZIP", archive_of_large_members());
    for (const bad_member& bad : bad_members()) {
        write_file(folder + "/BAD-" + bad.name + ".ZIP", archive_with_bad_member(bad.entry));
    }
    for (const damaged_archive& damaged : damaged_archives()) {
        write_file(folder + "/DAMAGED-" + damaged.name + ".ZIP", damaged.archive);
    }
    return 0;
}
