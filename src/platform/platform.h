// The platform layer: everything the program needs from the system it runs
// on. One implementation per platform; the rest of the program is the same
// everywhere.
#ifndef KALSTERN_PLATFORM_PLATFORM_H
#define KALSTERN_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

// A byte offset from the start of a file, or a byte count.
using file_pos = std::int64_t;

// The one game file a run works on, opened for reading and writing.
struct game_file;

enum console_stream { standard_output, standard_error };

// How many bytes the engine reads from the game file in one go. A platform's
// build may set its own, to fit its memory.
#ifndef KALSTERN_READ_BLOCK_SIZE
#define KALSTERN_READ_BLOCK_SIZE 262144
#endif
constexpr long read_block_size = KALSTERN_READ_BLOCK_SIZE;

// Room for a file's name made from another's, with its 0: MS-DOS's names
// are short, and its stack is small.
#ifndef KALSTERN_NAME_ROOM
#define KALSTERN_NAME_ROOM 4100
#endif
constexpr int made_name_room = KALSTERN_NAME_ROOM;

enum file_access { read_write, read_only };

// Sets up the console streams and, where the platform needs it, turns the
// command line into arguments the rest of the program can use. A standard
// stream that is closed is first opened on the null device, so that the
// game file can never take its place and receive the program's messages.
void start_program(int* argc, char*** argv);

// Whether a backslash separates folders in a path, as on MS-DOS and
// Windows, rather than being a character of a name.
bool backslash_separates_folders();

// Whether `name` names anything at all: a file, a folder, a device.
bool name_exists(const char* name);

// Whether the console stream writes into the regular file that `name`
// names (the shell redirected it there), so that the program's messages
// would land in the file it works on. Opens nothing for writing.
bool stream_is_named_file(console_stream stream, const char* name);

// Whether `name` names a folder.
bool name_is_folder(const char* name);

// Whether `name` names a regular file that holds nothing (as one does
// that the shell emptied for a redirection into it).
bool named_file_is_empty(const char* name);

// Why open_game_file gave no file: it failed, another holds it, or (for a
// walked file) it is no longer what the walk saw there.
enum open_failure { open_failed, in_use, replaced };

// Opens an existing regular file in binary mode, for reading and writing or
// for reading only, without creating or truncating it, and takes a lock on
// it until it is closed: exclusive for reading and writing, shared for
// reading only, where the system and the file's system have locks. Anything
// else (a missing file, a directory, a device, a FIFO, a socket) yields
// nullptr, and is not opened at all where the system can tell beforehand; a
// file that another run holds locked yields nullptr at once, with `*why`
// set to in_use.
game_file* open_game_file(const char* name, file_access access, open_failure* why);

// Whether standard output or standard error writes into this open file.
bool game_file_takes_output(game_file* file);

// How many bytes the open game file holds now; -1 where that cannot be
// told (bytes from a source).
file_pos game_file_size(game_file* file);

// Whether this user could open the file, opened for reading only, for
// writing too: its permissions or attributes allow it and its file system
// is not mounted read-only.
bool game_file_writable(const char* name, game_file* file);

// A walk over what a path names, for a survey: a file, or a folder and
// everything under it, folder by folder, the entries of each in byte order
// of their names. Symbolic links to folders met on the way are not
// followed. On MS-DOS and Windows, a path with * or ? in its last part walks
// what that matches.
struct tree_walk;

enum walk_kind {
    walk_file,       // a regular file, or a symbolic link to one
    walk_folder,     // a folder, entered: what it holds follows
    walk_skipped,    // a device, FIFO or socket, or a link to a folder or to nothing
    walk_missing,    // the path given names nothing
    walk_unreadable, // a folder that cannot be read
    walk_too_long,   // a path longer than the system's paths may be
    walk_no_memory,  // no memory to read a folder: the walk cannot go on
};

struct walk_entry {
    walk_kind kind;
    const char* path;      // the path given joined with the folders walked
    bool link;             // a symbolic link, to be followed to its file
    const tree_walk* walk; // the walk that found it, where the platform needs it
};

// Starts a walk (one at a time); nullptr where the platform has none.
tree_walk* start_walk(const char* path);

// The walk's next entry; false after the last.
bool next_in_walk(tree_walk* walk, walk_entry* entry);

void end_walk(tree_walk* walk);

