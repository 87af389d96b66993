// The platform's files: names, the game file, a copy of it.
#ifndef KALSTERN_PLATFORM_FILES_H
#define KALSTERN_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>

// A byte offset from the start of a file, or a byte count.
using file_pos = std::int64_t;

// The one game file a run works on, opened for reading and writing.
struct game_file;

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

// Whether a backslash separates folders in a path, as on MS-DOS and
// Windows, rather than being a character of a name.
bool backslash_separates_folders();

// Whether `name` names anything at all: a file, a folder, a device.
bool name_exists(const char* name);

// Whether `name` names a folder.
bool name_is_folder(const char* name);

// Whether `name` names a regular file that holds nothing (as one does
// that the shell emptied for a redirection into it).
bool named_file_is_empty(const char* name);

// Why a name could not be opened, told afterwards from what the system
// says of it: nothing of that name, this user may not open it so, or a
// folder or another thing that is no regular file; unknown where it cannot
// tell.
enum unopened_reason { reason_unknown, reason_missing, reason_denied, reason_folder, reason_other };
unopened_reason why_unopened(const char* name, file_access access);

// Where the system's names are exact and nothing is named `name`: the name
// of another entry of its folder that differs from it only in the case of
// its letters, into `other` (its last part, with its 0); false where there
// is none, or it does not fit.
bool name_in_other_case(const char* name, char* other, std::size_t room);

// Why open_game_file gave no file: it failed, another holds it, or (for a
// walked file) it is no longer what the walk saw there, or it was opened
// but the system could not tell of it (a read error).
enum open_failure { open_failed, in_use, replaced, unreadable_open };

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

// Whether another run holds the file locked against the shared lock a
// check takes: asked of a file a walk opened without a lock, once a patch
// is found to serve it. False where the open took the lock already (and
// would have failed), and where the system tells nothing of locks.
bool game_file_in_use(game_file* file);

// How many bytes the open game file holds now; -1 where that cannot be
// told (bytes from a source).
file_pos game_file_size(game_file* file);

// Which file an open game file is, as the system tells it: its device
// and its number there, the same through every name and link that reaches
// it.
struct file_identity {
    std::uint64_t device;
    std::uint64_t node;
};

// The file's identity, where the system told it when the file was opened
// by a walk; false for every other file.
bool game_file_identity(game_file* file, file_identity* identity);

// Whether this user could open the file, opened for reading only, for
// writing too: its permissions or attributes allow it and its file system
// is not mounted read-only.
bool game_file_writable(const char* name, game_file* file);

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

// Where bytes written to a game file made from a source go (a file inside
// a disk image: to the places in the image its bytes lie at), and how
// they are put on the disk.
struct byte_sink {
    bool (*write)(byte_sink* sink, file_pos position, const unsigned char* bytes, long count);
    bool (*sync)(byte_sink* sink);
};

// The same, of `size` bytes, for reading and writing: writes go to `sink`
// (nullptr: for reading only); nullptr where there is no memory for one,
// or the system has no such file (MS-DOS).
game_file* open_writable_source(byte_source* source, byte_sink* sink, file_pos size);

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

// The file's bytes where it is held whole in memory (a small file a survey
// read in one go when it opened it), `*size` of them, there until the file
// is closed; nullptr where its reads go to the system.
const unsigned char* held_file_bytes(game_file* file, file_pos* size);

// Whether read_game_file_at works on this platform: reads at a position
// that several threads may make at once, beside the file's own reads.
bool reads_at_positions();

// Reads up to `count` bytes at `position`, without moving the file's
// position; how many arrived (fewer at the end), or -1 when the read failed.
long read_game_file_at(game_file* file, file_pos position, unsigned char* into, long count);

// Writes `count` bytes at `position` as one item, at once: with one
// positioned write where the system has one, so that nothing but the
// write itself comes between the caller's last read and the write; true
// when the whole item was accepted. Leaves the file's position anywhere.
bool write_game_file_at(game_file* file, file_pos position, const unsigned char* bytes, long count);

// Hands whatever is buffered to the file; true on success.
bool flush_game_file(game_file* file);

// Asks the system to put what has been written on the disk itself, so that
// it survives a power cut or a card pulled out; true on success.
bool sync_game_file(game_file* file);

// Writes what is still buffered and closes; 0 on success, -1 on failure.
int close_game_file(game_file* file);

// Reads up to `count` bytes at `position`; -1 when the read fails, or the
// seek to a position in the file. A position before the file's start
// delivers nothing.
inline long read_at(game_file* file, file_pos position, unsigned char* into, long count) {
    if (position < 0) {
        return 0;
    }
    return seek_game_file(file, position) ? read_game_file(file, into, count) : -1;
}

// Reads as read_at does, for a reader that never reads on from where it
// read (an archive's members, a disk image's files): in one positioned
// read where the platform makes them, and the file's own position then
// stays where it was.
long read_placed(game_file* file, file_pos position, unsigned char* into, long count);

#endif
