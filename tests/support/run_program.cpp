/*
 * Launches the program in a forked child with its streams on pipes, drains both pipes and turns
 * the wait status into a result. A run goes through start_kalstern, then finish_kalstern, which
 * reads to the end before it waits; run_kalstern joins the two and adds the checks on the last
 * line break and the keeping of JSON lines. Environment variables choose the runner, the program
 * and the line-break style. The tracing helper builds on run_kalstern to find which read call a
 * later run should fail.
 */
#include "support/run_program.h"

#include <gtest/gtest.h>

#include "support/messages.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// The runner is added as a single word, so it cannot carry arguments of its own. The program is
// the last element, which program_for_an_ordinary_user relies on when it takes back().
std::vector<std::string> program_command(const std::string& program) {
    std::vector<std::string> command;
    if (const char* runner = std::getenv("KALSTERN_RUNNER"); runner != nullptr && *runner) {
        command.emplace_back(runner);
    }
    const char* exe = std::getenv("KALSTERN_EXE");
    if (!program.empty()) {
        command.push_back(program);
    } else {
        command.emplace_back(exe != nullptr && *exe ? exe : KALSTERN_PATH);
    }
    return command;
}

started_run start_kalstern(const std::vector<std::string>& arguments, run_options options) {
    std::vector<std::string> command = options.wrapper;
    const std::vector<std::string> program = program_command(options.program);
    command.insert(command.end(), program.begin(), program.end());
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `command`, which must stay alive and unchanged until
    // the child has called execvp.
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // The pid of -1 is how finish_kalstern recognises a run that never started.
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        return {-1, -1, -1};
    }
    // The read end is closed before the fork, so no process holds it and the program's writes to
    // standard output fail. The -1 makes read_to_end pass this stream by.
    if (options.output_unread) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(STDIN_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        if (options.closed) {
            // Standard input was closed just above and open takes the lowest free descriptor, so
            // the null device is expected to land on 0. Any other number means the setup went
            // wrong.
            const int null_input = open("/dev/null", O_RDONLY);
            if (null_input != STDIN_FILENO) {
                _exit(126);
            }
            for (const int stream : *options.closed) {
                close(stream);
            }
        }
        // Redirections are opened before the change of folder, so a relative path here is resolved
        // from the tests' own folder.
        for (const run_options::redirect& r : options.redirects) {
            const int file = open(r.path.c_str(), r.flags);
            if (file < 0 || dup2(file, r.descriptor) != r.descriptor) {
                _exit(126);
            }
            close(file);
        }
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
            _exit(126);
        }
        if (options.file_size_limit >= 0) {
            // An ignored signal stays ignored across execvp, so this setting reaches the program.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.open_files_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.open_files_limit),
                               static_cast<rlim_t>(options.open_files_limit)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (std::string& setting : options.environment) {
            // putenv keeps a pointer to the string instead of copying it. That is enough here,
            // since the strings live until execvp replaces the process.
            putenv(setting.data());
        }
        if (options.unprivileged && geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            // The group has to change first: once the user is no longer root, setgid would be
            // refused.
            if (setgid(nobody) != 0 || setuid(nobody) != 0) {
                _exit(126);
            }
        }
        // execvp returns only on failure. _exit then leaves without flushing the stdio buffers
        // copied from the test process; 127 marks a failed start and 126 a failed setup step.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must drop its write ends, or read_to_end would never see the end of either pipe.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {child, out_pipe[0], err_pipe[0]};
}

// Both descriptors are served from one loop because a program that fills one pipe blocks until it
// is read; draining them one after the other could leave both sides waiting.
void read_to_end(int first, std::string* first_text, int second, std::string* second_text) {
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    std::string* sinks[2] = {first_text, second_text};
    int open_ends = (first >= 0 ? 1 : 0) + (second >= 0 ? 1 : 0);
    while (open_ends > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN. A hang-up without data thus reaches the
            // read that returns 0 and closes the descriptor. poll itself skips entries whose
            // descriptor is negative.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // The end, or EIO on a terminal once the program has ended.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_ends;
            }
        }
    }
}

