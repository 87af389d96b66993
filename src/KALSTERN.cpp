// KALSTERN: rewrites the device identifier that an MS-DOS game executable
// keeps in front of its vendor identifier.
#include "answer.h"
#include "archive/zip_archive.h"
#include "hex_scan.h"
#include "parallel/scan_ahead.h"
#include "patch/identifier.h"
#include "patch/packer.h"
#include "patch/patch_file.h"
#include "patch/say.h"
#include "platform/platform.h"
#include "status.h"
#include "survey/survey.h"

#include <cstring>

namespace {

// is_period looks no further than this into a name.
constexpr int period_search_limit = 1000;
// The replacement identifier is limited to 16 bits.
constexpr identifier argument_mask = 0x0000FFFFu;

constexpr const char* version_line = "KALSTERN 1.0\n";
constexpr const char* banner = "\nKALSTERN.EXE msdos-lumarc patcher V1.0 (12/23/97)";

// What the leading options ask for.
struct options {
    bool check = false;
    bool undo = false;
    bool survey = false;
    bool help = false;
    bool version = false;
    bool backup = false;
    bool json = false;
    int jobs = 0;             // --jobs N; 0: one per processor
    bool jobs_unread = false; // --jobs without a number after it
    bool ended = false;       // by `--`: the next word is the file name, whatever it is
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
    say(standard_output,
        "\n\t--survey [--json] PATH...  which files (and ZIP members) would patch");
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
    say(standard_output, "\n\t            and which in the ZIP archives there");
    say(standard_output, "\n\t--json      with --survey: one JSON object a line, for programs");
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
            o.check = true;
        } else if (same_text(word, "--undo")) {
            o.undo = true;
        } else if (same_text(word, "--backup")) {
            o.backup = true;
        } else if (same_text(word, "--json")) {
            o.json = true;
        } else if (same_text(word, "--survey")) {
            o.survey = true;
        } else if (same_text(word, "--jobs")) {
            o.jobs = o.first_argument + 1 < argc ? read_count(argv[o.first_argument + 1]) : 0;
            o.jobs_unread = o.jobs == 0;
            ++o.first_argument;
        } else if (same_text(word, "--help") || same_text(word, "-h") || same_text(word, "/?")) {
            o.help = true;
        } else if (same_text(word, "--version")) {
            o.version = true;
        } else {
            if (same_text(word, "--")) {
                ++o.first_argument;
                o.ended = true;
            }
            break;
        }
    }
    return o;
}

int is_period(const char* name) {
    for (int i = 0; i < period_search_limit && name[i] != '\0'; ++i) {
        if (name[i] == '.') {
            return 1;
        }
    }
    return 0;
}

// The replacement identifier from the second argument: the lower 16 bits of
// the number it holds, or `value` unchanged when it holds no digit.
identifier read_replacement(const char* argument, identifier value) {
    std::uint32_t number = 0;
    if (scan_hex(argument, &number)) {
        return number & argument_mask;
    }
    return value;
}

