// The platform layer for Windows: arguments and file names through the
// wide-character interfaces, 64-bit seeks, and console output in the
// console's encoding with CR LF line breaks.
#include "platform/console_line.h"
#include "platform/platform.h"
#include "platform/stdio_file.h"
#include "platform/windows/console_wait.h"
#include "platform/windows/windows_path.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>

#include <shellapi.h>

namespace {

// The system's handle of an open stream, which the C library keeps as a
// number.
HANDLE handle_of(std::FILE* stream) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the system's own kind of handle
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

std::vector<std::string> utf8_arguments;
std::vector<char*> argument_pointers;
bool output_is_console = false;
bool error_is_console = false;

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool is_character_device(DWORD which) {
    return GetFileType(GetStdHandle(which)) == FILE_TYPE_CHAR;
}

// Points each standard handle that is missing or no longer valid at NUL,
// so that no handle the program opens later can be taken for it. The C
// runtime's descriptors 0 to 2 are refused for the game file as well (see
// open_game_file), whatever the runtime does with them.
void fill_closed_standard_handles() {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(which);
        DWORD flags = 0;
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
            GetHandleInformation(handle, &flags) != 0) {
            continue;
        }
        SetStdHandle(which, CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    }
}

// Asks for a key and waits for it, so that a console window the program
// has to itself stays open until the outcome has been read.
void wait_for_key() {
    const wchar_t prompt[] = L"\r\n\r\nPress any key to close this window . . .";
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), prompt, sizeof prompt / sizeof prompt[0] - 1,
                  &written, nullptr);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record{};
    DWORD read = 0;
    while (ReadConsoleInputW(input, &record, 1, &read) != 0 && read == 1) {
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            break;
        }
    }
}

// The full path of the file `name` names, or "" when it is a device, a
// volume or a disk, which are refused by name, unopened: a volume or a disk
// opens as a file would, and GetFileType cannot tell them apart.
std::wstring file_path(const char* name) {
    const std::wstring path = full_path(to_wide(name, std::char_traits<char>::length(name)));
    return is_device_path(path) ? L"" : path;
}

// What identifies a file on a disk: its volume and its index there. False
// for anything that is not a file on a disk.
bool disk_file_information(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
    return GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, information) != 0 &&
           (information->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) ==
               0;
}

// A file's identity as Windows 8 and later tell it (FILE_ID_INFO, asked
// for as class 18 of GetFileInformationByHandleEx, which Windows XP lacks).
struct file_id {
    ULONGLONG volume;
    BYTE identifier[16];
};
constexpr int file_id_class = 18;

// A call of kernel32.dll that older versions of Windows lack, looked up
// when the program runs; nullptr where there is none.
template <typename call> call newer_call(const char* name) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr
               ? nullptr
               : reinterpret_cast<call>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}

bool file_identity(HANDLE handle, file_id* id) {
    using ask = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
    static const ask information = newer_call<ask>("GetFileInformationByHandleEx");
    return information != nullptr && information(handle, file_id_class, id, sizeof *id) != 0;
}

// What tells a handle's file on a disk apart from others, as far as it can
// be told: its information, or its identity (FILE_ID_INFO).
struct disk_identity {
    bool disk; // a handle on a file on a disk
    bool has_information;
    BY_HANDLE_FILE_INFORMATION information;
    bool has_id;
    file_id id;
};

disk_identity identity_of(HANDLE handle) {
    disk_identity identity{};
    identity.disk = GetFileType(handle) == FILE_TYPE_DISK;
    identity.has_information = disk_file_information(handle, &identity.information);
    identity.has_id = identity.disk && file_identity(handle, &identity.id);
    return identity;
}

// Whether two handles are open on the same file on a disk, from their
// identities: `written` is a standard stream's.
bool same_identity(HANDLE handle, const disk_identity& written) {
    BY_HANDLE_FILE_INFORMATION named_file{};
    file_id named_id{};
    if (written.has_information && disk_file_information(handle, &named_file)) {
        return named_file.dwVolumeSerialNumber == written.information.dwVolumeSerialNumber &&
               named_file.nFileIndexHigh == written.information.nFileIndexHigh &&
               named_file.nFileIndexLow == written.information.nFileIndexLow;
    }
    if (written.has_id && file_identity(handle, &named_id)) {
        // A handle without the right to read its attributes (or one that
        // Wine made from a Unix descriptor) may still tell its file's
        // identity; a volume it cannot name (0) is taken to be the same.
        return std::equal(std::begin(named_id.identifier), std::end(named_id.identifier),
                          std::begin(written.id.identifier)) &&
               (written.id.volume == 0 || written.id.volume == named_id.volume);
    }
    return false;
}

