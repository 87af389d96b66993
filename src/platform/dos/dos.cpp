// The platform layer for MS-DOS: a real-mode program with its code in one
// segment and its data and stack in another of 64 KiB (kalstern.ld), built
// freestanding and talking to DOS through INT 21h; the compiled code reads
// its data through DS and SS, which are the same, and never through CS.
// It needs a 386 or better, for the 32-bit registers the compiler uses.
#include "platform/console_line.h"
#include "platform/dos/dos_inflater.h"
#include "platform/dos/dos_probe.h"
#include "platform/dos/dos_system.h"
#include "platform/freestanding/heap.h"
#include "platform/platform.h"

#include <cstring>
#include <new>

// The program's entry. In a freestanding build it is an ordinary function.
int main(int argc, char** argv);

// A file of DOS's, or bytes from a source (an archive's member), read at
// `position`.
struct game_file {
    unsigned short handle;
    bool open;
    byte_source* source;
    file_pos position;
};

extern "C" [[noreturn]] void dos_start();

// DOS starts the program here: CS is the code segment, SS the data segment
// and SP at its top (the header in kalstern.ld says so), DS and ES the
// program segment prefix. .bss is zeroed, the command tail copied out of
// the prefix (whose second half is also where DOS puts a search's results
// until told otherwise), DS and ES set to the data segment, and the free
// room below the stack painted, for the stack guard below. The upper
// halves of ESP and EBP must be clear before the compiled code uses them
// as 32-bit addresses.
asm(R"(
    .section .text.start,"ax",@progbits
    .globl _start
_start:
    cld
    movw %ss, %ax
    movw %ax, %es
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw $0x80, %si
    movw $dos_command_tail, %di
    movw $128, %cx
    rep movsb
    movw %es, %ax
    movw %ax, %ds
    movw $__bss_end, %di
    movw %sp, %cx
    subw $16, %cx
    subw %di, %cx
    movb $0xA5, %al
    rep stosb
    movzwl %sp, %esp
    xorl %ebp, %ebp
    calll dos_start
    .text
)");

// The command tail, as the program segment prefix held it at 80h: its
// length, then the text the user typed after the program's name.
extern "C" {
unsigned char dos_command_tail[128];
}

