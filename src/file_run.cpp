#include "file_run.h"

#include "archive/zip_archive.h"
#include "hex_scan.h"
#include "in_image.h"
#include "parallel/scan_ahead.h"
#include "patch/identifier.h"
#include "patch/packer.h"
#include "patch/patch_file.h"
#include "patch/say.h"
#include "platform/answer.h"
#include "platform/platform.h"
#include "status.h"

#include <cstring>

namespace {

// is_period looks no further than this into a name.
constexpr int period_search_limit = 1000;
// The replacement identifier is limited to 16 bits.
constexpr identifier argument_mask = 0x0000FFFFu;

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

void say_unopened(const char* name, open_failure why, const file_job& job) {
    if (why == in_use) {
        say_fatal("", name, " is in use by another program: nothing was changed!");
        return;
    }
    say_fatal("Could not open ", name, "!");
    if (job.check || job.undo || job.backup) {
        // Not a plain run: why, where the system can tell.
        say_why_unopened(name, job.check ? read_only : read_write);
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

void say_backup_made(console_stream stream, const char* backup, game_file* image) {
    if (image != nullptr) {
        // The copy of a whole disk image, and how large it is.
        say(stream, "\nThe image as it was is in ");
        say_escaped(stream, backup);
        say_position(stream, " (", game_file_size(image), " bytes).");
        return;
    }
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
bool read_value_words(const file_job& job, int count, char** words, identifier* value) {
    const char* name = words[0];
    // A word like an option that names nothing, before a second word: an
    // option mistyped, not a file (`--` makes it one).
    if (!job.ended && name[0] == '-' && count > 1 && !name_exists(name)) {
        say_fatal("", name, " is not an option: --help lists them!");
        return false;
    }
    if (count > 1) {
        if (!accept_second_argument(words[1])) {
            return false;
        }
        *value = read_replacement(words[1], *value);
    }
    // A word after the replacement would be ignored: an option typed last
    // (the user asked for a check, not a patch), or another file.
    if (count > 2) {
        say_fatal("", words[2], " is one word too many: one file, one value!");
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
void say_fault(run_fault fault, const char* name, const file_job& job, const member_guard& guard,
               const char* backup) {
    if (fault == fault_refused) {
        say_refused(name, guard, job.undo);
    } else if (fault == fault_backup_unnamed) {
        say_fatal("", name, fault_line(fault));
    } else if (fault == fault_backup_taken || fault == fault_backup_not_made) {
        say_fatal("The backup ", backup, fault_line(fault));
    } else {
        say(standard_error, fault_line(fault));
    }
}

bool writes(const patch_result& result) {
    return result.outcome == written_alone || result.outcome == written_then_vendor;
}

// Closes the file, and the image it lies in where it lies in one; 0, or
// -1 where the close failed.
int close_run(game_file* file, image_target* image) {
    if (image == nullptr) {
        return close_game_file(file);
    }
    return close_image_target(image);
}

// A check's last words, after the scan's: a packer, an archive, the
// backup; then the file is closed. The check's status, and in `*outcome`
// what it found, which chooses its last lines and its status.
int finish_check(const file_job& job, game_file* file, image_target* image, const patch_plan& plan,
                 const patch_result& result, member_guard* guard, const char* backup,
                 run_outcome* outcome) {
    check_findings found;
    if (hides_vendor(result)) {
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
    found.read_failed = !know_archive(guard);
    found.in_archive =
        !found.read_failed && (writes(result) ? result.refused : guard->kind != no_archive);
    *outcome = classify(plan, result, found);
    if (outcome->fault != fault_none) {
        say_fault(outcome->fault, "", job, *guard, backup);
        close_run(file, image);
        return status_fatal;
    }
    if (outcome->kind == outcome_in_archive && guard->kind == zip_damaged) {
        say(standard_output, "\nCheck only: a damaged ZIP archive, which a patch could break:");
        say(standard_output, "\nnothing would be written.");
    } else if (outcome->kind == outcome_in_archive) {
        say(standard_output, "\nCheck only: a ZIP archive, which a patch would break:");
        say(standard_output, "\nunpack it, then check and patch the EXE inside.");
    }
    if (image != nullptr && target_unwritable(image) != nullptr) {
        say(standard_output, "\nCheck only: ");
        say(standard_output, target_unwritable(image));
        say(standard_output, ".");
    }
    if (guard->kind == zip_found && guard->span.trailing > 0) {
        say_position(standard_output, "\nCheck only: ", guard->span.trailing,
                     " bytes follow the ZIP archive's end.");
    }
    if (close_run(file, image) != 0) {
        return status_close_failed;
    }
    if (job.backup && would_patch(*outcome) && !check_backup(backup)) {
        found.backup_blocked = true;
        *outcome = classify(plan, result, found);
    }
    return would_patch(*outcome) ? status_done : status_would_not_patch;
}

// The outcome of a job that ended before the engine ran.
run_outcome ended_before_run(const file_job& job, outcome_kind kind, run_fault fault = fault_none) {
    return outcome_before_run(
        kind, (job.undo ? outcome_undo : 0U) | (job.check ? outcome_check : 0U), fault);
}

} // namespace

int run_file(const file_job& job, int count, char** words, run_outcome* outcome) {
    // A file in a disk image: --in IMAGE PATH, or IMAGE!/PATH after an
    // option.
    char image_name[made_name_room];
    const char* inner = nullptr;
    if (job.in_image && count >= 2) {
        std::memcpy(image_name, words[0],
                    std::strlen(words[0]) < made_name_room ? std::strlen(words[0]) + 1 : 1);
        image_name[made_name_room - 1] = '\0';
        inner = words[1];
        --count;
        ++words;
    } else if (job.in_image) {
        say_fatal("--in", "", " needs a disk image and the path of a file in it!");
        if (hands_over_answers) {
            *outcome = ended_before_run(job, outcome_words_refused);
        }
        return status_fatal;
    } else if (job.options_given && !job.ended) {
        const std::size_t length = image_part_of(words[0]);
        if (length > 0) {
            std::memcpy(image_name, words[0], length);
            image_name[length] = '\0';
            inner = words[0] + length + 1;
        }
    }
    const char* name = words[0];
    identifier value = replacement;
    if (!read_value_words(job, count, words, &value)) {
        if (hands_over_answers) {
            *outcome = ended_before_run(job, outcome_words_refused);
        }
        return status_fatal;
    }
    game_file* file = nullptr;
    image_target* image = nullptr;
    if (inner != nullptr) {
        if (open_in_image(image_name, inner, job.check, &image) != image_file_opened) {
            if (hands_over_answers) {
                *outcome = ended_before_run(job, outcome_unopened);
            }
            return status_fatal;
        }
        if (job.check && target_damaged(image)) {
            // Its bytes cannot be read where the chain goes wrong.
            say(standard_output, "\nCheck only: ");
            say(standard_output, target_unwritable(image));
            say(standard_output, ": nothing would be written.");
            if (hands_over_answers) {
                *outcome = ended_before_run(job, outcome_no_pair);
                outcome->flags |= outcome_unwritable;
            }
            return close_image_target(image) != 0 ? status_close_failed : status_would_not_patch;
        }
        file = target_file(image);
        name = target_name(image);
    } else {
        open_failure why = open_failed;
        file = open_game_file(name, job.check ? read_only : read_write, &why);
        if (file == nullptr) {
            say_unopened(name, why, job);
            if (hands_over_answers) {
                *outcome = ended_before_run(job, outcome_unopened);
            }
            return status_fatal;
        }
    }

    patch_plan plan =
        patch_plan_for(job.undo ? undo_run : patch_run, job.check ? dry_run : write_run, value);
    // The backup is of the file, or of the whole image it lies in.
    const char* copied_name = image != nullptr ? image_name : name;
    char backup[backup_name_room];
    const bool backup_named = job.backup && backup_name_for(copied_name, backup);
    // Nothing is written into the data of an archive's member.
    member_guard guard{};
    guard.file = file;
    if (job.backup && !job.check) {
        if (!backup_named) {
            close_run(file, image);
            say_fault(fault_backup_unnamed, copied_name, job, guard, nullptr);
            if (hands_over_answers) {
                *outcome = ended_before_run(job, outcome_failed, fault_backup_unnamed);
            }
            return status_fatal;
        }
        plan.backup = backup;
        plan.backup_from = image != nullptr ? target_image(image) : nullptr;
    }
    // A check says whether the patch it describes could be made.
    plan.writable =
        !job.check || (image == nullptr ? game_file_writable(name, file)
                                        : game_file_writable(image_name, target_image(image)) &&
                                              target_unwritable(image) == nullptr);
    // A large file is read and scanned ahead on the other processors.
    scan_ahead* ahead = image == nullptr
                            ? start_scan_ahead(file, job.jobs > 0 ? job.jobs : processor_count())
                            : nullptr;
    if (ahead != nullptr) {
        plan.look_ahead = look_ahead;
        plan.ahead = ahead;
    }
    plan.may_write = may_write;
    plan.guard = &guard;
    const patch_result result = patch_file(file, plan);
    end_scan_ahead(ahead);
    if (result.outcome == failed_fatally) {
        say_fault(result.fault, name, job, guard, backup);
        if (result.backed_up) {
            say_backup_made(standard_error, backup,
                            image != nullptr ? target_image(image) : nullptr);
        }
        close_run(file, image);
        if (hands_over_answers) {
            *outcome = classify(plan, result, check_findings{});
        }
        return status_fatal;
    }
    if (result.backed_up) {
        say_backup_made(standard_output, backup, image != nullptr ? target_image(image) : nullptr);
    }
    if (job.check) {
        return finish_check(job, file, image, plan, result, &guard, backup_named ? backup : nullptr,
                            outcome);
    }
    if (hands_over_answers) {
        *outcome = classify(plan, result, check_findings{});
    }
    return close_run(file, image) != 0 ? status_close_failed : status_done;
}