// Whether two handles are open on the same file on a disk.
bool same_disk_file(HANDLE handle, HANDLE written) {
    return same_identity(handle, identity_of(written));
}

// How the handle's volume is mounted (FILE_READ_ONLY_VOLUME and others);
// false where Windows cannot tell (XP has no such call).
bool volume_flags(HANDLE handle, DWORD* flags) {
    using ask = BOOL(WINAPI*)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
    static const ask information = newer_call<ask>("GetVolumeInformationByHandleW");
    return information != nullptr &&
           information(handle, nullptr, 0, nullptr, nullptr, flags, nullptr, 0) != 0;
}

} // namespace

void start_program(int* argc, char*** argv) {
    fill_closed_standard_handles();
    // Unbuffered on a console or other character device, so that the two
    // streams appear in the order their messages are issued.
    if (is_character_device(STD_OUTPUT_HANDLE)) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    } else {
        // Redirected, standard output goes out 64 KiB at a time.
        static char output_buffer[65536];
        std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    output_is_console = is_console(STD_OUTPUT_HANDLE);
    error_is_console = is_console(STD_ERROR_HANDLE);
    DWORD console_processes[2];
    if (waits_for_key(GetConsoleProcessList(console_processes, 2), output_is_console)) {
        std::atexit(wait_for_key);
    }

    // The arguments as the user typed them, whatever the ANSI code page.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        utf8_arguments.push_back(to_utf8(wide[i]));
    }
    LocalFree(wide);
    std::transform(utf8_arguments.begin(), utf8_arguments.end(),
                   std::back_inserter(argument_pointers),
                   [](std::string& argument) { return argument.data(); });
    argument_pointers.push_back(nullptr);
    *argc = count;
    *argv = argument_pointers.data();
}

bool backslash_separates_folders() {
    return true;
}

