// The platform layer for Windows: arguments and file names through the
// wide-character interfaces, 64-bit seeks, and console output in the
// console's encoding with CR LF line breaks.
#include "platform/platform.h"
#include "platform/stdio_file.h"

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

std::vector<std::string> utf8_arguments;
std::vector<char*> argument_pointers;
bool output_is_console = false;
bool error_is_console = false;

std::string to_utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string converted(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.resize(converted.size() - 1);
    return converted;
}

std::wstring to_wide(const char* text, std::size_t length) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), converted.data(), size);
    return converted;
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool is_character_device(DWORD which) {
    return GetFileType(GetStdHandle(which)) == FILE_TYPE_CHAR;
}

} // namespace

void start_program(int* argc, char*** argv) {
    // Unbuffered on a console or other character device, so that the two
    // streams appear in the order their messages are issued.
    if (is_character_device(STD_OUTPUT_HANDLE)) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    output_is_console = is_console(STD_OUTPUT_HANDLE);
    error_is_console = is_console(STD_ERROR_HANDLE);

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

game_file* open_game_file(const char* name) {
    const std::wstring wide_name = to_wide(name, std::char_traits<char>::length(name));
    // A directory cannot be opened this way; a device or a pipe can, and is
    // refused before anything is read or written.
    const HANDLE handle = CreateFileW(wide_name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "rb+");
    if (stream == nullptr) {
        _close(descriptor);
        return nullptr;
    }
    return adopt_stream(stream);
}

bool seek_game_file(game_file* file, file_pos position) {
    return position >= 0 && _fseeki64(file->stream, position, SEEK_SET) == 0;
}

void write_console(console_stream stream, const char* text, std::size_t length) {
    const bool to_error = stream == standard_error;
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

void end_process(int status) {
    std::exit(status);
}
