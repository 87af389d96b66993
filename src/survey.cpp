#include "survey.h"

#include "patch/identifier.h"
#include "patch/packer.h"
#include "patch/patch_file.h"
#include "patch/say.h"
#include "platform/platform.h"
#include "status.h"

#include <cstring>

namespace {

// What the survey says of a file, or of what it met on the way.
enum verdict {
    patchable,
    ambiguous,
    patched,
    near_end,
    no_device,
    packed,     // no vendor identifier to be seen: compressed by a packer
    read_error, // a check would end with its fatal read error
    no_vendor,  // counted as a file only
    unreadable, // could not be opened or read
    skipped,
    verdict_count,
};

// Each verdict's word in its line (none for those without a line) and in
// the counts.
struct verdict_words {
    const char* line;
    const char* counted;
};

constexpr verdict_words words[verdict_count] = {
    {"\npatchable +", "patchable,"}, {"\nambiguous +", "ambiguous,"},
    {"\npatched +", "patched,"},     {"\nnear-end +", "near-end,"},
    {"\nno-device +", "no-device,"}, {"\npacked +", "packed,"},
    {"\nerror +", nullptr},          {nullptr, nullptr},
    {nullptr, "unreadable,"},        {nullptr, "skipped."},
};

// The order of the counts after the bytes; read errors count as unreadable.
constexpr verdict counted_order[] = {patchable, ambiguous, patched,    near_end,
                                     no_device, packed,    unreadable, skipped};

struct tally {
    file_pos files = 0;
    file_pos folders = 0;
    file_pos bytes = 0;
    file_pos counts[verdict_count] = {};
    bool failed = false;        // a path named nothing, or a file could not be read
    bool out_of_memory = false; // the survey ended before its end
};

// A file's verdict and the position that matters for it.
struct judged {
    verdict what;
    file_pos at;
};

// What a check and a check of an undo with the default replacement say,
// printing nothing: the same engine as a run's.
patch_plan survey_plan(run_kind kind) {
    patch_plan plan = patch_plan_for(kind, dry_run, replacement);
    plan.quiet = true;
    return plan;
}

bool writes(const patch_result& result) {
    return result.outcome == written_alone || result.outcome == written_then_vendor;
}

// A file's verdict. A check of an undo is made where the check saw the
// replacement in front of a vendor identifier: until the first of those,
// an undo examines the same vendor identifiers as a patch and finds
// nothing to undo at any, so elsewhere it would write nothing.
judged judge(game_file* file) {
    const patch_result checked = patch_file(file, survey_plan(patch_run));
    if (checked.outcome != failed_fatally && checked.last_vendor < 0) {
        const packer_mark mark = find_packer(file);
        return mark.name != nullptr ? judged{packed, mark.at} : judged{no_vendor, -1};
    }
    switch (checked.outcome) {
    case failed_fatally:
        return {read_error, checked.fatal_at};
    case written_alone:
        return {patchable, checked.written_at};
    case written_then_vendor:
        return {ambiguous, checked.written_at};
    case nothing_written:
        break;
    }
    if (checked.looks_done) {
        const patch_result undone = patch_file(file, survey_plan(undo_run));
        if (writes(undone)) {
            return {patched, undone.written_at};
        }
    }
    return {checked.ended_early ? near_end : no_device, checked.last_vendor};
}

// Counts a verdict, and prints its line where it has one.
void record(tally* t, const judged& j, const char* name) {
    ++t->counts[j.what == read_error ? unreadable : j.what];
    if (j.what == read_error || j.what == unreadable) {
        t->failed = true;
    }
    if (words[j.what].line != nullptr) {
        say_position(standard_output, words[j.what].line, j.at, " ");
        say_escaped(standard_output, name);
    }
}

// A fatal line that names a path, escaped as in the verdict lines.
void say_fatal_path(const char* before, const char* path, const char* after) {
    say_fatal(before, "", "");
    say_escaped(standard_error, path);
    say(standard_error, after);
}

void survey_file(const walk_entry& entry, tally* t) {
    open_failure why = open_failed;
    file_pos size = 0;
    game_file* file = open_walked_file(entry, &size, &why);
    if (file != nullptr && (size == 0 || game_file_takes_output(file))) {
        // Nothing to scan, a pseudo file that tells no size, or the file
        // the survey's own lines go to: not read.
        close_game_file(file);
        record(t, {skipped, -1}, entry.path);
        return;
    }
    ++t->files;
    if (file == nullptr && why == replaced) {
        record(t, {skipped, -1}, entry.path); // changed under the walk
        return;
    }
    if (file == nullptr) {
        if (why == in_use) {
            say_fatal_path("", entry.path, " is in use by another program!");
        } else {
            say_fatal_path("Could not open ", entry.path, "!");
        }
        record(t, {unreadable, -1}, entry.path);
        return;
    }
    t->bytes += size;
    record(t, judge(file), entry.path);
    close_game_file(file);
}

void survey_path(const char* path, tally* t) {
    tree_walk* walk = start_walk(path);
    if (walk == nullptr) {
        say_fatal_path("", path, " could not be surveyed here!");
        t->failed = true;
        return;
    }
    walk_entry entry{};
    while (next_in_walk(walk, &entry)) {
        switch (entry.kind) {
        case walk_file:
            survey_file(entry, t);
            break;
        case walk_folder:
            ++t->folders;
            break;
        case walk_skipped:
            record(t, {skipped, -1}, entry.path);
            break;
        case walk_missing:
            say_fatal_path("Could not open ", entry.path, "!");
            t->failed = true;
            break;
        case walk_unreadable:
            say_fatal_path("", entry.path, " could not be read!");
            record(t, {unreadable, -1}, entry.path);
            break;
        case walk_too_long:
            say_fatal_path("", entry.path, ": the path is too long!");
            record(t, {unreadable, -1}, entry.path);
            break;
        case walk_no_memory:
            say_fatal_path("", entry.path, ": out of memory, the survey ends!");
            t->out_of_memory = true;
            end_walk(walk);
            return;
        }
    }
    end_walk(walk);
}

// The counts are wrapped to fit an 80-column screen.
constexpr long screen_width = 79;

// How many digits a count has (without a 64-bit division, which the
// MS-DOS build has no routine for).
long digits_of(file_pos count) {
    long digits = 1;
    for (file_pos power = 10; count >= power && digits < 19; power *= 10) {
        ++digits;
    }
    return digits;
}

void say_counts(const tally& t) {
    say_position(standard_output, "\nSurveyed ", t.files, " files in ");
    say_position(standard_output, "", t.folders, " folders (");
    say_position(standard_output, "", t.bytes, " bytes):");
    long column = static_cast<long>(std::strlen("Surveyed  files in  folders ( bytes):")) +
                  digits_of(t.files) + digits_of(t.folders) + digits_of(t.bytes);
    for (const verdict v : counted_order) {
        const long width =
            digits_of(t.counts[v]) + 1 + static_cast<long>(std::strlen(words[v].counted));
        if (column + 1 + width > screen_width) {
            say(standard_output, "\n");
            column = 0;
        } else {
            say(standard_output, " ");
            ++column;
        }
        say_position(standard_output, "", t.counts[v], " ");
        say(standard_output, words[v].counted);
        column += width;
    }
}

} // namespace

int survey(int count, char* const* paths) {
    tally t;
    for (int i = 0; i < count && !t.out_of_memory; ++i) {
        survey_path(paths[i], &t);
    }
    if (t.out_of_memory) {
        // No counts: they would pass for the whole.
        return status_fatal;
    }
    say_counts(t);
    if (t.failed) {
        return status_fatal;
    }
    return t.counts[patchable] > 0 ? status_done : status_would_not_patch;
}