bool name_exists(const char* name) {
    const std::wstring wide_name = to_wide(name, std::char_traits<char>::length(name));
    return GetFileAttributesW(wide_name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool name_is_folder(const char* name) {
    const std::wstring wide_name = to_wide(name, std::char_traits<char>::length(name));
    const DWORD attributes = GetFileAttributesW(wide_name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

unopened_reason why_unopened(const char* name, file_access /*wanted*/) {
    const std::wstring wide_name = to_wide(name, std::char_traits<char>::length(name));
    const DWORD attributes = GetFileAttributesW(wide_name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? reason_missing
               : error == ERROR_ACCESS_DENIED                                 ? reason_denied
                                                                              : reason_unknown;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? reason_folder : reason_unknown;
}

bool name_in_other_case(const char* /*name*/, char* /*other*/, std::size_t /*room*/) {
    return false; // names are found whatever their case
}

bool named_file_is_empty(const char* name) {
    const std::wstring path = file_path(name);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return !path.empty() && GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0 &&
           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && data.nFileSizeHigh == 0 &&
           data.nFileSizeLow == 0;
}

bool stream_is_named_file(console_stream stream, const char* name) {
    const std::wstring path = file_path(name);
    if (path.empty()) {
        return false;
    }
    // Opened for its attributes alone, whoever else has it open.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool same = same_disk_file(
        handle, GetStdHandle(stream == standard_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE));
    CloseHandle(handle);
    return same;
}

namespace {

// Opens a regular file on a disk as open_game_file does; with
// `reparse_points`, a link is opened itself instead of followed, and
// refused as no longer the file a walk saw.
game_file* open_file(const char* name, file_access access, open_failure* why, bool reparse_points) {
    *why = open_failed;
    const std::wstring path = file_path(name);
    if (path.empty()) {
        return nullptr;
    }
    // A directory cannot be opened this way; a pipe or a device that slips
    // past the name check can, and is refused before anything is read. No
    // one else may write the file while it is open: a run that patches
    // holds it alone, and runs that only read may share it.
    const DWORD rights = access == read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | (reparse_points ? FILE_FLAG_OPEN_REPARSE_POINT : DWORD{0});
    HANDLE handle =
        CreateFileW(path.c_str(), rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            *why = in_use;
        }
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!disk_file_information(handle, &information)) {
        CloseHandle(handle);
        return nullptr;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparse_points) {
        CloseHandle(handle);
        *why = replaced;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                           access == read_only ? _O_BINARY | _O_RDONLY : _O_BINARY);
    // A descriptor of a standard stream would receive the program's
    // messages: never the game file's.
    constexpr int first_free_descriptor = 3;
    if (descriptor < first_free_descriptor) {
        if (descriptor >= 0) {
            _close(descriptor);
        } else {
            CloseHandle(handle);
        }
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, access == read_only ? "rb" : "rb+");
    if (stream == nullptr) {
        _close(descriptor);
        return nullptr;
    }
    return adopt_stream(stream);
}

} // namespace

game_file* open_game_file(const char* name, file_access access, open_failure* why) {
    return open_file(name, access, why, false);
}

// Told when the file is opened, where it is told at all.
bool game_file_in_use(game_file* /*file*/) {
    return false;
}

bool game_file_takes_output(game_file* file) {
    // Bytes from a source, or held, were told of when they were opened.
    if (file->takes_output >= 0 || file->stream == nullptr) {
        return file->takes_output == 1;
    }
    // The standard streams' identities are asked for once, not for every
    // file a survey walks.
    static const disk_identity streams[] = {identity_of(GetStdHandle(STD_OUTPUT_HANDLE)),
                                            identity_of(GetStdHandle(STD_ERROR_HANDLE))};
    HANDLE handle = handle_of(file->stream);
    return same_identity(handle, streams[0]) || same_identity(handle, streams[1]);
}

file_pos game_file_size(game_file* file) {
    if (file->held != nullptr || file->source != nullptr) {
        return file->limit;
    }
    LARGE_INTEGER bytes{};
    return file->stream != nullptr && GetFileSizeEx(handle_of(file->stream), &bytes) != 0
               ? bytes.QuadPart
               : -1;
}

bool game_file_writable(const char* /*name*/, game_file* file) {
    // The read-only attribute stops every user, administrators too.
    HANDLE handle = handle_of(file->stream);
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return false;
    }
    // A volume that cannot say how it is mounted is taken to be writable:
    // the open for writing will tell.
    DWORD flags = 0;
    return !volume_flags(handle, &flags) || (flags & FILE_READ_ONLY_VOLUME) == 0;
}

namespace {

// A small file a survey walks to is read whole when it is opened, and
// closed at once: its checks then ask nothing of the system.
constexpr file_pos whole_read_limit = 65536;

// The open file's `size` bytes, held, with the file closed; nullptr where
// they could not be read so (the file is then as it was opened).
game_file* read_whole(game_file* file, file_pos size) {
    auto* bytes = new (std::nothrow) unsigned char[static_cast<std::size_t>(size)];
    if (bytes == nullptr) {
        return nullptr;
    }
    if (read_game_file(file, bytes, static_cast<long>(size)) != size || !seek_game_file(file, 0)) {
        delete[] bytes;
        seek_game_file(file, 0);
        return nullptr;
    }
    const bool takes_output = game_file_takes_output(file);
    close_game_file(file);
    return adopt_held_bytes(bytes, size, takes_output);
}

} // namespace

game_file* open_walked_file(const walk_entry& entry, file_pos* size, open_failure* why) {
    game_file* file = open_file(entry.path, read_only, why, !entry.link);
    LARGE_INTEGER bytes{};
    if (file != nullptr && GetFileSizeEx(handle_of(file->stream), &bytes) != 0) {
        *size = bytes.QuadPart;
        file->limit = bytes.QuadPart;
    }
    if (file != nullptr && *size > 0 && *size <= whole_read_limit) {
        if (game_file* held = read_whole(file, *size)) {
            return held;
        }
    }
    return file;
}

namespace {

// The copy being written under a name of its own, for the console's
// Ctrl-C and close handler to remove; empty when there is none.
std::wstring pending_copy;
CRITICAL_SECTION pending_lock;
bool pending_lock_made = false;

BOOL WINAPI remove_pending_copy(DWORD /*event*/) {
    EnterCriticalSection(&pending_lock);
    if (!pending_copy.empty()) {
        // Opened for sharing its deletion: gone once the program ends.
        DeleteFileW(pending_copy.c_str());
    }
    LeaveCriticalSection(&pending_lock);
    return FALSE; // and the run ends as it would have
}

void set_pending_copy(const std::wstring& path) {
    if (!pending_lock_made) {
        InitializeCriticalSection(&pending_lock);
        pending_lock_made = true;
    }
    EnterCriticalSection(&pending_lock);
    pending_copy = path;
    LeaveCriticalSection(&pending_lock);
}

// Copies the game file into `copy` and puts it on the disk.
bool fill_copy(game_file* file, HANDLE copy) {
    bool whole = seek_game_file(file, 0);
    std::vector<unsigned char> piece(65536);
    while (whole) {
        const long got = read_game_file(file, piece.data(), static_cast<long>(piece.size()));
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        DWORD wrote = 0;
        whole = WriteFile(copy, piece.data(), static_cast<DWORD>(got), &wrote, nullptr) != 0 &&
                wrote == static_cast<DWORD>(got);
    }
    return whole && FlushFileBuffers(copy) != 0;
}

// Where a copy named `name` would go, in `*path`, and the name of its
// own it is written under first (the process's number and ~ after it), in
// `*temporary`; copied where both are free, else why not.
copy_result copy_paths(const char* name, std::wstring* path, std::wstring* temporary) {
    *path = full_path(to_wide(name, std::char_traits<char>::length(name)));
    if (path->empty()) {
        return copy_failed;
    }
    if (GetFileAttributesW(path->c_str()) != INVALID_FILE_ATTRIBUTES) {
        return copy_name_taken;
    }
    wchar_t process[16];
    wsprintfW(process, L".%lx~", GetCurrentProcessId());
    *temporary = *path + process;
    return copied;
}

} // namespace

copy_result copy_game_file(game_file* file, const char* name) {
    // Written under a name of its own beside the backup's, and given the
    // backup's name only once whole, by a move that never replaces.
    std::wstring path;
    std::wstring temporary;
    const copy_result names = copy_paths(name, &path, &temporary);
    if (names != copied) {
        return names;
    }
    set_pending_copy(temporary);
    SetConsoleCtrlHandler(remove_pending_copy, TRUE);
    HANDLE copy = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    copy_result result = copy_failed;
    if (copy != INVALID_HANDLE_VALUE) {
        const bool whole = fill_copy(file, copy);
        if (CloseHandle(copy) != 0 && whole) {
            if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
                result = copied;
            } else {
                const DWORD error = GetLastError();
                result = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                             ? copy_name_taken
                             : copy_failed;
            }
        }
        if (result != copied) {
            DeleteFileW(temporary.c_str());
        }
    }
    set_pending_copy(std::wstring());
    SetConsoleCtrlHandler(remove_pending_copy, FALSE);
    return result;
}

copy_result can_copy_to(const char* name) {
    std::wstring path;
    std::wstring temporary;
    const copy_result names = copy_paths(name, &path, &temporary);
    if (names != copied) {
        return names;
    }
    // The folder is tried: a file made there, and gone when closed.
    HANDLE probe = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return copy_failed;
    }
    CloseHandle(probe);
    return copied;
}