run_result finish_kalstern(const started_run& run) {
    run_result result{"", "", -1, 0};
    if (run.pid < 0) {
        result.err = "pipe failed";
        return result;
    }
    // Reading comes before waitpid, since a program blocked on a full pipe would never end.
    read_to_end(run.out, &result.out, run.err, &result.err);
    int status = 0;
    waitpid(run.pid, &status, 0);
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A run ended by a signal keeps the status of -1 set above.
        result.signal = WTERMSIG(status);
    }
    return result;
}

namespace {

// Whether the run is given an option, before any file's name.
bool has_option(const std::vector<std::string>& arguments) {
    static const char* const words[] = {"--check",   "--undo",   "--survey", "--help", "-h", "/?",
                                        "--version", "--backup", "--jobs",   "--json", "--"};
    // Only the first argument is compared, so a file name followed by --check does not count as
    // having an option.
    for (const char* word : words) {
        if (!arguments.empty() && arguments[0] == word) {
            return true;
        }
    }
    return false;
}

// Takes `ending` off the end of `text`; false where it does not end so.
bool take_off(std::string* text, const std::string& ending) {
    // The size test comes first because the subtraction in the comparison would wrap for a text
    // shorter than the ending.
    if (text->size() < ending.size() ||
        text->compare(text->size() - ending.size(), ending.size(), ending) != 0) {
        return false;
    }
    text->resize(text->size() - ending.size());
    return true;
}

} // namespace

void keep_json_lines(const std::string& lines) {
    const char* folder = std::getenv("KALSTERN_JSON_LINES");
    if (folder == nullptr || *folder == '\0' || lines.empty()) {
        return;
    }
    // The process number and this counter together keep names apart, both between test processes
    // and within one: process 4711 writes 4711-1.jsonl, then 4711-2.jsonl.
    static int kept = 0;
    std::filesystem::create_directories(folder);
    const std::string name = std::string(folder) + "/" + std::to_string(getpid()) + "-" +
                             std::to_string(++kept) + ".jsonl";
    std::ofstream(name, std::ios::binary) << lines;
}

bool asks_for_json_survey(const std::vector<std::string>& arguments) {
    bool survey = false;
    bool json = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--survey") {
            survey = true;
        } else if (word == "--json") {
            json = true;
        } else if (word == "--jobs") {
            // The word after --jobs is its value and is skipped. In `--survey --jobs 4 --json DIR`
            // the 4 would otherwise pass for the first path and end the scan before --json is
            // seen.
            ++i;
        } else if (word == "--") {
            return survey && json && i + 1 < arguments.size();
        } else if (word.rfind("--", 0) != 0) {
            return survey && json;
        }
    }
    return false;
}

run_result run_kalstern(const std::vector<std::string>& arguments, run_options options) {
    // A stream sent to a file keeps its line break there.
    const bool checked = !options.raw && has_option(arguments) && !options.output_unread;
    const bool json_survey = asks_for_json_survey(arguments) && options.redirects.empty();
    // `options` is moved from here, so whatever depends on it is worked out beforehand.
    run_result r = finish_kalstern(start_kalstern(arguments, std::move(options)));
    if (json_survey) {
        keep_json_lines(r.out);
    }
    if (checked && r.status >= 0 && (!r.out.empty() || !r.err.empty())) {
        // The stream written last ends with it: standard error's lines
        // all start with one, so where it ends with one, it was last.
        const std::string line_break = native("\n");
        // The short circuit matters: standard output is trimmed only when standard error does not
        // end with a line break, so one break at most is removed.
        EXPECT_TRUE(take_off(&r.err, line_break) || take_off(&r.out, line_break))
            << "the last line is not ended:\n"
            << r.out << "\n--\n"
            << r.err;
    }
    return r;
}

