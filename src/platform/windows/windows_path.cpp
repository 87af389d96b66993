/*
 * Converts text between UTF-8 and UTF-16 through the Windows API, resolves names to full paths,
 * and tells device paths from those on drives and shares. Conversions and resolving alike ask the
 * system for a size first, then fill a buffer of that size. is_device_path looks only at a path's
 * leading characters, so it expects a name already resolved, as full_path returns it.
 */
#include "platform/windows/windows_path.h"

#include <windows.h>

std::string to_utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length of -1 makes size count the terminator, which the resize drops; a failure gives 0,
    // and the single character kept then leaves an empty string.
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

namespace {

bool is_slash(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_drive_path(const wchar_t* path) {
    return ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && is_slash(path[2]);
}

} // namespace

// Names in the device namespace (\\.\C:, \\.\PhysicalDrive0, and \\.\NUL,
// which plain device names such as NUL resolve to), and names in the file
// namespace other than a path on a drive or a share (\\?\GLOBALROOT\...,
// \\?\Volume{...}), stand for devices, volumes and disks.
bool is_device_path(const std::wstring& path) {
    if (path.size() < 4 || !is_slash(path[0]) || !is_slash(path[1]) || !is_slash(path[3])) {
        return false;
    }
    if (path[2] == L'.') {
        return true;
    }
    if (path[2] != L'?') {
        return false;
    }
    // At worst this points at the terminator, where the comparisons below stop.
    const wchar_t* rest = path.c_str() + 4;
    const bool share = (rest[0] == L'U' || rest[0] == L'u') &&
                       (rest[1] == L'N' || rest[1] == L'n') &&
                       (rest[2] == L'C' || rest[2] == L'c') && is_slash(rest[3]);
    return !is_drive_path(rest) && !share;
}

std::wstring full_path(const std::wstring& name) {
    const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return L"";
    }
    std::wstring path(size, L'\0');
    const DWORD length = GetFullPathNameW(name.c_str(), size, path.data(), nullptr);
    // The first size counts the terminator and this length does not, so a length that reaches size
    // means the path grew between the calls.
    if (length == 0 || length >= size) {
        return L"";
    }
    path.resize(length);
    if (path.size() >= MAX_PATH && !is_slash(path[0])) {
        return L"\\\\?\\" + path;
    }
    // substr(1) drops one of the two leading slashes: \\server\share\a becomes
    // \\?\UNC\server\share\a.
    if (path.size() >= MAX_PATH && is_slash(path[1]) && path[2] != L'.' && path[2] != L'?') {
        return L"\\\\?\\UNC" + path.substr(1);
    }
    return path;
}
