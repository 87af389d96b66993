// The console and the process of the POSIX platform layer: the standard
// streams, the names they go to, and the exit.
#include "platform/console_line.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* null_device = "/dev/null";

// A character device other than the null device: a terminal, a serial
// line. Output to the null device is read by nobody, so its order matters
// to nobody either.
bool is_console(int descriptor) {
    struct stat status {};
    struct stat null_status {};
    if (fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    return stat(null_device, &null_status) != 0 || status.st_rdev != null_status.st_rdev;
}

// Opens the null device on each of the standard descriptors that is
// closed; a descriptor open goes to the lowest number free, so each lands
// where it belongs.
bool fill_closed_standard_streams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        const int opened = open(null_device, O_RDWR | O_NOCTTY);
        if (opened != descriptor) {
            return false;
        }
    }
    return true;
}

// Standard output's buffer where it is redirected.
char output_buffer[65536];

} // namespace

void start_program(int* /*argc*/, char*** /*argv*/) {
    if (!fill_closed_standard_streams()) {
        // Nothing can be reported safely; nothing has been opened either.
        std::_Exit(1);
    }
    // On a console both streams are unbuffered, so that their messages
    // appear in the order in which they are issued; redirected, standard
    // output goes out 64 KiB at a time, so that a file full of false
    // alarms is written in few calls.
    if (is_console(STDOUT_FILENO)) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    } else {
        std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool backslash_separates_folders() {
    return false;
}

bool name_exists(const char* name) {
    struct stat status {};
    return lstat(name, &status) == 0;
}

bool name_is_folder(const char* name) {
    struct stat named {};
    return stat(name, &named) == 0 && S_ISDIR(named.st_mode);
}

unopened_reason why_unopened(const char* name, file_access wanted) {
    struct stat named {};
    if (stat(name, &named) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? reason_missing
               : errno == EACCES                   ? reason_denied
                                                   : reason_unknown;
    }
    if (S_ISDIR(named.st_mode)) {
        return reason_folder;
    }
    if (!S_ISREG(named.st_mode)) {
        return reason_other;
    }
    return access(name, wanted == read_only ? R_OK : R_OK | W_OK) != 0 &&
                   (errno == EACCES || errno == EROFS || errno == EPERM)
               ? reason_denied
               : reason_unknown;
}

bool name_in_other_case(const char* name, char* other, std::size_t room) {
    const char* slash = std::strrchr(name, '/');
    const char* last = slash == nullptr ? name : slash + 1;
    char folder[made_name_room] = ".";
    if (slash != nullptr) {
        const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
        if (length >= sizeof folder) {
            return false;
        }
        std::memcpy(folder, name, length);
        folder[length] = '\0';
    }
    DIR* listing = opendir(folder);
    if (listing == nullptr) {
        return false;
    }
    bool found = false;
    for (const dirent* entry = readdir(listing); entry != nullptr && !found;
         entry = readdir(listing)) {
        const std::size_t length = std::strlen(entry->d_name);
        found = std::strcmp(entry->d_name, last) != 0 && strcasecmp(entry->d_name, last) == 0 &&
                length < room;
        if (found) {
            std::memcpy(other, entry->d_name, length + 1);
        }
    }
    closedir(listing);
    return found;
}

bool named_file_is_empty(const char* name) {
    struct stat named {};
    return stat(name, &named) == 0 && S_ISREG(named.st_mode) && named.st_size == 0;
}

bool stream_is_named_file(console_stream stream, const char* name) {
    struct stat named {};
    struct stat written {};
    return stat(name, &named) == 0 && S_ISREG(named.st_mode) &&
           fstat(stream == standard_error ? STDERR_FILENO : STDOUT_FILENO, &written) == 0 &&
           written.st_dev == named.st_dev && written.st_ino == named.st_ino;
}

void write_console(console_stream stream, const char* text, std::size_t length) {
    note_console_text(stream, text, length);
    if (stream == standard_error) {
        // What standard output holds goes first, so that a log of both
        // streams reads in the order things happened.
        std::fflush(stdout);
    }
    std::fwrite(text, 1, length, stream == standard_error ? stderr : stdout);
}

bool output_shows_each_line() {
    static const bool shows = is_console(STDOUT_FILENO);
    return shows;
}

bool console_shows_progress() {
    static const bool shows = is_console(STDERR_FILENO) && !is_console(STDOUT_FILENO);
    return shows;
}

void write_utf8_to_files() {
    // The program's text goes out as it is.
}

void errors_to_output() {
    // Standard error can be redirected.
}

void end_process(int status) {
    std::exit(status);
}