std::string native(const std::string& text) {
    const char* crlf = std::getenv("KALSTERN_CRLF");
    // A value that begins with 0 counts as unset.
    if (crlf == nullptr || *crlf == '\0' || *crlf == '0') {
        return text;
    }
    return text::crlf(text);
}

std::string program_for_an_ordinary_user(const std::string& folder) {
    namespace fs = std::filesystem;
    const std::string program = folder + "/KALSTERN";
    // copy_file throws if the target already exists, so a folder can take only one such copy.
    fs::copy_file(program_command().back(), program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return program;
}

run_options failing_read_of(const std::string& strace, const std::vector<std::string>& arguments,
                            const std::string& name, long long position, const std::string& log,
                            bool and_after) {
    // The first run only records the system calls. Its log is then replayed to follow the file's
    // position and find the number of the call that delivers the wanted byte.
    run_options traced;
    traced.wrapper = {strace, "-e", "trace=openat,read,lseek,pread64", "-o", log};
    // LeakSanitizer cannot look at a traced process.
    traced.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    run_kalstern(arguments, traced);
    // The reads are counted from the program's start, the loader's
    // included, each kind apart (as strace counts them to inject): a read
    // of the file follows its position, a positioned read gives its own.
    std::ifstream reads(log);
    int failing = 0;
    std::string failing_call;
    int counted_reads = 0;
    int counted_preads = 0;
    std::string descriptor;
    long long at = 0;
    for (std::string line; std::getline(reads, line) && failing == 0;) {
        const std::size_t equals = line.rfind(") = ");
        const long long result = std::atoll(line.substr(line.rfind("= ") + 2).c_str());
        // The closing quote ties the match to the end of the logged path. The descriptor stays as
        // text, to be compared with the first argument of later calls.
        if (line.rfind("openat(", 0) == 0 && line.find(name + "\"") != std::string::npos) {
            descriptor = line.substr(line.rfind("= ") + 2);
        } else if (!descriptor.empty() && line.rfind("lseek(" + descriptor + ",", 0) == 0) {
            at = result;
        } else if (line.rfind("read(", 0) == 0) {
            ++counted_reads;
            if (!descriptor.empty() && line.rfind("read(" + descriptor + ",", 0) == 0) {
                // From position 4096, a read that returns 1028 covers bytes 4096 to 5123, so it is
                // the one for position 5000. A result of 0 or -1 can never match.
                if (at <= position && at + result > position) {
                    failing = counted_reads;
                    failing_call = "read";
                }
                at += result;
            }
        } else if (line.rfind("pread64(", 0) == 0) {
            ++counted_preads;
            if (!descriptor.empty() && equals != std::string::npos &&
                line.rfind("pread64(" + descriptor + ",", 0) == 0) {
                // The offset is the last argument, found by searching back from the closing
                // bracket: `1028, 4096) = 1028` gives 4096.
                const long long offset =
                    std::atoll(line.substr(line.rfind(", ", equals) + 2).c_str());
                if (offset <= position && offset + result > position) {
                    failing = counted_preads;
                    failing_call = "pread64";
                }
            }
        }
    }
    run_options failing_run;
    failing_run.environment = traced.environment;
    if (failing > 0) {
        // With the twelfth read chosen, `when=12` fails that call alone and `when=12+` fails it
        // and every later read. The trace goes to /dev/null so that it does not mix with the
        // program's standard error.
        failing_run.wrapper = {strace, "-o", "/dev/null", "-e",
                               "inject=" + failing_call + ":error=EIO:when=" +
                                   std::to_string(failing) + (and_after ? "+" : "")};
    }
    return failing_run;
}

std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "";
    for (std::size_t at = 0; at <= folders.size();) {
        // The last folder has no colon after it, so npos is cut to the length. For `/bin:/usr/bin`
        // the ends are 4 and 13, and the next start of 14 stops the loop.
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string candidate = folders.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return "";
}
