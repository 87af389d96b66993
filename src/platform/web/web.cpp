// The platform layer for WebAssembly in a web page: a freestanding module
// whose file, console and exit services are functions of the page's
// script, which reads the files the user chose and collects what the
// program writes. The page puts the words the user typed into
// `kalstern_words` and calls kalstern_run. A read may pause the program
// while the page fetches the bytes (the module is rewritten for that after
// it is linked): the program sees an ordinary read that returns.
#include "platform/answer.h"
#include "platform/console_line.h"
#include "platform/freestanding/heap.h"
#include "platform/platform.h"

#include <cstring>
#include <new>

// The program's entry. In a freestanding build it is an ordinary function.
int main(int argc, char** argv);

struct game_file {
    int handle; // the page's number for the file; -1 for none
    file_pos position;
    byte_source* source; // where not nullptr: the bytes come from here
    byte_sink* sink;     // and where not nullptr, bytes written go here
    file_pos size;       // of the bytes from a source, or -1
};

// What the page's script supplies.
#define KALSTERN_IMPORT(name) __attribute__((import_module("kalstern"), import_name(name)))
extern "C" {
// Copies up to `count` bytes of file `handle` from `position` into `into`;
// returns how many there were, or -1 when the browser could not read them.
KALSTERN_IMPORT("read")
long page_read(int handle, double position, unsigned char* into, long count);
// Takes `count` bytes to be written over the chosen file at `position`;
// 1 when accepted.
KALSTERN_IMPORT("write") int page_write(double position, const unsigned char* bytes, long count);
// The handle of the chosen file when `name` is its name, else -1.
KALSTERN_IMPORT("open") int page_open(const char* name, std::size_t length);
// Entry `index` of the walk over the folder the user chose: its kind (a
// walk_kind) and its path, NUL-ended, in `into`; -1 after the last.
KALSTERN_IMPORT("walk") int page_walk(int index, char* into, std::size_t capacity);
// The handle and size of a file the walk has listed, or -1.
KALSTERN_IMPORT("open_walked") int page_open_walked(const char* name, std::size_t length);
KALSTERN_IMPORT("size") double page_size(int handle);
// Appends text to standard output (0) or standard error (1).
KALSTERN_IMPORT("console") void page_console(int stream, const char* text, std::size_t length);
// What the run on one file found (see patch/outcome.h), which the page words;
// `name` is a packer's, `length` 0 where there is none.
KALSTERN_IMPORT("answer")
void page_answer(int kind, unsigned flags, double position, unsigned value, const char* name,
                 std::size_t length);
// Ends the run with `status`; does not return.
KALSTERN_IMPORT("exit") void page_exit(int status);
}

// The walk over the chosen folder, which the page lists in the program's
// order.
struct tree_walk {
    int next;
    char path[4096];
};

namespace {

// Room for the files a run holds open at once: the game file, or the
// survey's file being read, the member of it being unpacked, an archive
// in that member held unpacked, and the member of that being unpacked.
constexpr int most_open_files = 4;
constexpr game_file no_file = {-1, 0, nullptr, nullptr, -1};
game_file open_files[most_open_files] = {no_file, no_file, no_file, no_file};

tree_walk the_walk;

// The words after the program's name, each ended by a NUL.
constexpr std::size_t words_capacity = 8192;
constexpr int most_words = 64;
char program_name[] = "KALSTERN";
char* arguments[most_words + 2];

// Where a paused run keeps its place: the page hands the address to the
// rewritten module, which saves its call stack there.
constexpr std::size_t pause_capacity = 16384;
alignas(8) unsigned char pause_room[pause_capacity];

// Memory for what a run takes while it runs (the survey's records, the
// readers of ZIP archives' members with their inflaters, an archive in a
// member held unpacked): a fixed heap, layer_heap below.
constexpr std::size_t heap_room = 1048576;
alignas(heap_alignment) unsigned char heap_bytes[heap_room];

game_file* free_slot() {
    for (int slot = 0; slot < most_open_files; ++slot) {
        if (open_files[slot].handle < 0 && open_files[slot].source == nullptr) {
            return &open_files[slot];
        }
    }
    return nullptr;
}

game_file* adopt_handle(int handle) {
    game_file* file = handle < 0 ? nullptr : free_slot();
    if (file != nullptr) {
        *file = {handle, 0, nullptr, nullptr, -1};
    }
    return file;
}

} // namespace

fixed_heap layer_heap{heap_bytes, heap_room, false};

extern "C" {

char kalstern_words[words_capacity];

// Where the page puts the words, and how much room there is.
__attribute__((export_name("kalstern_words"))) char* kalstern_words_address() {
    return kalstern_words;
}

__attribute__((export_name("kalstern_words_capacity"))) std::size_t kalstern_words_capacity() {
    return words_capacity;
}

// Where a paused run keeps its place, and how much room there is.
__attribute__((export_name("kalstern_pause_room"))) unsigned char* kalstern_pause_room() {
    return pause_room;
}

__attribute__((export_name("kalstern_pause_capacity"))) std::size_t kalstern_pause_capacity() {
    return pause_capacity;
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
    for (int slot = 0; slot < most_open_files; ++slot) {
        open_files[slot] = no_file;
    }
    return main(argc, arguments);
}
}

void start_program(int* /*argc*/, char*** /*argv*/) {}