// A second argument that is not simply a number must not be read as the
// replacement: an option typed after the file name (the user asked for a
// check, not a patch), or a second name (the shell expands GAME*.EXE to
// several). False when refused, and said why.
bool accept_second_argument(const char* argument) {
    if (is_hex_number(argument)) {
        return true;
    }
    if (argument[0] == '-' || argument[0] == '/') {
        say_fatal("", argument, " after the file name: options come before it!");
        return false;
    }
    if (!name_exists(argument)) {
        return true;
    }
    // Two lines, to fit the screen.
    say_fatal("", argument,
              " is a file, not a replacement:\none file at a time, and the replacement is a "
              "hexadecimal number!");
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

void say_unopened(const char* name, open_failure why, const options& o) {
    if (why == in_use) {
        say_fatal("", name, " is in use by another program: nothing was changed!");
        return;
    }
    say_fatal("Could not open ", name, "!");
    if (o.check || o.undo || o.backup) {
        // Not a plain run: why, where the system can tell.
        say_why_unopened(name, o.check ? read_only : read_write);
    }
    if (is_period(name) == 0) {
        say(standard_error, "\n(did you enter the COMPLETE (");
        say_name(standard_error, name);
        say(standard_error, ".EXE) name?");
    }
    if (name_is_folder(name)) {
        say(standard_error, "\n(a folder: try KALSTERN --survey ");
        say_name(standard_error, name);
        say(standard_error, ")");
    }
}

// Room for a backup's name: the game file's, with its extension replaced.
constexpr int backup_name_room = made_name_room;
constexpr const char* backup_extension = ".BAK";

// The backup's name for `name`, beside it: its extension replaced by .BAK,
// or .BAK added where it has none. False when it does not fit.
bool backup_name_for(const char* name, char* backup) {
    const std::size_t length = std::strlen(name);
    std::size_t stem = length;
    for (std::size_t i = length; i > 0; --i) {
        const char c = name[i - 1];
        if (c == '/' || c == '\\' || c == ':') {
            break;
        }
        if (c == '.') {
            stem = i - 1;
            break;
        }
    }
    if (stem == 0 || stem + std::strlen(backup_extension) >= backup_name_room) {
        return false;
    }
    std::memcpy(backup, name, stem);
    std::memcpy(backup + stem, backup_extension, std::strlen(backup_extension) + 1);
    return true;
}

// Room for the name of a member a write would fall into, as it is shown:
// less on MS-DOS, whose stack is small.
constexpr long guarded_name_room = made_name_room < 512 ? made_name_room : 512;

// What keeps a write out of a ZIP archive: whether the file is one, and
// where it lies in the file, told once; and where a write would fall in
// it, the member whose data holds the four bytes, if any.
struct member_guard {
    game_file* file;
    bool asked;
    archive_kind kind; // zip_damaged too where its directory does not add up
    archive_span span; // of a zip_found
    bool read_failed;  // whether the file is an archive could not be told
    bool inside;       // the bytes of the write refused lie in `member`'s data
    zip_member member;
    char name[guarded_name_room];
};

// Finds out once whether the file is a ZIP archive, and where it lies,
// reading its whole directory; false where a read failed on the way.
bool know_archive(member_guard* guard) {
    if (!guard->asked) {
        guard->asked = true;
        guard->member.name = guard->name;
        guard->member.name_room = guarded_name_room;
        const file_pos size = game_file_size(guard->file);
        zip_archive archive{};
        file_pos failed_at = -1;
        guard->kind =
            size < 0 ? no_archive
                     : find_archive(guard->file, size, &archive, &failed_at, reach_whole_comment);
        guard->read_failed = size < 0 || failed_at >= 0;
        if (guard->kind == zip_found) {
            const member_step step = span_of(&archive, &guard->member, &guard->span);
            guard->read_failed = step == directory_unreadable;
            guard->kind = step == member_read ? zip_found : zip_damaged;
        }
    }
    return !guard->read_failed;
}

// The plan's guard: a write may go ahead where it changes no byte of an
// archive, nor of a damaged one; where it would change a member's data,
// that member is named.
write_answer may_write(void* g, file_pos position) {
    auto* guard = static_cast<member_guard*>(g);
    if (!know_archive(guard)) {
        return write_unknown;
    }
    if (guard->kind == no_archive ||
        (guard->kind == zip_found &&
         (position + identifier_size <= guard->span.from || position >= guard->span.to))) {
        return write_allowed;
    }
    if (guard->kind == zip_found) {
        zip_archive archive{};
        file_pos failed_at = -1;
        if (find_archive(guard->file, game_file_size(guard->file), &archive, &failed_at,
                         reach_whole_comment) != zip_found) {
            return write_unknown; // the file changed under the run
        }
        const member_step step =
            member_over(&archive, position, position + identifier_size, &guard->member);
        if (step == directory_unreadable) {
            return write_unknown;
        }
        guard->inside = step == member_read;
    }
    return write_breaks;
}

// A write refused: the archive, the member, and what to do instead.
void say_refused(const char* name, const member_guard& guard, bool undo) {
    const char* would = undo ? "an undo would" : "a patch would";
    say(standard_error, "\nFATAL ERROR!  ");
    say_name(standard_error, name);
    if (guard.kind == zip_damaged) {
        say(standard_error, ": a damaged ZIP archive, which ");
        say(standard_error, would);
        say(standard_error, " break:\nnothing was written.");
        return;
    }
    if (guard.inside) {
        say(standard_error, "!/");
        say_escaped_bytes(standard_error, guard.member.name,
                          static_cast<std::size_t>(guard.member.name_length));
    }
    say(standard_error, ": ");
    say(standard_error, would);
    say(standard_error, " break the ZIP archive!");
    say(standard_error, "\nUnpack it, then patch the EXE inside: nothing was written.");
}

void say_backup_made(console_stream stream, const char* backup) {
    say(stream, "\nThe file as it was is in ");
    say_escaped(stream, backup);
    say(stream, ".");
}

// A check with --backup answers for the backup too: whether the name
// `backup` (nullptr where none fits) is free and its folder writable.
bool check_backup(const char* backup) {
    const copy_result could = backup == nullptr ? copy_failed : can_copy_to(backup);
    if (could == copied) {
        return true;
    }
    if (backup == nullptr) {
        say(standard_output, "\nCheck only: but no backup's name fits beside it.");
    } else {
        say(standard_output, "\nCheck only: but the backup ");
        say_escaped(standard_output, backup);
        say(standard_output,
            could == copy_name_taken ? " exists already." : " could not be made there.");
    }
    return false;
}

// The words after the file's name: a replacement, into `*value`, and
// nothing more; false, after saying why, where they are not that.
bool read_value_words(const options& o, int argc, char** argv, identifier* value) {
    const char* name = argv[o.first_argument];
    // A word like an option that names nothing, before a second word: an
    // option mistyped, not a file (`--` makes it one).
    if (!o.ended && name[0] == '-' && argc > o.first_argument + 1 && !name_exists(name)) {
        say_fatal("", name, " is not an option: --help lists them!");
        return false;
    }
    if (argc > o.first_argument + 1) {
        if (!accept_second_argument(argv[o.first_argument + 1])) {
            return false;
        }
        *value = read_replacement(argv[o.first_argument + 1], *value);
    }
    // A word after the replacement would be ignored: an option typed last
    // (the user asked for a check, not a patch), or another file.
    if (argc > o.first_argument + 2) {
        say_fatal("", argv[o.first_argument + 2], " is one word too many: one file, one value!");
        return false;
    }
    return true;
}

// Each fault's fatal line, with its leading line break; for the backup's,
// the end of the line after the backup's name.
const char* fault_line(run_fault fault) {
    switch (fault) {
    case fault_seek:
        return "\nFATAL ERROR!  Could not seek that location!";
    case fault_write:
        return "\nFATAL ERROR!  Could not write to file!";
    case fault_changed:
        return "\nFATAL ERROR!  The file has changed since it was read: nothing was written!";
    case fault_cut_short:
        return "\nFATAL ERROR!  The file was cut short while it was written: check it!";
    case fault_backup_taken:
        return " exists already: nothing was written!";
    case fault_backup_not_made:
        return " could not be made: nothing was written!";
    case fault_backup_unnamed:
        return ": no backup's name fits beside it!";
    case fault_none:
    case fault_read:
    case fault_refused:
        break;
    }
    return "\nFATAL ERROR!  fread() failed!";
}

// The fatal line of a fault: the one place a run's faults are worded. A
// refused write names the archive and the member, a backup's fault the
// backup's name (or where none fits, the file's).
void say_fault(run_fault fault, const char* name, const options& o, const member_guard& guard,
               const char* backup) {
    if (fault == fault_refused) {
        say_refused(name, guard, o.undo);
    } else if (fault == fault_backup_unnamed) {
        say_fatal("", name, fault_line(fault));
    } else if (fault == fault_backup_taken || fault == fault_backup_not_made) {
        say_fatal("The backup ", backup, fault_line(fault));
    } else {
        say(standard_error, fault_line(fault));
    }
}

// A check's last words, after the scan's: a packer, an archive, the
// backup; then the file is closed. The check's status, and its answer.
int finish_check(game_file* file, const options& o, const patch_plan& plan,
                 const patch_result& result, member_guard* guard, const char* backup,
                 run_answer* answer) {
    check_findings found;
    if (result.last_vendor < 0) {
        // No vendor identifier to be seen: a packed file hides them.
        found.packer = find_packer(file);
        if (found.packer.name != nullptr) {
            say(standard_output, "\nCheck only: packed with ");
            say(standard_output, found.packer.name);
            say_position(standard_output, " (+", found.packer.at, "); unpack it, then check it.");
        }
    }
    // A patch would break an archive: a member's CRC-32 would no longer
    // match, or its headers would no longer hold together. Said last, as
    // the one verdict. A write before the archive (a program with an
    // archive appended) breaks none.
    const bool writes = result.outcome == written_alone || result.outcome == written_then_vendor;
    if (!know_archive(guard)) {
        say_fault(fault_read, "", o, *guard, backup);
        close_game_file(file);
        answer_early(answer, answer_failed, result.written_at);
        return status_fatal;
    }
    const bool is_archive = writes ? result.refused : guard->kind != no_archive;
    found.in_archive = is_archive;
    if (is_archive && guard->kind == zip_damaged) {
        say(standard_output, "\nCheck only: a damaged ZIP archive, which a patch could break:");
        say(standard_output, "\nnothing would be written.");
    } else if (is_archive) {
        say(standard_output, "\nCheck only: a ZIP archive, which a patch would break:");
        say(standard_output, "\nunpack it, then check and patch the EXE inside.");
    }
    if (guard->kind == zip_found && guard->span.trailing > 0) {
        say_position(standard_output, "\nCheck only: ", guard->span.trailing,
                     " bytes follow the ZIP archive's end.");
    }
    if (close_game_file(file) != 0) {
        return status_close_failed;
    }
    bool would_patch = !is_archive && result.outcome == written_alone && plan.writable &&
                       plan.write != plan.look_for;
    if (o.backup && would_patch) {
        would_patch = check_backup(backup);
        found.backup_blocked = !would_patch;
    }
    if (hands_over_answers) {
        *answer = answer_for_run(plan, result, found);
    }
    return would_patch ? status_done : status_would_not_patch;
}

// The single-file job: a patch, an undo or a check of either, on the file
// named at argv[first], with the replacement after it; its status, and
// its answer.
int patch_one(const options& o, int argc, char** argv, run_answer* answer) {
    const char* name = argv[o.first_argument];
    identifier value = replacement;
    if (hands_over_answers) {
        answer->flags = (o.undo ? answer_undo : 0U) | (o.check ? answer_check : 0U);
    }
    if (!read_value_words(o, argc, argv, &value)) {
        answer_early(answer, answer_words_refused);
        return status_fatal;
    }
    open_failure why = open_failed;
    game_file* file = open_game_file(name, o.check ? read_only : read_write, &why);
    if (file == nullptr) {
        say_unopened(name, why, o);
        answer_early(answer, answer_unopened);
        return status_fatal;
    }

    patch_plan plan =
        patch_plan_for(o.undo ? undo_run : patch_run, o.check ? dry_run : write_run, value);
    char backup[backup_name_room];
    const bool backup_named = o.backup && backup_name_for(name, backup);
    // Nothing is written into the data of an archive's member.
    member_guard guard{};
    guard.file = file;
    if (o.backup && !o.check) {
        if (!backup_named) {
            close_game_file(file);
            say_fault(fault_backup_unnamed, name, o, guard, nullptr);
            answer_early(answer, answer_failed);
            return status_fatal;
        }
        plan.backup = backup;
    }
    // A check says whether the patch it describes could be made.
    plan.writable = !o.check || game_file_writable(name, file);
    // A large file is read and scanned ahead on the other processors.
    scan_ahead* ahead = start_scan_ahead(file, o.jobs > 0 ? o.jobs : processor_count());
    if (ahead != nullptr) {
        plan.look_ahead = look_ahead;
        plan.ahead = ahead;
    }
    plan.may_write = may_write;
    plan.guard = &guard;
    const patch_result result = patch_file(file, plan);
    end_scan_ahead(ahead);
    if (result.outcome == failed_fatally) {
        say_fault(result.fault, name, o, guard, backup);
        if (result.backed_up) {
            say_backup_made(standard_error, backup);
        }
        close_game_file(file);
        if (hands_over_answers) {
            *answer = answer_for_failure(plan, result);
        }
        return status_fatal;
    }
    if (result.backed_up) {
        say_backup_made(standard_output, backup);
    }
    if (o.check) {
        return finish_check(file, o, plan, result, &guard, backup_named ? backup : nullptr, answer);
    }
    if (hands_over_answers) {
        *answer = answer_for_run(plan, result, check_findings{});
    }
    return close_game_file(file) != 0 ? status_close_failed : status_done;
}

// The run the options ask for; its status.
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
    if (o.jobs_unread) {
        say_fatal("--jobs", "", " needs a number of threads, 1 or more!");
        return status_fatal;
    }
    if (!names_file) {
        help_message();
        if (argc < 2) {
            return status_done;
        }
        options_message();
        if (o.survey && !o.help) {
            say_fatal("--survey", "", " needs a file or a folder to survey!");
        }
        return o.help ? status_done : status_fatal;
    }
    if (o.survey) {
        return survey(argc - o.first_argument, argv + o.first_argument,
                      o.jobs > 0 ? o.jobs : processor_count(), json_survey ? json_form : text_form);
    }
    run_answer answer;
    const int status = patch_one(o, argc, argv, &answer);
    if (hands_over_answers) {
        hand_over_answer(answer);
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
