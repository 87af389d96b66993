// KALSTERN: rewrites the device identifier that an MS-DOS game executable
// keeps in front of its vendor identifier.
#include "file_run.h"
#include "patch/say.h"
#include "platform/answer.h"
#include "platform/platform.h"
#include "status.h"
#include "survey/survey.h"

#include <cstring>

namespace {

constexpr const char* version_line = "KALSTERN 1.0\n";
constexpr const char* banner = "\nKALSTERN.EXE msdos-lumarc patcher V1.0 (12/23/97)";

// What the leading options ask for: of a run on one file (--check,
// --undo, --backup, `--`, and --jobs, which a survey takes too), and of
// the program.
struct options {
    file_job file;
    bool survey = false;
    bool help = false;
    bool version = false;
    bool json = false;
    bool every_file = false;  // --all: a JSON record for every file surveyed
    bool jobs_unread = false; // --jobs without a number after it
    int first_argument = 1;   // argv index of the file name
};

bool same_text(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

void help_message() {
    say(standard_output, "\n\nUsage : KALSTERN.EXE [source file]");
    say(standard_output, "\n\n\t[source file] -- MSDOS game-binary (EXE) to patch ");
    say(standard_output, "\n\n\t*** MAKE A BACKUP OF THE EXE BEFORE PROCEEDING!!! ***\n");
    say(standard_output, "\n\n\t\tKALSTERN.EXE patches MSDOS Pallidor-Ready (Quorbel)");
    say(standard_output, "\n\t\texe's so the Pallidor Tarvex chips can run them natively");
    say(standard_output, "\n\t\tunder MSDOS, without the overhead of Win95's MS-DOS box.");
    say(standard_output, "\n\t\tOn the command-line, type the name of the game's EXE.");
    say(standard_output, "\n\n\t(refer to KALSTERN.TXT for a list of compatible games.)");
}

// Where there are no threads (MS-DOS, the page): the options in nine
// lines, so that the whole text (24 lines) leaves the banner on a 25-line
// screen.
void short_options_message() {
    say(standard_output, "\n\nOptions, given before the file name:");
    say(standard_output, "\n\t--check   show what a patch would do (status 0: it would patch)");
    say(standard_output, "\n\t--undo    put the original deviceID back;  --check --undo: show it");
    say(standard_output, "\n\t--backup  copy GAME.EXE to GAME.BAK first, if there is a change");
    say(standard_output, "\n\t--survey [--json [--all]] PATH...  files (and ZIP members) to patch");
    say(standard_output, "\n\t--jobs N  taken for scripts: this program reads on one thread");
    say(standard_output, "\n\t--help, -h, /?  this text;  --version;  --  ends the options\n");
}

void options_message() {
    if (!has_threads()) {
        short_options_message();
        return;
    }
    say(standard_output, "\n\nOptions, given before the file name:");
    say(standard_output, "\n\t--check     show what a patch would do, and change nothing");
    say(standard_output, "\n\t            (status 0: it would patch; 2: it would not)");
    say(standard_output, "\n\t--undo      put the original deviceID back over the replacement");
    say(standard_output, "\n\t--check --undo   show what an undo would do");
    say(standard_output, "\n\t--backup    copy GAME.EXE to GAME.BAK first, if there is a change");
    say(standard_output, "\n\t--survey PATH... tell which files under the paths would patch,");
    say(standard_output, "\n\t            and which in the ZIP archives and disk images there");
    say(standard_output, "\n\t--json      with --survey: one JSON object a line, for programs");
    say(standard_output, "\n\t--all       with --json: an object for every file surveyed");
    say(standard_output, "\n\t--in IMAGE  the file named next is in the disk image IMAGE");
    say(standard_output, "\n\t--jobs N    read on N threads (default: one per processor)");
    say(standard_output, "\n\t--help, -h, /?   show this text;  --version   show the version");
    say(standard_output, "\n\t--          end the options: the next word is the file name\n");
}

// The decimal number, from 1 on, that `word` is and nothing else; 0 where
// it is none. Larger ones are read as most_jobs_asked.
constexpr int most_jobs_asked = 1000;

int read_count(const char* word) {
    int count = 0;
    for (const char* c = word; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        count = count * 10 + (*c - '0');
        count = count > most_jobs_asked ? most_jobs_asked : count;
    }
    return count;
}

// Reads the options in front of the file name: only these exact words are
// options, and `--` ends them.
options read_options(int argc, char** argv) {
    options o;
    for (; o.first_argument < argc; ++o.first_argument) {
        const char* word = argv[o.first_argument];
        if (same_text(word, "--check")) {
            o.file.check = true;
        } else if (same_text(word, "--undo")) {
            o.file.undo = true;
        } else if (same_text(word, "--backup")) {
            o.file.backup = true;
        } else if (same_text(word, "--json")) {
            o.json = true;
        } else if (same_text(word, "--all")) {
            o.every_file = true;
        } else if (same_text(word, "--survey")) {
            o.survey = true;
        } else if (same_text(word, "--in")) {
            o.file.in_image = true;
        } else if (same_text(word, "--jobs")) {
            o.file.jobs = o.first_argument + 1 < argc ? read_count(argv[o.first_argument + 1]) : 0;
            o.jobs_unread = o.file.jobs == 0;
            ++o.first_argument;
        } else if (same_text(word, "--help") || same_text(word, "-h") || same_text(word, "/?")) {
            o.help = true;
        } else if (same_text(word, "--version")) {
            o.version = true;
        } else {
            if (same_text(word, "--")) {
                ++o.first_argument;
                o.file.ended = true;
            }
            break;
        }
    }
    o.file.options_given = o.first_argument > 1;
    return o;
}

// A survey's paths are its last words, as a patch's file name is: a word
// after the first path that looks like an option (begins with `-`, or is
// /?) is refused, as an option after a file name is, and so is a first
// path like an option that names nothing, unless `--` came before them.
// True when refused, and said why.
bool refuse_survey_words(int count, char* const* paths, const options& o) {
    if (o.file.ended) {
        return false;
    }
    if (paths[0][0] == '-' && !name_exists(paths[0])) {
        say_fatal("", paths[0], " is not an option: --help lists them!");
        return true;
    }
    for (int i = 1; i < count; ++i) {
        if (paths[i][0] == '-' || same_text(paths[i], "/?")) {
            say_fatal("", paths[i], " after the paths: options come before them!");
            return true;
        }
    }
    return false;
}

// The program's messages must never land in the file it works on, as they
// would when the shell sends standard output or standard error there. Then
// nothing is written to that stream, nor to the file; the other stream, if
// it goes elsewhere, says why. Looked at before anything is printed; true
// when refused.
bool refuse_streams_into(const char* name) {
    const bool output = stream_is_named_file(standard_output, name);
    const bool error = stream_is_named_file(standard_error, name);
    if (!output && !error) {
        return false;
    }
    if (!error) {
        say_fatal("Standard output goes to ", name, ": send it elsewhere!");
        if (named_file_is_empty(name)) {
            say(standard_error, "\nThe shell emptied it before KALSTERN started (>):");
            say(standard_error, "\nrestore it from your backup.");
        }
    } else if (!output) {
        say(standard_output, banner);
        say(standard_output, "\nFATAL ERROR!  Standard error goes to ");
        say_name(standard_output, name);
        say(standard_output, ": send it elsewhere!");
    }
    return true;
}

// The run the options ask for, each job handed to its own routine: the
// version or the help here, a survey to survey, one file to run_file; its
// status.
int run(int argc, char** argv, const options& o) {
    if (o.version && !o.help) {
        say(standard_output, version_line);
        return status_done;
    }
    const bool names_file = argc >= 2 && !o.help && o.first_argument < argc;
    // A survey names several; a patch one.
    const int named = names_file ? (o.survey ? argc - o.first_argument : 1) : 0;
    for (int i = 0; i < named; ++i) {
        if (refuse_streams_into(argv[o.first_argument + i])) {
            return status_fatal;
        }
    }
    // A survey in JSON Lines writes nothing else on standard output.
    const bool json_survey = o.json && o.survey && names_file;
    if (!json_survey) {
        say(standard_output, banner);
    }
    if (o.json && !o.survey) {
        say_fatal("--json", "", " lists a survey: give it with --survey!");
        return status_fatal;
    }
    if (o.every_file && !(o.json && o.survey)) {
        say_fatal("--all", "", " lists every file, in JSON: give it with --survey --json!");
        return status_fatal;
    }
    if (o.jobs_unread) {
        say_fatal("--jobs", "", " needs a number of threads, 1 or more!");
        return status_fatal;
    }
    if (o.survey && !o.help && !names_file) {
        say_fatal("--survey", "", " needs a path: a file or a folder to survey!");
        return status_fatal;
    }
    if (!names_file) {
        help_message();
        if (argc < 2) {
            return status_done;
        }
        options_message();
        return o.help ? status_done : status_fatal;
    }
    if (o.survey) {
        const int count = argc - o.first_argument;
        if (refuse_survey_words(count, argv + o.first_argument, o)) {
            return status_fatal;
        }
        const survey_form form =
            !json_survey ? text_form : (o.every_file ? json_every_file_form : json_form);
        return survey(count, argv + o.first_argument,
                      o.file.jobs > 0 ? o.file.jobs : processor_count(), form);
    }
    run_outcome outcome;
    const int status = run_file(o.file, argc - o.first_argument, argv + o.first_argument, &outcome);
    if (hands_over_answers) {
        hand_over_answer(outcome.kind, outcome.flags, outcome.position, outcome.value,
                         outcome.name);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    start_program(&argc, &argv);
    const options o = read_options(argc, argv);
    const int status = run(argc, argv, o);
    // A plain run (a file and its replacement, or nothing) prints what it
    // always has; with an option, the output ends its last line, so that
    // the prompt starts a line of its own.
    if (o.first_argument > 1) {
        end_line();
    }
    return status;
}
