// A coverage-guided fuzz target for the whole program: arbitrary file
// contents and replacement arguments, run through the real front end and
// engine on an in-memory file, with the invariants that hold for every
// input checked after each run, and the outcome compared with the
// window-by-window model of the scan. Each input is also checked with --check,
// which must change nothing and print what the patch run printed up to its
// write, and undone with --undo, which must restore the input whenever the
// replacement leaves no other trace in the file.
//
// Input: a mode byte, then
//   mode & 0x80 clear: an argument length byte (0 to 14, 15 for no
//     argument), the argument, and the file's bytes as they are;
//   mode & 0x80 set: the same argument fields, a 16-bit file size, then
//     records of a 16-bit offset and a kind byte, each placing a vendor
//     (kind even) or a device (kind odd) identifier in a zero-filled file.
#include "hex_scan.h"
#include "platform/platform.h"
#include "support/messages.h"
#include "support/reference_model.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int kalstern_main(int argc, char** argv);

struct game_file {
    std::vector<unsigned char> bytes;
    file_pos position;
    bool open;
};

namespace {

game_file the_file;
std::string out;
std::string err;
std::jmp_buf ended;
const char* const file_name = "GAME.EXE";

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\nstdout: %s\nstderr: %s\n", what, out.c_str(),
                 err.c_str());
    std::abort();
}

int count_of(const std::string& text, const char* piece) {
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// Runs the program on `bytes` with `words` after its name, and returns its
// status; the file, out and err hold what it left.
int run(const std::vector<unsigned char>& bytes, std::vector<std::string> words) {
    the_file = game_file{bytes, 0, false};
    out.clear();
    err.clear();
    std::vector<char*> argv = {const_cast<char*>("KALSTERN")};
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    if (const int jumped = setjmp(ended); jumped != 0) {
        return jumped - 1;
    }
    return kalstern_main(static_cast<int>(argv.size()) - 1, argv.data());
}

std::size_t read16(const std::uint8_t* data) {
    return std::size_t{data[0]} << 8 | data[1];
}

} // namespace

void start_program(int*, char***) {}

bool name_exists(const char* name) {
    return std::strcmp(name, file_name) == 0;
}

bool backslash_separates_folders() {
    return false;
}

bool name_is_folder(const char*) {
    return false;
}

unopened_reason why_unopened(const char*, file_access) {
    return reason_unknown;
}

bool name_in_other_case(const char*, char*, std::size_t) {
    return false;
}

bool named_file_is_empty(const char*) {
    return false;
}

bool stream_is_named_file(console_stream, const char*) {
    return false;
}

game_file* open_game_file(const char* name, file_access /*access*/, open_failure* why) {
    *why = open_failed;
    if (std::strcmp(name, file_name) != 0) {
        return nullptr;
    }
    the_file.position = 0;
    the_file.open = true;
    return &the_file;
}

copy_result copy_game_file(game_file*, const char*) {
    return copy_failed;
}

copy_result can_copy_to(const char*) {
    return copy_failed;
}

bool sync_game_file(game_file*) {
    return true;
}

bool game_file_identity(game_file* /*file*/, file_identity* /*identity*/) {
    return false;
}

long read_placed(game_file* file, file_pos position, unsigned char* into, long count) {
    return read_at(file, position, into, count);
}

bool game_file_in_use(game_file* /*file*/) {
    return false;
}

bool game_file_takes_output(game_file*) {
    return false;
}

bool game_file_writable(const char*, game_file*) {
    return true;
}

bool seek_game_file(game_file* file, file_pos position) {
    if (!file->open) {
        violated("seek on a closed file");
    }
    if (position < 0) {
        return false;
    }
    file->position = position;
    return true;
}

file_pos game_file_size(game_file* file) {
    if (!file->open) {
        violated("size of a closed file");
    }
    return static_cast<file_pos>(file->bytes.size());
}

// Read as from the system, block by block, so that the blocks are fuzzed.
const unsigned char* held_file_bytes(game_file* /*file*/, file_pos* size) {
    *size = 0;
    return nullptr;
}