bool sync_game_file(game_file* file) {
    if (file->stream == nullptr) {
        return file->sink != nullptr && file->sink->sync(file->sink);
    }
    return FlushFileBuffers(handle_of(file->stream)) != 0;
}

// A read at a position moves the handle's file pointer, under the C
// library's own reads: not from other threads.
bool reads_at_positions() {
    return false;
}

long read_game_file_at(game_file* /*file*/, file_pos /*position*/, unsigned char* /*into*/,
                       long /*count*/) {
    return -1;
}

bool write_game_file_at(game_file* file, file_pos position, const unsigned char* bytes,
                        long count) {
    if (file->stream == nullptr) {
        return file->sink != nullptr && file->sink->write(file->sink, position, bytes, count);
    }
    // The stream's seek hands nothing to the file and reads nothing.
    return seek_game_file(file, position) &&
           std::fwrite(bytes, static_cast<std::size_t>(count), 1, file->stream) == 1;
}

bool seek_game_file(game_file* file, file_pos position) {
    if (position < 0 ||
        (file->stream != nullptr && _fseeki64(file->stream, position, SEEK_SET) != 0)) {
        return false;
    }
    file->position = position;
    return true;
}

namespace {

bool utf8_to_files = false;

} // namespace

void write_console(console_stream stream, const char* text, std::size_t length) {
    note_console_text(stream, text, length);
    const bool to_error = stream == standard_error;
    if (to_error) {
        // What standard output holds goes first, so that a log of both
        // streams reads in the order things happened.
        std::fflush(stdout);
    }
    const std::wstring wide = to_wide(text, length);
    if (to_error ? error_is_console : output_is_console) {
        std::wstring lines;
        for (wchar_t c : wide) {
            if (c == L'\n') {
                lines += L'\r';
            }
            lines += c;
        }
        DWORD written = 0;
        WriteConsoleW(GetStdHandle(to_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), lines.data(),
                      static_cast<DWORD>(lines.size()), &written, nullptr);
        return;
    }
    if (utf8_to_files) {
        // As it is, through the text stream, which writes each line break
        // as CR LF.
        std::fwrite(text, 1, length, to_error ? stderr : stdout);
        return;
    }
    // Redirected: in the console's code page, through the text stream, which
    // writes each line break as CR LF.
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) {
        code_page = GetOEMCP();
    }
    const int size = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string encoded(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), encoded.data(),
                        size, nullptr, nullptr);
    std::fwrite(encoded.data(), 1, encoded.size(), to_error ? stderr : stdout);
}

bool output_shows_each_line() {
    return output_is_console;
}

bool console_shows_progress() {
    return error_is_console && !output_is_console;
}

void write_utf8_to_files() {
    utf8_to_files = true;
}

void errors_to_output() {
    // Standard error can be redirected.
}

void end_process(int status) {
    std::exit(status);
}
