// The survey's engine in this process, on a tree made up in memory (as
// the disk it asks), with its limits set small: what it writes is the same
// for every number of threads and every limit, and every allocation that
// fails ends the survey with a clear line and no line lost.
#include "patch/identifier.h"
#include "platform/platform.h"
#include "support/game_file.h"
#include "support/zip_writer.h"
#include "survey/survey.h"
#include "survey/survey_engine.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The tree: each path, a folder or a file with its bytes.
struct fake_entry {
    bool folder;
    bytes data;
};

std::map<std::string, fake_entry>& tree() {
    static std::map<std::string, fake_entry> the_tree;
    return the_tree;
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

constexpr unsigned char fake_folder = 1;
constexpr unsigned char fake_file = 2;

walk_kind fake_kind_of_path(const char* path, bool* link) {
    *link = true;
    const auto found = tree().find(path);
    if (found == tree().end()) {
        return walk_missing;
    }
    return found->second.folder ? walk_folder : walk_file;
}

std::size_t fake_folder_length(const char* path) {
    return std::strlen(path);
}

walk_kind fake_list(const kept_folder* /*parent*/, const char* path, bool /*given*/,
                    std::size_t /*given_length*/, const listing_sink& sink, kept_folder** kept) {
    *kept = nullptr;
    // In the reverse of their order: the engine sorts them.
    const auto& all = tree();
    for (auto entry = all.rbegin(); entry != all.rend(); ++entry) {
        if (parent_of(entry->first) == path) {
            const std::string name = entry->first.substr(std::strlen(path) + 1);
            if (!sink.add(sink.context, name.c_str(),
                          entry->second.folder ? fake_folder : fake_file)) {
                return walk_no_memory;
            }
        }
    }
    return walk_folder;
}

walk_kind fake_kind_in(const kept_folder* /*folder*/, const char* /*path*/, listed_entry entry,
                       bool* link) {
    *link = false;
    return entry.type == fake_folder ? walk_folder : walk_file;
}

std::size_t fake_join(char* path, std::size_t folder_length, const char* name, std::size_t room) {
    const std::size_t length = std::strlen(name);
    if (folder_length + 1 + length >= room) {
        return 0;
    }
    path[folder_length] = '/';
    std::memcpy(path + folder_length + 1, name, length + 1);
    return folder_length + 1 + length;
}

kept_folder* fake_share(kept_folder* folder) {
    return folder;
}

void fake_drop(kept_folder* /*folder*/) {}

// A file's bytes, read as the platform reads a file.
struct fake_source {
    byte_source source;
    const bytes* data;
};

long read_fake(byte_source* source, file_pos position, unsigned char* into, long count) {
    const bytes& data = *reinterpret_cast<fake_source*>(source)->data;
    const auto size = static_cast<file_pos>(data.size());
    if (position >= size) {
        return 0;
    }
    const long given = size - position < count ? static_cast<long>(size - position) : count;
    std::memcpy(into, data.data() + position, static_cast<std::size_t>(given));
    return given;
}

std::mutex sources_lock;
std::vector<fake_source*> sources;

game_file* fake_open(const walk_entry& entry, file_pos* size, open_failure* why) {
    *why = open_failed;
    const auto found = tree().find(entry.path);
    if (found == tree().end() || found->second.folder) {
        return nullptr;
    }
    auto* source = new fake_source{{read_fake}, &found->second.data};
    {
        const std::lock_guard<std::mutex> held(sources_lock);
        sources.push_back(source);
    }
    *size = static_cast<file_pos>(found->second.data.size());
    return open_byte_source(&source->source);
}

unopened_reason fake_why_unopened(const char* /*name*/, file_access /*access*/) {
    return reason_missing;
}

bool fake_other_case(const char* /*name*/, char* /*other*/, std::size_t /*room*/) {
    return false;
}

survey_disk fake_disk() {
    survey_disk disk = system_disk();
    disk.lists = [] { return true; };
    disk.kind_of_path = fake_kind_of_path;
    disk.listed_folder_length = fake_folder_length;
    disk.list = fake_list;
    disk.kind_in = fake_kind_in;
    disk.join = fake_join;
    disk.share = fake_share;
    disk.drop = fake_drop;
    disk.open = fake_open;
    disk.why_unopened = fake_why_unopened;
    disk.name_in_other_case = fake_other_case;
    return disk;
}

bytes game(const std::vector<placed>& values, std::int64_t size = 8192) {
    return expected_bytes(size, values);
}

// The tree: folders in folders, files of each verdict, large files, and
// archives stored and deflated with a folder and an archive inside.
void make_tree() {
    auto& t = tree();
    t.clear();
    t["/T"] = {true, {}};
    std::uint32_t seed = 99;
    for (int folder = 0; folder < 7; ++folder) {
        const std::string at = "/T/D" + std::to_string(folder);
        t[at] = {true, {}};
        t[at + "/SUB"] = {true, {}};
        for (int file = 0; file < 9; ++file) {
            seed = seed * 1103515245u + 12345u;
            const std::int64_t size = 3000 + (seed >> 8) % 9000;
            // A pair, a vendor alone, a pair and a vendor after it, or none.
            std::vector<placed> values;
            const std::uint32_t kind = (seed >> 4) % 4;
            if (kind == 0) {
                values.push_back({size / 2, device});
                values.push_back({size / 2 + 20, vendor});
            } else if (kind == 1) {
                values.push_back({size / 3, vendor});
            } else if (kind == 2) {
                values.push_back({100, device});
                values.push_back({120, vendor});
                values.push_back({size - 10, vendor});
            }
            t[at + "/F" + std::to_string(file) + ".EXE"] = {false, game(values, size)};
            t[at + "/SUB/S" + std::to_string(file) + ".EXE"] = {false, game(values, size)};
        }
        zip_entry stored{"IN/GAME.EXE", game({{80, device}, {100, vendor}})};
        stored.method = 0;
        const bytes inner = make_zip({{"DEEP.EXE", game({{80, device}, {100, vendor}})}});
        t[at + "/A.ZIP"] = {false, make_zip({stored,
                                             {"DIR/", {}},
                                             {"LONELY.EXE", game({{300, vendor}})},
                                             {"INNER.ZIP", inner},
                                             {"MORE.EXE", game({{80, device}, {100, vendor}})}})};
    }
}

struct survey_output {
    std::string out;
    std::string err;
    int status;
};

// Runs the survey of /T and of a path that names nothing, with standard
// output and standard error caught in files.
survey_output run_on_tree(const survey_options& options) {
    const std::string folder = scratch_directory();
    const std::string out_path = folder + "/out";
    const std::string err_path = folder + "/err";
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    char tree_path[] = "/T";
    char none_path[] = "/NONE";
    char* paths[] = {tree_path, none_path};
    const int status = survey_with(2, paths, options);
    {
        // The survey has closed every file: their sources go too.
        const std::lock_guard<std::mutex> held(sources_lock);
        for (fake_source* source : sources) {
            delete source;
        }
        sources.clear();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(out);
    close(err);
    close(saved_out);
    close(saved_err);
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    };
    return {read(out_path), read(err_path), status};
}

survey_options options_with(int threads) {
    survey_options options;
    options.disk = fake_disk();
    options.limits.threads = threads;
    return options;
}

TEST(SurveyEngine, EveryNumberOfThreadsAndEveryLimitWritesTheSame) {
    make_tree();
    const survey_output whole = run_on_tree(options_with(1));
    ASSERT_NE(whole.out.find("/T/D3/A.ZIP!/INNER.ZIP!/DEEP.EXE"), std::string::npos) << whole.out;
    ASSERT_NE(whole.out.find("\nSurveyed "), std::string::npos);
    ASSERT_NE(whole.err.find("Could not open /NONE!"), std::string::npos) << whole.err;
    for (const int threads : {1, 2, 5, 16}) {
        for (int limits = 0; limits < 3; ++limits) {
            SCOPED_TRACE(std::to_string(threads) + " threads, limits " + std::to_string(limits));
            survey_options options = options_with(threads);
            if (limits > 0) {
                // Small batches, every archive read by a job of its own
                // and its members in runs of two, and the bound on
                // waiting output reached at once.
                options.limits.batch_files = 3;
                options.limits.handed_archive = 0;
                options.limits.large_archive = 0;
                options.limits.member_run = 2;
                options.limits.most_waiting = limits == 1 ? 1 : 20000;
            }
            const survey_output r = run_on_tree(options);
            EXPECT_EQ(r.out, whole.out);
            EXPECT_EQ(r.err, whole.err);
            EXPECT_EQ(r.status, whole.status);
        }
    }
}

// Memory from the system, but for the n-th request, which fails.
struct failing_memory {
    std::atomic<long> requests{0};
    long failing = 0;
};

void* get_failing(void* context, std::size_t bytes) {
    auto* m = static_cast<failing_memory*>(context);
    if (++m->requests == m->failing) {
        return nullptr;
    }
    return ::operator new(bytes, std::nothrow);
}

void put_failing(void* /*context*/, void* block) {
    ::operator delete(block);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool starts_with(const std::vector<std::string>& lines, const std::vector<std::string>& start) {
    return start.size() <= lines.size() && std::equal(start.begin(), start.end(), lines.begin());
}

TEST(SurveyEngine, EveryAllocationThatFailsEndsTheSurveyWithAClearLine) {
    // Each allocation of the survey fails in turn, on one thread and on
    // several: the survey either gets by (a reader of members it could
    // not have is named; an archive in a member it has no room to hold is
    // passed by), or ends with an out-of-memory line and no counts, after
    // a start of what the whole survey writes.
    make_tree();
    const survey_output whole = run_on_tree(options_with(1));
    const std::vector<std::string> whole_out = lines_of(whole.out);
    for (const int threads : {1, 4, -4}) {
        bool passed = false;
        for (long n = 1; !passed && n < 100000; ++n) {
            SCOPED_TRACE(std::to_string(threads) + " threads, request " + std::to_string(n));
            failing_memory memory;
            memory.failing = n;
            survey_options options = options_with(threads < 0 ? -threads : threads);
            if (threads < 0) {
                // Small batches, every archive read by a job of its own
                // and its members in runs of two: the memory of the jobs
                // handed out fails too.
                options.limits.batch_files = 3;
                options.limits.handed_archive = 0;
                options.limits.large_archive = 0;
                options.limits.member_run = 2;
            }
            options.memory = {get_failing, put_failing, &memory};
            const survey_output r = run_on_tree(options);
            passed = memory.requests < n;
            if (passed) {
                EXPECT_EQ(r.out, whole.out);
                EXPECT_EQ(r.err, whole.err);
                break;
            }
            const std::vector<std::string> out = lines_of(r.out);
            if (r.out == whole.out) {
                continue; // it got by
            }
            const std::string too_large = ": an archive in an archive, too large to read here!";
            const std::size_t named = r.err.find(too_large);
            if (named != std::string::npos) {
                // No room to hold an archive in a member: it is passed by,
                // named, and the survey goes on; only its members are not
                // listed.
                const std::size_t from = r.err.rfind("FATAL ERROR!  ", named) + 14;
                const std::string inner = r.err.substr(from, named - from) + "!/";
                const auto before_counts = [](const std::string& text) {
                    return lines_of(text.substr(0, text.find("\nSurveyed ")));
                };
                std::vector<std::string> expected;
                for (const std::string& line : before_counts(whole.out)) {
                    if (line.find(inner) == std::string::npos) {
                        expected.push_back(line);
                    }
                }
                ASSERT_NE(r.out.find("\nSurveyed "), std::string::npos) << r.out;
                EXPECT_EQ(before_counts(r.out), expected) << r.out;
                continue;
            }
            ASSERT_TRUE(starts_with(whole_out, out)) << r.out;
            EXPECT_EQ(r.out.find("\nSurveyed "), std::string::npos) << "no counts";
            EXPECT_EQ(r.status, 1);
            const std::vector<std::string> err = lines_of(r.err);
            ASSERT_FALSE(err.empty());
            EXPECT_NE(err.back().find("ut of memory, the survey ends!"), std::string::npos)
                << r.err;
        }
        EXPECT_TRUE(passed);
    }
}

} // namespace