namespace {

constexpr unsigned short open_read_write = 0x3D02;
constexpr unsigned short open_read_only = 0x3D00;
// Others may read the file while it is open, but not write it (where SHARE
// is loaded; without it DOS ignores the sharing mode).
constexpr unsigned short deny_write = 0x0020;
constexpr unsigned short read_only_attribute = 0x0001;
constexpr unsigned short close_handle = 0x3E00;
constexpr unsigned short read_handle = 0x3F00;
constexpr unsigned short write_handle = 0x4000;
constexpr unsigned short seek_from_start = 0x4200;
constexpr unsigned short seek_from_here = 0x4201;
constexpr unsigned short seek_from_end = 0x4202;
constexpr unsigned short device_information = 0x4400;
constexpr unsigned short file_date_and_time = 0x5700;
constexpr unsigned short get_extended_error = 0x5900;
constexpr unsigned short commit_handle = 0x6800;
constexpr unsigned short create_new_file = 0x5B00;
constexpr unsigned short delete_file = 0x4100;
constexpr unsigned short terminate_with_status = 0x4C00;
constexpr unsigned short is_device = 0x0080;
constexpr unsigned short drive_bits = 0x003F;
constexpr unsigned short sharing_violation = 0x20;
constexpr unsigned short lock_violation = 0x21;

constexpr unsigned short output_handle = 1;
constexpr unsigned short error_handle = 2;
// Handles 0 to 4 are the standard ones: input, output, error, AUX, PRN.
constexpr unsigned short first_free_handle = 5;
constexpr long largest_transfer = 0x7FF0;

bool handle_is_device(unsigned short handle) {
    registers r{device_information, handle, 0, 0};
    return call_dos(&r) && (r.dx & is_device) != 0;
}

// Why the last call failed, in DOS's extended error codes. The call
// changes registers that the compiled code keeps values in, so they are
// saved around it.
unsigned short extended_error() {
    unsigned short ax = get_extended_error;
    unsigned short bx = 0;
    asm volatile("pushw %%ds\n\tpushw %%es\n\tpushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\t"
                 "int $0x21\n\t"
                 "popl %%edi\n\tpopl %%esi\n\tpopl %%ebp\n\tpopw %%es\n\tpopw %%ds"
                 : "+a"(ax), "+b"(bx)
                 :
                 : "cx", "dx", "memory", "cc");
    return ax;
}

// What DOS tells of an open file: its drive, date, time and size. Two
// handles on the same file agree in all of them.
struct file_facts {
    unsigned short drive;
    unsigned short time;
    unsigned short date;
    std::uint32_t size;
};

// The facts of a handle on a file; false for a device, or when DOS cannot
// say. The handle's position is left where it was.
bool facts_of(unsigned short handle, file_facts* facts) {
    registers info{device_information, handle, 0, 0};
    registers stamp{file_date_and_time, handle, 0, 0};
    registers here{seek_from_here, handle, 0, 0};
    if (!call_dos(&info) || (info.dx & is_device) != 0 || !call_dos(&stamp) || !call_dos(&here)) {
        return false;
    }
    registers end{seek_from_end, handle, 0, 0};
    const bool sized = call_dos(&end);
    registers back{seek_from_start, handle, here.dx, here.ax};
    call_dos(&back);
    facts->drive = info.dx & drive_bits;
    facts->time = stamp.cx;
    facts->date = stamp.dx;
    facts->size = static_cast<std::uint32_t>(end.dx) << 16 | end.ax;
    return sized;
}

// Whether two handles look open on the same file: the same drive, date,
// time and size, and not empty (see stream_is_named_file).
// The drive a path lies on once SUBST and JOIN are undone, as DOS's
// TRUENAME call (60h) resolves it: 'A' for A:, and so on; 0 when DOS
// cannot tell.
char true_drive(const char* path) {
    char resolved[128];
    resolved[0] = resolved[1] = 0; // where DOS fills in nothing
    unsigned short ax = 0x6000;
    unsigned short carry = 0;
    asm volatile("int $0x21\n\tsbbw %w1, %w1"
                 : "+a"(ax), "=r"(carry)
                 : "S"(offset_of(path)), "D"(offset_of(resolved))
                 : "memory", "cc");
    return carry == 0 && resolved[1] == ':' ? resolved[0] : '\0';
}

// Whether drives `a` and `b` (0 for A:) are one drive under two letters.
bool same_true_drive(unsigned short a, unsigned short b) {
    char first[] = "A:\\";
    char second[] = "A:\\";
    first[0] = static_cast<char>('A' + a);
    second[0] = static_cast<char>('A' + b);
    const char drive = true_drive(first);
    return drive != 0 && drive == true_drive(second);
}

bool same_facts(unsigned short handle, unsigned short written) {
    file_facts named{};
    file_facts other{};
    return facts_of(handle, &named) && facts_of(written, &other) &&
           (named.drive == other.drive || same_true_drive(named.drive, other.drive)) &&
           named.time == other.time && named.date == other.date && named.size == other.size &&
           named.size != 0;
}

// Reads or writes up to `count` bytes; returns how many were moved, or -1
// when the system reports an error.
long transfer(unsigned short function, unsigned short handle, unsigned char* bytes, long count) {
    long done = 0;
    while (done < count) {
        const long piece = count - done < largest_transfer ? count - done : largest_transfer;
        registers r{function, handle, static_cast<unsigned short>(piece), offset_of(bytes + done)};
        if (!call_dos(&r)) {
            return -1;
        }
        done += r.ax;
        if (r.ax < piece) {
            break;
        }
    }
    return done;
}

// Standard output: unbuffered on a device such as the console, buffered
// when redirected to a file.
unsigned char output_buffer[512];
unsigned output_length;
bool output_buffered;

void flush_output() {
    transfer(write_handle, output_handle, output_buffer, static_cast<long>(output_length));
    output_length = 0;
}

const unsigned char* const command_tail_length = dos_command_tail;
const char* const command_tail = reinterpret_cast<const char*>(dos_command_tail + 1);
constexpr int most_arguments = 64;
char argument_text[130];
char* arguments[most_arguments + 2];
char program_name[] = "KALSTERN.EXE";

// Splits the command tail at blanks and tabs; double quotes group.
int split_command_tail() {
    int count = 0;
    arguments[count++] = program_name;
    const unsigned length = *command_tail_length;
    unsigned out = 0;
    bool in_word = false;
    bool quoted = false;
    for (unsigned i = 0; i < length && i < 127; ++i) {
        const char c = command_tail[i];
        if (c == '\r') {
            break;
        }
        if (c == '"') {
            quoted = !quoted;
            if (!in_word && count <= most_arguments) {
                arguments[count++] = argument_text + out;
                in_word = true;
            }
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) {
                argument_text[out++] = '\0';
                in_word = false;
            }
            continue;
        }
        if (!in_word) {
            if (count > most_arguments) {
                break;
            }
            arguments[count++] = argument_text + out;
            in_word = true;
        }
        argument_text[out++] = c;
    }
    argument_text[out] = '\0';
    arguments[count] = nullptr;
    return count;
}

