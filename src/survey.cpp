#include "survey.h"

#include "patch/identifier.h"
#include "patch/patch_file.h"
#include "patch/say.h"
#include "platform/platform.h"

namespace {

constexpr int status_failed = 1;
constexpr int status_none_patchable = 2;

// What a check and a check of an undo with the default replacement say,
// printing nothing: the same engine as a run's.
constexpr patch_plan check_plan{device, replacement, false, true, true, true};
constexpr patch_plan undo_check_plan{replacement, device, true, true, true, true};

struct tally {
    file_pos files;
    file_pos folders;
    file_pos bytes;
    file_pos patchable;
    file_pos ambiguous;
    file_pos patched;
    file_pos near_end;
    file_pos no_device;
    file_pos unreadable;
    file_pos skipped;
    bool failed; // a path named nothing, or a file could not be read
};

void say_verdict(const char* verdict, file_pos at, const char* name) {
    say_position(standard_output, verdict, at, " ");
    say(standard_output, name);
}

void say_failure(const char* before, const char* name, const char* after) {
    say(standard_error, before);
    say(standard_error, name);
    say(standard_error, after);
}

bool writes(const patch_result& result) {
    return result.outcome == written_alone || result.outcome == written_then_vendor;
}

// A file that a check would find a vendor identifier in: its verdict. A
// check of an undo is made where the check saw the replacement in front of
// a vendor identifier: until the first of those, an undo examines the same
// vendor identifiers as a patch and finds nothing to undo at any, so
// elsewhere it would write nothing.
void judge(game_file* file, const patch_result& checked, const char* name, tally* t) {
    patch_result undone{nothing_written, -1, -1, false, false};
    if (checked.outcome == nothing_written && checked.looks_done) {
        undone = patch_file(file, undo_check_plan);
    }
    if (checked.outcome == failed_fatally) {
        say_verdict("\nerror +", checked.last_vendor, name);
        ++t->unreadable;
        t->failed = true;
    } else if (checked.outcome == written_alone) {
        say_verdict("\npatchable +", checked.written_at, name);
        ++t->patchable;
    } else if (checked.outcome == written_then_vendor) {
        say_verdict("\nambiguous +", checked.written_at, name);
        ++t->ambiguous;
    } else if (writes(undone)) {
        say_verdict("\npatched +", undone.written_at, name);
        ++t->patched;
    } else if (checked.ended_early) {
        say_verdict("\nnear-end +", checked.last_vendor, name);
        ++t->near_end;
    } else {
        say_verdict("\nno-device +", checked.last_vendor, name);
        ++t->no_device;
    }
}

void survey_file(const walk_entry& entry, tally* t) {
    ++t->files;
    open_failure why = open_failed;
    file_pos size = 0;
    game_file* file = open_walked_file(entry.path, &size, &why);
    if (file == nullptr) {
        if (why == in_use) {
            say_failure("\nFATAL ERROR!  ", entry.path, " is in use by another program!");
        } else {
            say_failure("\nFATAL ERROR!  Could not open ", entry.path, "!");
        }
        ++t->unreadable;
        t->failed = true;
        return;
    }
    t->bytes += size;
    const patch_result checked = patch_file(file, check_plan);
    if (checked.last_vendor >= 0) {
        judge(file, checked, entry.path, t);
    }
    close_game_file(file);
}

void survey_path(const char* path, tally* t) {
    tree_walk* walk = start_walk(path);
    if (walk == nullptr) {
        say_failure("\nFATAL ERROR!  ", path, " could not be surveyed here!");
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
            ++t->skipped;
            break;
        case walk_missing:
            say_failure("\nFATAL ERROR!  Could not open ", entry.path, "!");
            t->failed = true;
            break;
        case walk_unreadable:
            say_failure("\nFATAL ERROR!  ", entry.path, " could not be read!");
            ++t->unreadable;
            t->failed = true;
            break;
        case walk_too_long:
            say_failure("\nFATAL ERROR!  ", entry.path, ": the path is too long!");
            ++t->unreadable;
            t->failed = true;
            break;
        }
    }
    end_walk(walk);
}

} // namespace

int survey(int count, char* const* paths) {
    tally t{};
    for (int i = 0; i < count; ++i) {
        survey_path(paths[i], &t);
    }
    say_position(standard_output, "\nSurveyed ", t.files, " files in ");
    say_position(standard_output, "", t.folders, " folders (");
    say_position(standard_output, "", t.bytes, " bytes): ");
    say_position(standard_output, "", t.patchable, " patchable, ");
    say_position(standard_output, "", t.ambiguous, " ambiguous, ");
    say_position(standard_output, "", t.patched, " patched, ");
    say_position(standard_output, "", t.near_end, " near-end, ");
    say_position(standard_output, "", t.no_device, " no-device, ");
    say_position(standard_output, "", t.unreadable, " unreadable, ");
    say_position(standard_output, "", t.skipped, " skipped.");
    if (t.failed) {
        return status_failed;
    }
    return t.patchable > 0 ? 0 : status_none_patchable;
}