// Opens a file that a walk has just found, for reading only and with the
// shared lock a check takes, and tells its size: as open_game_file does,
// in as few calls to the system as it can. Only a link the walk saw as one
// is followed, and anything but a regular file is refused unread; reads
// end at the size it had when opened.
game_file* open_walked_file(const walk_entry& entry, file_pos* size, open_failure* why);

// Bytes that are no file of the system's, read as a game file is: a member
// of an archive, unpacked as it is read.
struct byte_source {
    // Reads up to `count` bytes from `position` on; how many arrived (fewer
    // at the end), or -1 when they cannot be had.
    long (*read)(byte_source* source, file_pos position, unsigned char* into, long count);
};

// A game file, for reading only, whose bytes come from `source`; nullptr
// where there is no memory for one. Closing it leaves `source` as it is.
game_file* open_byte_source(byte_source* source);

// How a copy of the game file came out.
enum copy_result { copied, copy_name_taken, copy_failed };

// Copies the whole open game file to a new file `name` beside it and puts
// the copy on the disk; never replaces a file of that name. The copy is
// made under another name (or none), and given `name` only once it is
// whole: where it fails part way, or the run is interrupted, what was
// copied is removed. Leaves the game file's position anywhere: the engine
// seeks before every read and write.
copy_result copy_game_file(game_file* file, const char* name);

// Whether a copy named `name` could be made: copy_name_taken where the
// name is taken, copy_failed where its folder cannot be written.
copy_result can_copy_to(const char* name);

// Moves to `position` from the start of the file; false when it cannot.
bool seek_game_file(game_file* file, file_pos position);

// Reads up to `count` bytes from the current position; returns how many
// arrived (fewer at the end of the file), or -1 when the read failed.
long read_game_file(game_file* file, unsigned char* into, long count);

// Whether read_game_file_at works on this platform: reads at a position
// that several threads may make at once, beside the file's own reads.
bool reads_at_positions();

// Reads up to `count` bytes at `position`, without moving the file's
// position; how many arrived (fewer at the end), or -1 when the read failed.
long read_game_file_at(game_file* file, file_pos position, unsigned char* into, long count);

// Writes `count` bytes at the current position as one item; true when the
// whole item was accepted.
bool write_game_file(game_file* file, const unsigned char* bytes, long count);

// Hands whatever is buffered to the file; true on success.
bool flush_game_file(game_file* file);

// Asks the system to put what has been written on the disk itself, so that
// it survives a power cut or a card pulled out; true on success.
bool sync_game_file(game_file* file);

// Writes what is still buffered and closes; 0 on success, -1 on failure.
int close_game_file(game_file* file);

// Writes text to a console stream, line breaks as the platform writes them.
void write_console(console_stream stream, const char* text, std::size_t length);

// Threads, for a survey's workers, where the platform has them: elsewhere
// start_thread and make_semaphore give nullptr and processor_count 1.
struct worker_thread;
struct semaphore;

// How many threads the processors run at once.
int processor_count();

// Starts `run(argument)` on a thread of its own; nullptr where it cannot.
worker_thread* start_thread(void (*run)(void* argument), void* argument);

// Waits for the thread's end, and frees it.
void join_thread(worker_thread* thread);

// A count that a thread waits on while it is 0; nullptr where it cannot be
// made.
semaphore* make_semaphore(unsigned initial);
void wait_semaphore(semaphore* s);
void post_semaphore(semaphore* s);
void free_semaphore(semaphore* s);

// Console text that a thread writes while it keeps it, to be written to
// the console later, in the order it was written.
struct kept_text;

// Empty kept text; nullptr where there is no memory or no threads.
kept_text* new_kept_text();

// From now on the calling thread's console text goes into `into` (nullptr:
// to the console again).
void keep_console(kept_text* into);

// Writes the kept text to the console, and frees it; false, and nothing
// written, where some of it could not be kept for want of memory.
bool write_kept(kept_text* text);

// Frees the kept text unwritten.
void drop_kept(kept_text* text);

// A copy of a name, for another thread to use; nullptr where there is no
// memory. free_text frees it.
char* copy_text(const char* text);
void free_text(char* text);

// Ends the process with `status` after writing whatever is still buffered
// for standard output.
[[noreturn]] void end_process(int status);

#endif