long read_game_file(game_file* file, unsigned char* into, long count) {
    const file_pos size = static_cast<file_pos>(file->bytes.size());
    long got = 0;
    while (got < count && file->position < size) {
        into[got++] = file->bytes[static_cast<std::size_t>(file->position++)];
    }
    return got;
}

bool write_game_file_at(game_file* file, file_pos position, const unsigned char* bytes,
                        long count) {
    for (long i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(position + i);
        if (at >= file->bytes.size()) {
            file->bytes.resize(at + 1);
        }
        file->bytes[at] = bytes[i];
    }
    return true;
}

bool flush_game_file(game_file*) {
    return true;
}

int close_game_file(game_file* file) {
    if (!file->open) {
        violated("closed twice");
    }
    file->open = false;
    return 0;
}

void end_line() {}

void write_utf8_to_files() {}

void errors_to_output() {}

bool output_shows_each_line() {
    return false;
}

bool console_shows_progress() {
    return false;
}

void show_progress(const char*) {}

void write_console(console_stream stream, const char* text, std::size_t length) {
    (stream == standard_error ? err : out).append(text, length);
}

void end_process(int status) {
    std::longjmp(ended, status + 1);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool structured = (data[0] & 0x80) != 0;
    const std::size_t argument_length = data[1] & 0x0F;
    std::size_t at = 2;
    std::string argument;
    const bool has_argument = argument_length != 15;
    if (has_argument) {
        const std::size_t n = argument_length < size - at ? argument_length : size - at;
        argument.assign(reinterpret_cast<const char*>(data + at), n);
        argument = argument.c_str(); // an argument ends at its first NUL
        at += n;
    }
    std::vector<unsigned char> original;
    if (!structured) {
        original.assign(data + at, data + size);
    } else if (size - at >= 2) {
        original.assign(read16(data + at) % 20000, 0);
        for (at += 2; at + 3 <= size; at += 3) {
            const std::size_t offset = read16(data + at);
            const unsigned char pattern[2][4] = {{0x63, 0x11, 0, 0}, {0x01, 0, 0, 0}};
            for (std::size_t i = 0; i < 4 && offset + i < original.size(); ++i) {
                original[offset + i] = pattern[data[at + 2] & 1][i];
            }
        }
    }

    std::vector<std::string> words = {file_name};
    if (has_argument) {
        words.push_back(argument);
    }
    const int status = run(original, words);

    // The same run as the model's, unless the argument is refused as an
    // option after the file name or as a second name (the one name that
    // exists here).
    const bool refused = has_argument && !is_hex_number(argument.c_str()) &&
                         (argument[0] == '-' || argument[0] == '/' || argument == file_name);
    std::string looks_patched;
    if (!refused) {
        std::uint32_t value = 0x2000;
        std::uint32_t number = 0;
        if (has_argument && scan_hex(argument.c_str(), &number)) {
            value = number & 0xFFFF;
        }
        const model_result expected = reference_run(original, value);
        looks_patched = expected.looks_patched;
        if (out != text::banner + expected.out || err != expected.err ||
            status != expected.status || the_file.bytes != expected.bytes) {
            violated("the run differs from the model's");
        }
    }

    // The file is closed on every path.
    if (the_file.open) {
        violated("file left open");
    }
    // At most four bytes change, and only where the program said it writes.
    const std::vector<unsigned char>& now = the_file.bytes;
    if (now.size() != original.size()) {
        violated("the file's length changed");
    }
    const char* going = "  Going to location +";
    const std::size_t going_at = out.find(going);
    long long written_at = -1;
    if (going_at != std::string::npos) {
        written_at = std::atoll(out.c_str() + going_at + std::strlen(going));
        if (count_of(out, going) != 1) {
            violated("more than one write announced");
        }
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        const long long pos = static_cast<long long>(i);
        if (now[i] != original[i] &&
            (written_at < 0 || pos < written_at || pos >= written_at + 4)) {
            violated("a byte changed outside the announced write");
        }
    }
    // Exactly one outcome, unless a fatal error ended the run.
    const int outcomes = count_of(out, "\nPatch failed..") +
                         count_of(out, "successfully written.") +
                         count_of(out, "\n*** UNKNOWN ERROR ***");
    const bool fatal = err.find("\nFATAL ERROR!  ") == 0;
    if (fatal ? (outcomes != 0 || status != 1) : (outcomes != 1 || status != 0 || !err.empty())) {
        violated("not exactly one outcome");
    }
    // Success is reported exactly when the four bytes hold the replacement.
    const std::size_t success_at = out.find("\nReplacement deviceID (0x");
    if (success_at != std::string::npos) {
        const unsigned long value = std::strtoul(out.c_str() + success_at + 25, nullptr, 16);
        if (written_at < 0 || written_at + 4 > static_cast<long long>(now.size())) {
            violated("success without a write");
        }
        for (int i = 0; i < 4; ++i) {
            if (now[static_cast<std::size_t>(written_at) + i] != ((value >> (8 * i)) & 0xFF)) {
                violated("success reported, but the bytes differ");
            }
        }
    } else if (!fatal && written_at >= 0 &&
               out.find("\n*** UNKNOWN ERROR ***") == std::string::npos) {
        violated("written, but neither success nor the second-vendor warning");
    }

    // A check of the same file changes nothing, and prints what the patch
    // run printed up to the write, then what a patch would do.
    const std::vector<unsigned char> patched = now;
    const std::string patch_out = out;
    const std::string patch_err = err;
    std::uint32_t value = 0;
    for (int i = 3; written_at >= 0 && i >= 0; --i) {
        value = value << 8 | patched[static_cast<std::size_t>(written_at) + i];
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(value));
    std::vector<std::string> options = {"--check"};
    options.insert(options.end(), words.begin(), words.end());
    const int check_status = run(original, options);
    if (the_file.bytes != original || the_file.open) {
        violated("a check changed the file or left it open");
    }
    // A replacement equal to the value it overwrites changes nothing.
    const bool changes_nothing = written_at >= 0 && value == 1;
    const bool would_patch = success_at != std::string::npos && !changes_nothing;
    std::string expected_check = text::as_check(patch_out, hex);
    expected_check = looks_patched.empty() ? text::with_near_end(expected_check)
                                           : expected_check + looks_patched;
    if (changes_nothing) {
        const std::size_t line = expected_check.rfind("\nCheck only: a patch would write 0x");
        const std::string position = std::to_string(written_at);
        expected_check = expected_check.substr(0, line) + "\nCheck only: 0x00000001 stands at +" +
                         position + " already: a patch changes nothing.";
    }
    // Where no vendor identifier shows, a check may name a packer whose
    // mark the file holds, in an EXE header.
    const std::string packed = "\nCheck only: packed with ";
    const std::size_t packed_at = out.rfind(packed);
    if (packed_at != std::string::npos && patch_out.find("vendorID") == std::string::npos &&
        original.size() >= 2 && (original[0] == 'M' || original[0] == 'Z')) {
        out.erase(packed_at);
    }
    if (check_status != (fatal ? 1 : (would_patch ? 0 : 2)) || err != patch_err ||
        out != expected_check) {
        violated("a check ended otherwise than the patch run");
    }

    // An undo with the same words restores the input, unless the value
    // written occurs elsewhere in the file or completed a vendor identifier.
    if (written_at >= 0 && !fatal) {
        options = {"--undo"};
        options.insert(options.end(), words.begin(), words.end());
        run(patched, options);
        if (undo_restores(original, patched, value) && the_file.bytes != original) {
            violated("an undo did not restore the file");
        }
    }
    return 0;
}

// The fuzzed runs read the one file of the system's.
game_file* open_byte_source(byte_source* /*source*/) {
    return nullptr;
}

// No file inside a disk image is written here.
game_file* open_writable_source(byte_source* /*source*/, byte_sink* /*sink*/, file_pos /*size*/) {
    return nullptr;
}