// The files open at once: the game file, or a survey's file being read
// and the archive's member in it.
constexpr int most_open_files = 2;
game_file open_files[most_open_files];

game_file* free_slot() {
    for (int slot = 0; slot < most_open_files; ++slot) {
        if (!open_files[slot].open) {
            return &open_files[slot];
        }
    }
    return nullptr;
}

char null_device[] = "NUL";

// DOS hands out the lowest free handle, so a standard handle that the
// parent closed is filled with NUL before the game file is opened.
void fill_closed_standard_handles() {
    for (unsigned short handle = 0; handle < first_free_handle; ++handle) {
        registers r{device_information, handle, 0, 0};
        if (call_dos(&r)) {
            continue;
        }
        registers o{open_read_write, 0, 0, offset_of(null_device)};
        call_dos(&o);
    }
}

} // namespace

// The free room between .bss and the stack, painted at the start: a stack
// grown down into .bss would have overwritten the program's own data. The
// lowest bytes found changed at the end tell how deep the stack went; where
// it came within a few bytes of .bss, the run ends with status 255, so that
// no test can pass on a stack that is too small.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name
extern "C" unsigned char __bss_end[];
constexpr unsigned stack_guard_bytes = 64;
constexpr unsigned char stack_guard_paint = 0xA5;
constexpr const char* stack_overrun = "\r\nFATAL ERROR!  The stack ran into the program's data!";

// What .init_array holds: the initializers of objects that need code to
// be made, run before main.
using initializer = void (*)();
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name
extern "C" initializer __init_array_start[];
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name
extern "C" initializer __init_array_end[];

extern "C" void dos_start() {
    for (initializer* next = __init_array_start; next != __init_array_end; ++next) {
        (*next)();
    }
    const int count = split_command_tail();
    const int status = main(count, arguments);
    unsigned never_used = 0;
    while (__bss_end[never_used] == stack_guard_paint) {
        ++never_used;
    }
    probe_stacks(never_used, inflater_stack_never_used());
    if (never_used < stack_guard_bytes) {
        flush_output();
        transfer(write_handle, error_handle,
                 reinterpret_cast<unsigned char*>(const_cast<char*>(stack_overrun)),
                 static_cast<long>(std::strlen(stack_overrun)));
        end_process(255);
    }
    end_process(status);
}

void start_program(int* /*argc*/, char*** /*argv*/) {
    fill_closed_standard_handles();
    output_buffered = !handle_is_device(output_handle);
}

bool name_is_folder(const char* name) {
    registers r{get_attributes, 0, 0, offset_of(name)};
    return call_dos(&r) && (r.cx & folder_attribute) != 0;
}

unopened_reason why_unopened(const char* name, file_access /*wanted*/) {
    registers r{get_attributes, 0, 0, offset_of(name)};
    if (!call_dos(&r)) {
        return reason_missing;
    }
    return (r.cx & folder_attribute) != 0 ? reason_folder : reason_unknown;
}

bool name_in_other_case(const char* /*name*/, char* /*other*/, std::size_t /*room*/) {
    return false; // names are found whatever their case
}

bool named_file_is_empty(const char* /*name*/) {
    // An empty file is never taken for a console stream (see below).
    return false;
}

bool backslash_separates_folders() {
    return true;
}

bool name_exists(const char* name) {
    registers r{get_attributes, 0, 0, offset_of(name)};
    return call_dos(&r);
}

