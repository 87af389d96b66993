// Names on Windows: the program's UTF-8 text and the system's UTF-16, and
// the full paths the system resolves names to.
#ifndef KALSTERN_PLATFORM_WINDOWS_PATH_H
#define KALSTERN_PLATFORM_WINDOWS_PATH_H

#include <string>

std::string to_utf8(const wchar_t* text);
std::wstring to_wide(const char* text, std::size_t length);

// Whether a full path stands for a device, a volume or a disk rather than
// a file on a drive or a share.
bool is_device_path(const std::wstring& path);

// The full path of `name` as the system resolves it, in the \\?\ form when
// it is too long for the plain one; empty when it cannot be resolved.
std::wstring full_path(const std::wstring& name);

#endif
