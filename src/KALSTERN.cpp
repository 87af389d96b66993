// KALSTERN: rewrites the device identifier that an MS-DOS game executable
// keeps in front of its vendor identifier.
#include "hex_scan.h"
#include "patch/identifier.h"
#include "patch/patch_file.h"
#include "patch/say.h"
#include "platform/platform.h"

namespace {

// is_period looks no further than this into a name.
constexpr int period_search_limit = 1000;
// The replacement identifier is limited to 16 bits.
constexpr identifier argument_mask = 0x0000FFFFu;
constexpr int status_fatal = 1;
constexpr int status_close_failed = 255;

void help_message() {
    say(standard_output, "\n\nUsage : KALSTERN.EXE [source file]");
    say(standard_output, "\n\n\t[source file] -- MSDOS game-binary (EXE) to patch ");
    say(standard_output, "\n\n\t*** MAKE A BACKUP OF THE EXE BEFORE PROCEEDING!!! ***\n");
    say(standard_output, "\n\n\t\tKALSTERN.EXE patches MSDOS Pallidor-Ready (Quorbel)");
    say(standard_output, "\n\t\texe's so the Pallidor Tarvex chips can run them natively");
    say(standard_output, "\n\t\tunder MSDOS, without the overhead of Win95's MS-DOS box.");
    say(standard_output, "\n\t\tOn the command-line, type the name of the game's EXE.");
    say(standard_output, "\n\n\t(refer to KALSTERN.TXT for a list of compatible games.)");
}

int is_period(const char* name) {
    for (int i = 0; i < period_search_limit && name[i] != '\0'; ++i) {
        if (name[i] == '.') {
            return 1;
        }
    }
    return 0;
}

// The replacement identifier from the second argument: the lower 16 bits of
// the number it holds, or `value` unchanged when it holds no digit.
identifier read_replacement(const char* argument, identifier value) {
    std::uint32_t number = 0;
    if (scan_hex(argument, &number)) {
        return number & argument_mask;
    }
    return value;
}

// A second argument that names a file or a folder, and is not simply a
// number, is a second name (the shell expands GAME*.EXE to several): it
// must not be read as the replacement.
void refuse_second_name(const char* argument) {
    if (is_hex_number(argument) || !name_exists(argument)) {
        return;
    }
    say(standard_error, "\nFATAL ERROR!  ");
    say(standard_error, argument);
    say(standard_error, " is a file, not a replacement: one file is patched at a time, and the "
                        "replacement must be a hexadecimal number!");
    end_process(status_fatal);
}

} // namespace

int main(int argc, char** argv) {
    start_program(&argc, &argv);
    say(standard_output, "\nKALSTERN.EXE msdos-lumarc patcher V1.0 (12/23/97)");
    if (argc < 2) {
        help_message();
        return 0;
    }

    const char* name = argv[1];
    identifier value = replacement;
    if (argc > 2) {
        refuse_second_name(argv[2]);
        value = read_replacement(argv[2], value);
    }

    game_file* file = open_game_file(name, read_write);
    if (file == nullptr) {
        say(standard_error, "\nFATAL ERROR!  Could not open ");
        say(standard_error, name);
        say(standard_error, "!");
        if (is_period(name) == 0) {
            say(standard_error, "\n(did you enter the COMPLETE (");
            say(standard_error, name);
            say(standard_error, ".EXE) name?");
        }
        end_process(status_fatal);
    }

    patch_file(file, value);
    return close_game_file(file) == 0 ? 0 : status_close_failed;
}