// DOS cannot tell which file a handle is open on, so a console stream is
// taken for the named file when both are files on the same drive (one
// drive under two letters, by SUBST or JOIN, too) with the same date, time
// and size: two copies alike in all of these are refused too, which is
// safe. An empty file is never taken for it: a new output
// file is empty as well, and made in the same two seconds it would match.
bool stream_is_named_file(console_stream stream, const char* name) {
    registers r{open_read_only, 0, 0, offset_of(name)};
    if (!call_dos(&r)) {
        return false;
    }
    const bool same = same_facts(r.ax, stream == standard_error ? error_handle : output_handle);
    registers c{close_handle, r.ax, 0, 0};
    call_dos(&c);
    return same;
}

game_file* open_game_file(const char* name, file_access access, open_failure* why) {
    *why = open_failed;
    registers r{static_cast<unsigned short>(
                    (access == read_only ? open_read_only : open_read_write) | deny_write),
                0, 0, offset_of(name)};
    if (!call_dos(&r)) {
        const unsigned short error = extended_error();
        if (error == sharing_violation || error == lock_violation) {
            *why = in_use;
        }
        return nullptr;
    }
    // A device name (NUL, CON, PRN ...) opens too: refuse it unread; and
    // never share a number with a standard handle.
    if (r.ax < first_free_handle || handle_is_device(r.ax)) {
        registers c{close_handle, r.ax, 0, 0};
        call_dos(&c);
        return nullptr;
    }
    if (game_file* slot = free_slot()) {
        *slot = {r.ax, true, nullptr, 0};
        return slot;
    }
    registers c{close_handle, r.ax, 0, 0};
    call_dos(&c);
    return nullptr;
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

bool game_file_takes_output(game_file* file) {
    return file->source == nullptr &&
           (same_facts(file->handle, output_handle) || same_facts(file->handle, error_handle));
}

bool game_file_writable(const char* name, game_file* /*file*/) {
    registers r{get_attributes, 0, 0, offset_of(name)};
    return call_dos(&r) && (r.cx & read_only_attribute) == 0;
}

// Leaves the file at its end: the engine seeks before every read.
file_pos game_file_size(game_file* file) {
    if (file->source != nullptr) {
        return -1;
    }
    registers end{seek_from_end, file->handle, 0, 0};
    return call_dos(&end) ? static_cast<file_pos>(static_cast<std::uint32_t>(end.dx) << 16 | end.ax)
                          : -1;
}

game_file* open_walked_file(const walk_entry& entry, file_pos* size, open_failure* why) {
    const char* name = entry.path;
    game_file* file = open_game_file(name, read_only, why);
    if (file != nullptr) {
        const file_pos bytes = game_file_size(file);
        if (bytes >= 0) {
            *size = bytes;
        }
    }
    return file;
}

bool seek_game_file(game_file* file, file_pos position) {
    if (position < 0 || position > static_cast<file_pos>(0xFFFFFFFFu)) {
        return false;
    }
    if (file->source != nullptr) {
        file->position = position;
        return true;
    }
    const auto where = static_cast<std::uint32_t>(position);
    registers r{seek_from_start, file->handle, static_cast<unsigned short>(where >> 16),
                static_cast<unsigned short>(where & 0xFFFFu)};
    return call_dos(&r);
}

// Every file's bytes are read from the system.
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
    return transfer(read_handle, file->handle, into, count);
}

bool write_game_file_at(game_file* file, file_pos position, const unsigned char* bytes,
                        long count) {
    // DOS has no positioned write: a seek, which reads nothing, then it.
    return file->source == nullptr && seek_game_file(file, position) &&
           transfer(write_handle, file->handle, const_cast<unsigned char*>(bytes), count) == count;
}

game_file* open_byte_source(byte_source* source) {
    game_file* file = free_slot();
    if (file != nullptr) {
        *file = {0, true, source, 0};
    }
    return file;
}

bool flush_game_file(game_file* file) {
    if (file->source != nullptr) {
        return true;
    }
    registers r{commit_handle, file->handle, 0, 0};
    return call_dos(&r);
}

// The copy being written under a name of its own, for the Ctrl-C handler
// (INT 23h, below) to remove: its name and its handle; `dos_copy_pending`
// tells whether there is one.
extern "C" {
char dos_pending_copy[made_name_room];
unsigned short dos_copy_handle;
volatile unsigned char dos_copy_pending;
void dos_break();
}