bool backslash_separates_folders() {
    return false;
}

bool name_exists(const char* name) {
    return page_open(name, std::strlen(name)) >= 0;
}

bool name_is_folder(const char* /*name*/) {
    return false;
}

unopened_reason why_unopened(const char* /*name*/, file_access /*wanted*/) {
    return reason_unknown;
}

bool name_in_other_case(const char* /*name*/, char* /*other*/, std::size_t /*room*/) {
    return false;
}

bool named_file_is_empty(const char* /*name*/) {
    return false;
}

bool stream_is_named_file(console_stream /*stream*/, const char* /*name*/) {
    // The page keeps what the program prints apart from the file.
    return false;
}

game_file* open_game_file(const char* name, file_access /*access*/, open_failure* why) {
    *why = open_failed;
    return adopt_handle(page_open(name, std::strlen(name)));
}

bool game_file_identity(game_file* /*file*/, file_identity* /*identity*/) {
    return false;
}

long read_placed(game_file* file, file_pos position, unsigned char* into, long count) {
    return read_at(file, position, into, count);
}

// Told when the file is opened, where it is told at all.
bool game_file_in_use(game_file* /*file*/) {
    return false;
}

bool game_file_takes_output(game_file* /*file*/) {
    return false;
}

file_pos game_file_size(game_file* file) {
    return file->source != nullptr ? file->size : static_cast<file_pos>(page_size(file->handle));
}

game_file* open_byte_source(byte_source* source) {
    game_file* file = free_slot();
    if (file != nullptr) {
        *file = {-1, 0, source, nullptr, -1};
    }
    return file;
}

game_file* open_writable_source(byte_source* source, byte_sink* sink, file_pos size) {
    game_file* file = open_byte_source(source);
    if (file != nullptr) {
        file->sink = sink;
        file->size = size;
    }
    return file;
}

bool game_file_writable(const char* /*name*/, game_file* /*file*/) {
    // A patch makes a new file for the user to download.
    return true;
}

tree_walk* start_walk(const char* path) {
    // The page walks the one folder the user chose.
    if (page_walk(0, the_walk.path, sizeof the_walk.path) < 0 ||
        std::strcmp(the_walk.path, path) != 0) {
        return nullptr;
    }
    the_walk.next = 0;
    return &the_walk;
}

bool next_in_walk(tree_walk* walk, walk_entry* entry) {
    const int kind = page_walk(walk->next, walk->path, sizeof walk->path);
    if (kind < 0) {
        return false;
    }
    ++walk->next;
    walk->path[sizeof walk->path - 1] = '\0';
    entry->kind = static_cast<walk_kind>(kind);
    entry->path = walk->path;
    return true;
}

void end_walk(tree_walk* /*walk*/) {}

game_file* open_walked_file(const walk_entry& entry, file_pos* size, open_failure* why) {
    const char* name = entry.path;
    *why = open_failed;
    game_file* file = adopt_handle(page_open_walked(name, std::strlen(name)));
    if (file != nullptr) {
        *size = static_cast<file_pos>(page_size(file->handle));
    }
    return file;
}

bool seek_game_file(game_file* file, file_pos position) {
    if (position < 0) {
        return false;
    }
    file->position = position;
    return true;
}

// Every file's bytes are read through the page.
const unsigned char* held_file_bytes(game_file* /*file*/, file_pos* size) {
    *size = 0;
    return nullptr;
}

long read_game_file(game_file* file, unsigned char* into, long count) {
    if (file->source != nullptr) {
        const long got = file->source->read(file->source, file->position, into, count);
        file->position += got > 0 ? got : 0;
        return got;
    }
    const long got = page_read(file->handle, static_cast<double>(file->position), into, count);
    if (got < 0) {
        return -1;
    }
    file->position += got;
    return got;
}

bool write_game_file_at(game_file* file, file_pos position, const unsigned char* bytes,
                        long count) {
    if (file->source != nullptr) {
        return file->sink != nullptr && file->sink->write(file->sink, position, bytes, count);
    }
    return position >= 0 && page_write(static_cast<double>(position), bytes, count) == 1;
}

bool flush_game_file(game_file* /*file*/) {
    return true;
}

copy_result copy_game_file(game_file* /*file*/, const char* /*name*/) {
    // The page never changes the original: it needs no copy.
    return copy_failed;
}

copy_result can_copy_to(const char* /*name*/) {
    return copy_failed;
}

bool sync_game_file(game_file* /*file*/) {
    // The page makes a new file for the user to download.
    return true;
}

int close_game_file(game_file* file) {
    *file = {-1, 0, nullptr, nullptr, -1};
    return 0;
}

void write_console(console_stream stream, const char* text, std::size_t length) {
    note_console_text(stream, text, length);
    page_console(stream == standard_error ? 1 : 0, text, length);
}

void hand_over_answer(int kind, unsigned flags, file_pos position, std::uint32_t value,
                      const char* name) {
    const char* named = name != nullptr ? name : "";
    page_answer(kind, flags, static_cast<double>(position), value, named, std::strlen(named));
}

bool output_shows_each_line() {
    return false; // the page gathers what the run writes
}

bool console_shows_progress() {
    return false;
}

void write_utf8_to_files() {
    // The program's text goes out as it is.
}

void errors_to_output() {
    // The page shows both streams.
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
