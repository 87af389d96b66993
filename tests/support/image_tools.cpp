/*
 * Feeds disk images to the readers under test and collects what comes out, to be held against the
 * output of command-line tools. A file_source puts a file descriptor behind the byte_source
 * interface, counts the reads and can be told to fail in a range of offsets. walk_image opens one,
 * runs the walk over it and reads each file through its own view, turning the results into plain
 * walked_entry values that outlive the walk. The remaining helpers run shell tools, compare bytes
 * and prepare or damage image files.
 */
#include "support/image_tools.h"

#include "support/game_file.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long read_file_source(byte_source* source, file_pos position, unsigned char* into, long count) {
    // Works because the byte_source is the first member of file_source; the pointer must come from
    // such an object.
    auto* s = reinterpret_cast<file_source*>(source);
    ++s->reads;
    // Fails a read that touches the range from fail_from up to, not including, fail_to. With
    // fail_from 1000, 24 bytes at 976 still succeed and 25 fail. The read has been counted by
    // then.
    if (s->fail_from >= 0 && position + count > s->fail_from && position < s->fail_to) {
        return -1;
    }
    long done = 0;
    // pread may return fewer bytes than asked, so it is repeated; a short result from here
    // therefore means the end of the file.
    while (done < count) {
        const ssize_t got = pread(s->descriptor, into + done, static_cast<size_t>(count - done),
                                  static_cast<off_t>(position + done));
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

} // namespace

void open_file_source(file_source* source, const std::string& path) {
    *source = file_source{};
    source->source.read = read_file_source;
    source->descriptor = open(path.c_str(), O_RDONLY);
    // A failed assertion leaves only this function: the caller goes on with descriptor -1 and size
    // 0.
    ASSERT_GE(source->descriptor, 0) << path;
    struct stat status {};
    ASSERT_EQ(fstat(source->descriptor, &status), 0);
    source->size = status.st_size;
    // A negative start turns failing off. With the end at the maximum, a test need only set
    // fail_from to make everything from there on fail.
    source->fail_from = -1;
    source->fail_to = INT64_MAX;
}

void close_file_source(file_source* source) {
    if (source->descriptor >= 0) {
        close(source->descriptor);
    }
    source->descriptor = -1;
}

bool have_tools(const std::vector<std::string>& tools) {
    for (const std::string& tool : tools) {
        // The name goes to the shell unquoted, so it must be a plain command name.
        const std::string command = "command -v " + tool + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return false;
        }
    }
    return true;
}

std::string run_tool(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) {
        return "";
    }
    std::string out;
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Appended by count, so output with zero bytes in it, such as an extracted file, stays
        // whole.
        out.append(buffer, got);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

std::vector<unsigned char> read_source(byte_source* source, file_pos size, long piece,
                                       bool* failed) {
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> buffer(static_cast<size_t>(piece));
    *failed = false;
    // Reads up to a piece beyond the stated size, so that a source running past its end shows as
    // extra bytes, yet cannot loop for ever. For size 10000 and piece 7000, a correct source gives
    // 7000, 3000, then 0.
    while (static_cast<file_pos>(bytes.size()) < size + piece) {
        const long got =
            source->read(source, static_cast<file_pos>(bytes.size()), buffer.data(), piece);
        if (got < 0) {
            *failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    return bytes;
}

std::string as_text(const std::vector<unsigned char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

testing::AssertionResult same_bytes(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) {
        return testing::AssertionSuccess();
    }
    size_t at = 0;
    // Where one is the beginning of the other, this stops at the shorter length.
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) {
        ++at;
    }
    return testing::AssertionFailure()
           << ours.size() << " bytes against " << theirs.size() << ", first differing at " << at;
}

testing::AssertionResult same_bytes(const std::vector<unsigned char>& ours,
                                    const std::vector<unsigned char>& theirs) {
    return same_bytes(as_text(ours), as_text(theirs));
}

bool walk_image(const std::string& path, std::vector<walked_entry>* entries, bool read, long most) {
    file_source file{};
    open_file_source(&file, path);
    auto walk = std::make_unique<image_walk>();
    entries->clear();
    if (!start_image_walk(walk.get(), &file.source, file.size)) {
        close_file_source(&file);
        return false;
    }
    image_entry entry{};
    while (next_image_entry(walk.get(), &entry)) {
        walked_entry e{};
        e.kind = entry.kind;
        e.reason = entry.reason;
        char name[image_path_room + 16];
        EXPECT_TRUE(image_entry_name(entry, "IMG", name, sizeof name));
        e.name = name;
        e.path = entry.path;
        e.volume = entry.volume;
        e.type = entry.partition_type;
        e.size = entry.size;
        if (read && entry.kind == image_entry_file) {
            auto view = std::make_unique<image_file>();
            byte_source* bytes = open_image_file(walk.get(), entry, view.get());
            e.bytes = read_source(bytes, entry.size, 7000, &e.read_failed);
            // Asked after the reading, while the view still exists, to record how that reading
            // ended.
            e.read_reason = image_file_reason(view.get());
        }
        entries->push_back(e);
        // Stops a walk that never ends. Exactly `most` entries pass; one more fails the test,
        // though the function still returns true.
        if (static_cast<long>(entries->size()) > most) {
            ADD_FAILURE() << "the walk goes on past " << most << " entries";
            break;
        }
    }
    close_file_source(&file);
    return true;
}

std::vector<std::string> names_of(const std::vector<walked_entry>& entries, image_entry_kind kind) {
    std::vector<std::string> names;
    for (const walked_entry& e : entries) {
        if (e.kind == kind) {
            names.push_back(e.name);
        }
    }
    return names;
}

void patch_file(const std::string& path, std::int64_t at, const std::vector<unsigned char>& bytes) {
    // Neither creates nor truncates: the file must exist, and bytes outside the patch stay as they
    // are.
    const int descriptor = open(path.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0) << path;
    ASSERT_EQ(pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    close(descriptor);
}

std::vector<unsigned char> le16(unsigned value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
}

std::vector<unsigned char> le32(std::uint32_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

void write_pattern(const std::string& path, long size, unsigned seed) {
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. The byte comes
        // from bits 16 to 23 because the lowest eight would repeat every 256 bytes. Seed 0 starts
        // from state 1 and gives 198 first.
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 16);
    }
    write_file(path, bytes);
}