// DOS calls INT 23h on Ctrl-C or Ctrl-Break, from within a DOS call, with
// DS as the program called it, which the handler does not count on: it
// finds the data segment from its own code segment. The unfinished copy is
// closed (DOS would write its directory entry at the program's end, over
// the deleted one) and deleted, and the program ends with errorlevel 0, as
// DOS would have ended it without the handler. It ends itself: the ways a
// handler asks DOS to end the program differ between DOS's versions (a far
// return with the carry set, with or without the flags), and one that DOS
// does not take restarts the interrupted call. DOS puts the handler it had
// back when the program ends.
asm(R"(
    .text
    .globl dos_break
dos_break:
    movw %cs, %ax
    addw $_data_paragraph, %ax
    movw %ax, %ds
    cmpb $0, dos_copy_pending
    je 1f
    movb $0, dos_copy_pending
    movw dos_copy_handle, %bx
    movb $0x3E, %ah
    int $0x21
    movw $dos_pending_copy, %dx
    movb $0x41, %ah
    int $0x21
1:
    movw $0x4C00, %ax
    int $0x21
)");

namespace {

constexpr unsigned short set_break_handler = 0x2523;
constexpr unsigned short rename_file = 0x5600;

// Makes dos_break the handler of INT 23h: DOS takes its address from DS:DX,
// so DS is the code segment for the call.
void take_ctrl_c() {
    unsigned short ax = set_break_handler;
    asm volatile("pushw %%ds\n\tpushw %%cs\n\tpopw %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax)
                 : "d"(static_cast<unsigned short>(reinterpret_cast<uintptr_t>(&dos_break)))
                 : "memory", "cc");
}

// Renames `from` to `to`; DOS never replaces a file doing so.
bool rename_dos_file(const char* from, const char* to) {
    unsigned short ax = rename_file;
    unsigned short carry = 0;
    asm volatile("int $0x21\n\tsbbw %w0, %w0"
                 : "=&r"(carry), "+a"(ax)
                 : "d"(offset_of(from)), "D"(offset_of(to))
                 : "memory", "cc");
    return carry == 0;
}

// The name the copy is written under: the backup's with its extension
// replaced by .$$$, beside it. False when it does not fit.
bool temporary_name_for(const char* name, char* temporary) {
    const std::size_t length = std::strlen(name);
    std::size_t stem = length;
    for (std::size_t i = length; i > 0 && name[i - 1] != '\\' && name[i - 1] != ':'; --i) {
        if (name[i - 1] == '.') {
            stem = i - 1;
            break;
        }
    }
    if (stem + 5 > static_cast<std::size_t>(made_name_room)) {
        return false;
    }
    std::memcpy(temporary, name, stem);
    std::memcpy(temporary + stem, ".$$$", 5);
    return true;
}

bool delete_dos_file(const char* name) {
    registers removed{delete_file, 0, 0, offset_of(name)};
    return call_dos(&removed);
}

} // namespace

copy_result copy_game_file(game_file* file, const char* name) {
    registers attributes{get_attributes, 0, 0, offset_of(name)};
    if (call_dos(&attributes)) {
        return copy_name_taken;
    }
    if (!temporary_name_for(name, dos_pending_copy)) {
        return copy_failed;
    }
    take_ctrl_c();
    // Create a new file: fails where the name is taken.
    registers made{create_new_file, 0, 0, offset_of(dos_pending_copy)};
    if (!call_dos(&made)) {
        return copy_failed;
    }
    const unsigned short copy = made.ax;
    dos_copy_handle = copy;
    dos_copy_pending = 1;
    bool whole = seek_game_file(file, 0);
    unsigned char piece[2048];
    long copied_bytes = 0;
    while (whole) {
        const long got = read_game_file(file, piece, sizeof piece);
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        whole = transfer(write_handle, copy, piece, got) == got;
        copied_bytes += got;
        probe_copy(copied_bytes);
    }
    registers commit{commit_handle, copy, 0, 0};
    whole = whole && call_dos(&commit);
    registers closed{close_handle, copy, 0, 0};
    whole = call_dos(&closed) && whole;
    copy_result result = copy_failed;
    if (whole && rename_dos_file(dos_pending_copy, name)) {
        result = copied;
    } else {
        // Taken meanwhile, or the copy could not be made.
        registers now{get_attributes, 0, 0, offset_of(name)};
        result = whole && call_dos(&now) ? copy_name_taken : copy_failed;
        delete_dos_file(dos_pending_copy);
    }
    dos_copy_pending = 0;
    return result;
}

