// Running the built program and capturing what it does.
#ifndef KALSTERN_TESTS_RUN_PROGRAM_H
#define KALSTERN_TESTS_RUN_PROGRAM_H

#include <optional>
#include <string>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status; // the exit status, or -1 when the program did not exit
    int signal; // the signal that ended it, or 0
};

// The command that starts the program under test: KALSTERN_RUNNER (for
// instance an emulator) if set, then `program`, or KALSTERN_EXE, or the
// program built alongside the tests.
std::vector<std::string> program_command(const std::string& program = "");

struct run_options {
    // When not negative: the largest file the program may write (RLIMIT_FSIZE),
    // with SIGXFSZ ignored so that a write past it fails instead.
    long long file_size_limit = -1;
    // When not negative: the most files the program may have open at once
    // (RLIMIT_NOFILE).
    long long open_files_limit = -1;
    // Run as an ordinary user (nobody) when the tests run as root.
    bool unprivileged = false;
    // Another build of the program to run instead.
    std::string program;
    // NAME=VALUE settings added to the program's environment.
    std::vector<std::string> environment;
    // Standard output goes to a pipe that nobody reads any more.
    bool output_unread = false;
    // When set: standard input is on the null device, and these standard
    // streams (0, 1, 2) are closed instead. Otherwise standard input alone
    // is closed.
    std::optional<std::vector<int>> closed;
    // The folder the program starts in, if not the tests' own.
    std::string directory;
    // Standard streams sent to a file instead of a pipe, as a shell's
    // `>>FILE` (O_WRONLY | O_APPEND) or `<>FILE` (O_RDWR) does.
    struct redirect {
        int descriptor;
        std::string path;
        int flags;
    };
    std::vector<redirect> redirects;
    // A command the program is run under (strace and its options).
    std::vector<std::string> wrapper;
    // What the program printed as it is. Otherwise, for a run with an
    // option (which ends its last line), the last line break is checked
    // and taken off, so that the expectations read as the texts do.
    bool raw = false;
};

// A run of the program that has been started and not yet waited for.
struct started_run {
    int pid;
    int out;
    int err;
};

// Starts the program with `arguments`, standard output and standard error
// on separate pipes and standard input closed (unless `options` say
// otherwise).
started_run start_kalstern(const std::vector<std::string>& arguments, run_options options = {});

// Reads each of two descriptors (one that is negative is passed by) into
// its text until it ends, then closes it.
void read_to_end(int first, std::string* first_text, int second, std::string* second_text);

// Collects what a started run prints and waits for it to end.
run_result finish_kalstern(const started_run& run);

// Starts the program and waits for it to end.
run_result run_kalstern(const std::vector<std::string>& arguments, run_options options = {});

// Keeps the JSON Lines of a survey, for the test that judges every line
// the suites' surveys write against the shipped schema: in a file of its
// own in the folder KALSTERN_JSON_LINES names (nothing where it is not
// set). run_kalstern keeps what a survey with --json writes; a test that
// runs the program otherwise keeps its lines itself.
void keep_json_lines(const std::string& lines);

// Whether `arguments` ask for a JSON survey of some path: --survey and
// --json among the options before the first path.
bool asks_for_json_survey(const std::vector<std::string>& arguments);

// The path of `name` on PATH, or "".
std::string on_path(const std::string& name);

// Runs the program with `arguments` under `strace`, logging to `log`, and
// gives the options of a run in which the read that delivers byte
// `position` of the file whose name ends in `name` fails with EIO (and,
// with `and_after`, every read after it). The wrapper is empty where no
// such read was seen. For runs on one thread.
run_options failing_read_of(const std::string& strace, const std::vector<std::string>& arguments,
                            const std::string& name, long long position, const std::string& log,
                            bool and_after = false);

// A copy of the program under test in `folder`, which an ordinary user
// may run; its path.
std::string program_for_an_ordinary_user(const std::string& folder);

// `text` with its line breaks as the program under test writes them (CR LF
// when KALSTERN_CRLF is set).
std::string native(const std::string& text);

#endif
