// The platform layer for WebAssembly in a web page: a freestanding module
// whose file, console and exit services are functions of the page's
// script, which reads the file the user chose and collects what the
// program writes. The page puts the words the user typed into
// `kalstern_words` and calls kalstern_run.
#include "platform/platform.h"

#include <cstring>

// The program's entry. In a freestanding build it is an ordinary function.
int main(int argc, char** argv);

struct game_file {
    file_pos position;
};

// What the page's script supplies.
#define KALSTERN_IMPORT(name) __attribute__((import_module("kalstern"), import_name(name)))
extern "C" {
// Copies up to `count` bytes of the chosen file from `position` into
// `into`; returns how many there were.
KALSTERN_IMPORT("read") long page_read(double position, unsigned char* into, long count);
// Takes `count` bytes to be written over the chosen file at `position`;
// 1 when accepted.
KALSTERN_IMPORT("write") int page_write(double position, const unsigned char* bytes, long count);
// 1 when `name` is the chosen file's name and the file can be read.
KALSTERN_IMPORT("open") int page_open(const char* name, std::size_t length);
// Appends text to standard output (0) or standard error (1).
KALSTERN_IMPORT("console") void page_console(int stream, const char* text, std::size_t length);
// Ends the run with `status`; does not return.
KALSTERN_IMPORT("exit") void page_exit(int status);
}

namespace {

game_file the_file;

// The words after the program's name, each ended by a NUL.
constexpr std::size_t words_capacity = 8192;
constexpr int most_words = 64;
char program_name[] = "KALSTERN";
char* arguments[most_words + 2];

} // namespace

extern "C" {

char kalstern_words[words_capacity];

// Where the page puts the words, and how much room there is.
__attribute__((export_name("kalstern_words"))) char* kalstern_words_address() {
    return kalstern_words;
}

__attribute__((export_name("kalstern_words_capacity"))) std::size_t kalstern_words_capacity() {
    return words_capacity;
}

// Runs the program on the first `count` words of kalstern_words; returns
// its status, unless it ends through page_exit.
__attribute__((export_name("kalstern_run"))) int kalstern_run(int count) {
    kalstern_words[words_capacity - 1] = '\0';
    int argc = 0;
    arguments[argc++] = program_name;
    std::size_t at = 0;
    for (int i = 0; i < count && argc <= most_words && at < words_capacity; ++i) {
        arguments[argc++] = kalstern_words + at;
        while (at < words_capacity && kalstern_words[at] != '\0') {
            ++at;
        }
        ++at;
    }
    arguments[argc] = nullptr;
    return main(argc, arguments);
}
}

void start_program(int* /*argc*/, char*** /*argv*/) {}

bool name_exists(const char* name) {
    return page_open(name, std::strlen(name)) == 1;
}

bool stream_is_named_file(console_stream /*stream*/, const char* /*name*/) {
    // The page keeps what the program prints apart from the file.
    return false;
}

game_file* open_game_file(const char* name, file_access /*access*/, open_failure* why) {
    *why = open_failed;
    if (page_open(name, std::strlen(name)) != 1) {
        return nullptr;
    }
    the_file.position = 0;
    return &the_file;
}

bool game_file_writable(const char* /*name*/, game_file* /*file*/) {
    // A patch makes a new file for the user to download.
    return true;
}

bool seek_game_file(game_file* file, file_pos position) {
    if (position < 0) {
        return false;
    }
    file->position = position;
    return true;
}

long read_game_file(game_file* file, unsigned char* into, long count) {
    const long got = page_read(static_cast<double>(file->position), into, count);
    file->position += got;
    return got;
}

bool write_game_file(game_file* file, const unsigned char* bytes, long count) {
    if (page_write(static_cast<double>(file->position), bytes, count) != 1) {
        return false;
    }
    file->position += count;
    return true;
}

bool flush_game_file(game_file* /*file*/) {
    return true;
}

int close_game_file(game_file* /*file*/) {
    return 0;
}

void write_console(console_stream stream, const char* text, std::size_t length) {
    page_console(stream == standard_error ? 1 : 0, text, length);
}

void end_process(int status) {
    page_exit(status);
    __builtin_unreachable();
}

// What the compiler and the program expect of a C library, beside
// freestanding/cstring.cpp: memory.copy and memory.fill do the work.
extern "C" {

void* memset(void* to, int byte, size_t count) {
    return __builtin_memset(to, byte, count);
}

void* memcpy(void* to, const void* from, size_t count) {
    return __builtin_memcpy(to, from, count);
}

void* memmove(void* to, const void* from, size_t count) {
    return __builtin_memmove(to, from, count);
}
}