copy_result can_copy_to(const char* name) {
    registers attributes{get_attributes, 0, 0, offset_of(name)};
    if (call_dos(&attributes)) {
        return copy_name_taken;
    }
    // The folder is tried: a file made there, and deleted.
    char temporary[made_name_room];
    if (!temporary_name_for(name, temporary)) {
        return copy_failed;
    }
    registers made{create_new_file, 0, 0, offset_of(temporary)};
    if (!call_dos(&made)) {
        return copy_failed;
    }
    registers closed{close_handle, made.ax, 0, 0};
    call_dos(&closed);
    delete_dos_file(temporary);
    return copied;
}

bool sync_game_file(game_file* /*file*/) {
    // flush_game_file commits the handle: DOS writes its buffers out.
    return true;
}

int close_game_file(game_file* file) {
    file->open = false;
    if (file->source != nullptr) {
        return 0;
    }
    registers r{close_handle, file->handle, 0, 0};
    return call_dos(&r) ? 0 : -1;
}

namespace {

// Set where standard error's text goes to standard output.
bool errors_with_output;

} // namespace

void errors_to_output() {
    errors_with_output = true;
}

void write_console(console_stream stream, const char* text, std::size_t length) {
    if (stream == standard_error && errors_with_output && !writing_progress_line()) {
        stream = standard_output;
    }
    note_console_text(stream, text, length);
    const bool buffered = stream == standard_output && output_buffered;
    const unsigned short handle = stream == standard_error ? error_handle : output_handle;
    if (stream == standard_error && output_buffered) {
        // What standard output holds goes first, so that a log of both
        // streams reads in the order things happened.
        flush_output();
    }
    // Text mode: each line break goes out as CR LF.
    unsigned char piece[96];
    unsigned used = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i == length || used + 2 > sizeof piece) {
            if (buffered) {
                for (unsigned j = 0; j < used; ++j) {
                    if (output_length == sizeof output_buffer) {
                        flush_output();
                    }
                    output_buffer[output_length++] = piece[j];
                }
            } else {
                transfer(write_handle, handle, piece, static_cast<long>(used));
            }
            used = 0;
        }
        if (i == length) {
            break;
        }
        if (text[i] == '\n') {
            piece[used++] = '\r';
        }
        piece[used++] = static_cast<unsigned char>(text[i]);
    }
}

bool output_shows_each_line() {
    return !output_buffered;
}

bool console_shows_progress() {
    // Standard error is the console; standard output is buffered where it
    // goes to a file.
    return output_buffered;
}

void write_utf8_to_files() {
    // The program's text goes out as it is.
}

void end_process(int status) {
    flush_output();
    registers r{static_cast<unsigned short>(terminate_with_status | (status & 0xFF)), 0, 0, 0};
    call_dos(&r);
    for (;;) {
    }
}

// The heap, in the data segment: room for what the program makes while it
// runs, a reader of archives' members (src/archive/zip_member.cpp) with its
// 4 KiB buffers the largest, and a survey's few small records.
namespace {

constexpr std::size_t heap_room = 20 * 1024;
alignas(heap_alignment) unsigned char heap_bytes[heap_room];

} // namespace

fixed_heap layer_heap{heap_bytes, heap_room, false};

// What the compiler and the program expect of a C library, beside
// freestanding/cstring.cpp.
extern "C" {

void* memset(void* to, int byte, size_t count) {
    void* d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(byte) : "memory");
    return to;
}

void* memcpy(void* to, const void* from, size_t count) {
    void* d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
    return to;
}

void* memmove(void* to, const void* from, size_t count) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    if (d <= s || d >= s + count) {
        return memcpy(to, from, count);
    }
    while (count-- > 0) {
        d[count] = s[count];
    }
    return to;
}
}

// No file inside a disk image is written here.
game_file* open_writable_source(byte_source* /*source*/, byte_sink* /*sink*/, file_pos /*size*/) {
    return nullptr;
}
