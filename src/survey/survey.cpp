#include "survey/survey.h"

#include "archive/zip_archive.h"
#include "archive/zip_member.h"
#include "parallel/work_pool.h"
#include "patch/identifier.h"
#include "patch/packer.h"
#include "patch/patch_file.h"
#include "patch/say.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "status.h"
#include "survey/survey_parts.h"
#include "survey/tree_jobs.h"

#include <cstring>

namespace {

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
    {nullptr, "unreadable,"},        {nullptr, "archived-unread,"},
    {nullptr, "skipped."},
};

// The order of the counts after the bytes; read errors count as unreadable.
constexpr verdict counted_order[] = {patchable, ambiguous,  patched,         near_end, no_device,
                                     packed,    unreadable, archived_unread, skipped};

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

// What the survey calls a file: a path, or an archive's path and the
// name of a member in it, written with "!/" between them.
struct file_name {
    const char* path;
    const char* member; // nullptr for a file of the system's
    std::size_t member_length;
};

// Where a member read whole lies in its archive: where its packed bytes
// start, how many they are, and how they are packed.
struct member_place {
    file_pos data;
    file_pos packed;
    unsigned method;
    file_pos size; // unpacked
};

void say_name(console_stream stream, const file_name& name) {
    say_escaped(stream, name.path);
    if (name.member != nullptr) {
        say(stream, "!/");
        say_escaped_bytes(stream, name.member, name.member_length);
    }
}

// Where set, the survey prints one JSON object a line (JSON Lines) in
// place of its lines and counts. Set before any thread starts.
bool json_lines = false;

// A verdict's word in JSON, or nullptr for one that has no object.
const char* json_word(verdict v) {
    switch (v) {
    case patchable:
        return "patchable";
    case ambiguous:
        return "ambiguous";
    case patched:
        return "patched";
    case near_end:
        return "near-end";
    case no_device:
        return "no-device";
    case packed:
        return "packed";
    case read_error:
        return "error";
    case unreadable:
        return "unreadable";
    case archived_unread:
        return "archived-unread";
    case no_vendor:
    case skipped:
    case verdict_count:
        break;
    }
    return nullptr;
}

void say_json_string(const char* text, std::size_t length, bool as_text) {
    say(standard_output, "\"");
    say_json_text(standard_output, text, length, as_text);
    say(standard_output, "\"");
}

// The name's fields: its path, and for a member the archive and the
// member too; "escaped" where a name is no UTF-8, and is written as the
// text lines show it.
void say_json_name(const file_name& name) {
    const std::size_t path_length = std::strlen(name.path);
    const bool path_text = !is_utf8(name.path, path_length);
    const bool member_text = name.member != nullptr && !is_utf8(name.member, name.member_length);
    say(standard_output, "\"path\":\"");
    say_json_text(standard_output, name.path, path_length, path_text);
    if (name.member != nullptr) {
        say(standard_output, "!/");
        say_json_text(standard_output, name.member, name.member_length, member_text);
        say(standard_output, "\",\"archive\":");
        say_json_string(name.path, path_length, path_text);
        say(standard_output, ",\"member\":");
        say_json_string(name.member, name.member_length, member_text);
    } else {
        say(standard_output, "\"");
    }
    if (path_text || member_text) {
        say(standard_output, ",\"escaped\":true");
    }
}

void say_json_record(const judged& j, const file_name& name, const char* reason,
                     const member_place* place) {
    const char* word = json_word(j.what);
    if (word == nullptr) {
        return;
    }
    say(standard_output, "{\"verdict\":\"");
    say(standard_output, word);
    say(standard_output, "\",");
    if (j.at >= 0) {
        say_position(standard_output, "\"position\":", j.at, ",");
    }
    say_json_name(name);
    if (place != nullptr) {
        say_position(standard_output, ",\"data\":", place->data, "");
        say_position(standard_output, ",\"packed\":", place->packed, "");
        say_position(standard_output, ",\"method\":", place->method, "");
        say_position(standard_output, ",\"size\":", place->size, "");
    }
    if (reason != nullptr) {
        say(standard_output, ",\"reason\":\"");
        say(standard_output, reason);
        say(standard_output, "\"");
    }
    say(standard_output, "}\n");
}

// Counts a verdict, and prints its line where it has one; `reason` says
// why a file or a member could not be read, `place` where a member read
// whole lies.
void record(tally* t, const judged& j, const file_name& name, const char* reason = nullptr,
            const member_place* place = nullptr) {
    ++t->counts[j.what == read_error ? unreadable : j.what];
    if (j.what == read_error || j.what == unreadable || j.what == archived_unread) {
        t->failed = true;
    }
    if (json_lines) {
        say_json_record(j, name, reason, place);
    } else if (words[j.what].line != nullptr) {
        say_position(standard_output, words[j.what].line, j.at, " ");
        say_name(standard_output, name);
    }
}

// A fatal line that names a file, escaped as in the verdict lines.
void say_fatal_name(const char* before, const file_name& name, const char* after) {
    say_fatal(before, "", "");
    say_name(standard_error, name);
    say(standard_error, after);
}

void say_fatal_path(const char* before, const char* path, const char* after) {
    say_fatal_name(before, {path, nullptr, 0}, after);
}

void say_no_memory(tally* t, const file_name& name) {
    say_fatal_name("", name, ": out of memory, the survey ends!");
    t->out_of_memory = true;
}

// Whether an archive's member is itself an archive: it is skipped, not
// opened.
bool holds_archive(game_file* member) {
    unsigned char start[4];
    return read_at(member, 0, start, 4) == 4 && start[0] == 'P' && start[1] == 'K' &&
           ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6));
}

// Why a member was not read, after its name.
const char* fault_words(member_fault fault) {
    switch (fault) {
    case member_encrypted_fault:
        return ": encrypted, not read!";
    case member_method_unknown:
        return ": packed by a method not read here!";
    case member_damaged:
        return ": damaged, not read!";
    case member_too_long:
        return ": unpacks past its size, not read!";
    case member_too_short:
        return ": unpacks short of its size, not read!";
    case member_crc_wrong:
        return ": its CRC-32 is wrong, not read!";
    case member_cut_short:
        return ": cut short, not read!";
    case member_read_failed:
        return ": could not be read!";
    case member_outside:
        return ": lies outside the archive, not read!";
    case member_overlapping:
        return ": overlaps another member, not read!";
    case member_sound:
    case member_no_memory:
        break;
    }
    return "";
}

// The fault's words for JSON: its words without the colon and the "!".
const char* fault_reason(member_fault fault) {
    switch (fault) {
    case member_encrypted_fault:
        return "encrypted";
    case member_method_unknown:
        return "packed by a method not read here";
    case member_damaged:
        return "damaged";
    case member_too_long:
        return "unpacks past its size";
    case member_too_short:
        return "unpacks short of its size";
    case member_crc_wrong:
        return "its CRC-32 is wrong";
    case member_cut_short:
        return "cut short";
    case member_read_failed:
        return "could not be read";
    case member_outside:
        return "lies outside the archive";
    case member_overlapping:
        return "overlaps another member";
    case member_sound:
    case member_no_memory:
        break;
    }
    return "";
}

// Reads one member whose data starts at `data` in the archive's file, and
// says what it says, as of a file.
void read_member(game_file* archive, const file_name& name, file_pos data, member_fault fault,
                 tally* t, member_reader* reader) {
    const zip_member& m = *reader_member(reader);
    game_file* file = fault != member_sound ? nullptr : open_member(reader, archive, data, &fault);
    if (file != nullptr && holds_archive(file)) {
        // Not opened in turn.
        close_game_file(file);
        record(t, {skipped, -1}, name);
        return;
    }
    ++t->files;
    judged j{unreadable, -1};
    if (file != nullptr) {
        j = judge(file);
        fault = finish_member(reader);
        t->bytes += member_bytes_read(reader);
        close_game_file(file);
    }
    if (fault == member_no_memory) {
        say_no_memory(t, name);
    } else if (fault != member_sound) {
        say_fatal_name("", name, fault_words(fault));
        record(t, {archived_unread, -1}, name, fault_reason(fault));
    } else {
        const member_place place{data, m.packed_size, m.method, m.size};
        record(t, j, name, nullptr, &place);
    }
}

// The room's reader of members, made the first time it is asked for;
// nullptr where there is no memory for one.
member_reader* room_reader(worker_room* room) {
    if (!room->tried) {
        room->tried = true;
        room->reader = start_member_reader();
    }
    return room->reader;
}

// Whether a member is empty, and skipped unread.
bool is_empty(const zip_member& m) {
    return m.size == 0 && (m.flags & member_encrypted) == 0;
}

// Surveys one member, which the room's reader holds, as a file: its data
// is claimed here, in the directory's order, and the member is handed to
// another thread where the room hands members out. The tally to go on
// with.
tally* survey_member(zip_archive* archive, const file_name& name, tally* t, worker_room* room) {
    const zip_member& m = *reader_member(room->reader);
    member_fault fault = member_sound;
    file_pos data = -1;
    if (!is_empty(m)) {
        data = member_data(*archive, m);
        const member_claim claim = data < 0 ? claim_taken : claim_member(archive, m, data);
        if (data < 0) {
            fault = member_damaged;
        } else if (claim != claim_taken) {
            fault = claim == claim_outside ? member_outside : member_overlapping;
        }
    }
    if (room->handing != nullptr) {
        member_handing* h = room->handing;
        if (tally* next = h->hand(h->context, name.path, archive->size, m, data, fault)) {
            return next;
        }
    }
    if (is_empty(m)) {
        record(t, {skipped, -1}, name);
    } else {
        read_member(archive->file, name, data, fault, t, room->reader);
    }
    return t;
}

} // namespace

void survey_handed_member(game_file* archive, const char* path, const handed_member& handed,
                          tally* t, worker_room* room) {
    const zip_member& m = handed.member;
    const file_name name{path, m.name, static_cast<std::size_t>(m.name_length)};
    if (is_empty(m)) {
        record(t, {skipped, -1}, name);
        return;
    }
    if (room_reader(room) == nullptr) {
        say_no_memory(t, name);
        return;
    }
    zip_member* held = reader_member(room->reader);
    char* room_for_name = held->name;
    const long name_room = held->name_room;
    *held = m;
    held->name = room_for_name;
    held->name_room = name_room;
    held->name_length = m.name_length < name_room ? m.name_length : name_room - 1;
    std::memcpy(held->name, m.name, static_cast<std::size_t>(held->name_length));
    held->name[held->name_length] = '\0';
    const member_fault fault =
        handed.fault != member_sound || archive != nullptr ? handed.fault : member_read_failed;
    read_member(archive, {path, held->name, static_cast<std::size_t>(held->name_length)},
                handed.data, fault, t, room->reader);
}

namespace {

void say_damaged(const char* path, tally* t) {
    say_fatal_path("", path, ": a damaged ZIP archive, not read to its end!");
    record(t, {archived_unread, -1}, {path, nullptr, 0}, "a damaged ZIP archive");
}

// A read of the file that failed: the file, or the rest of its archive, is
// unreadable.
void say_unreadable(const char* path, tally* t) {
    say_fatal_path("", path, ": could not be read!");
    record(t, {unreadable, -1}, {path, nullptr, 0}, "could not be read");
}

// Surveys each member of an archive as a file; folders in it are passed by.
void survey_members(zip_archive* archive, const char* path, tally* t, worker_room* room) {
    if (const char* why = why_members_unread()) {
        say_fatal_path("", path, ": ");
        say(standard_error, why);
        say(standard_error, "!");
        record(t, {archived_unread, -1}, {path, nullptr, 0}, why);
        return;
    }
    if (room_reader(room) == nullptr) {
        say_no_memory(t, {path, nullptr, 0});
        return;
    }
    zip_member* m = reader_member(room->reader);
    for (;;) {
        const member_step step = next_member(archive, m);
        if (step != member_read && room->handing != nullptr) {
            // The members handed out are said before what follows them.
            t = room->handing->end(room->handing->context, t);
        }
        if (step == members_ended) {
            return;
        }
        if (step == directory_damaged) {
            say_damaged(path, t);
            return;
        }
        if (step == directory_unreadable) {
            say_unreadable(path, t);
            return;
        }
        // A folder is passed by; a member whose name ends as a folder's but
        // that holds data is read as any other.
        const auto length = static_cast<std::size_t>(m->name_length);
        if (length == 0 || m->name[length - 1] != '/' || m->size > 0) {
            t = survey_member(archive, {path, m->name, length}, t, room);
        }
        if (t->out_of_memory) {
            if (room->handing != nullptr) {
                room->handing->end(room->handing->context, t);
            }
            return;
        }
    }
}

} // namespace

void read_walked(game_file* file, file_pos size, const char* path, tally* t, worker_room* room) {
    zip_archive archive{};
    file_pos failed_at = -1;
    const archive_kind kind = find_archive(file, size, &archive, &failed_at);
    if (kind == zip_found) {
        survey_members(&archive, path, t, room);
    } else if (kind == zip_damaged) {
        say_damaged(path, t);
    } else if (failed_at >= 0) {
        ++t->files;
        record(t, {read_error, failed_at}, {path, nullptr, 0}, "could not be read");
        say_fatal_path("", path, ": could not be read!");
    } else {
        ++t->files;
        t->bytes += size;
        const judged j = judge(file);
        record(t, j, {path, nullptr, 0}, j.what == read_error ? "could not be read" : nullptr);
        if (j.what == read_error) {
            say_fatal_path("", path, ": could not be read!");
        }
    }
    close_game_file(file);
}

namespace {

// Opens a file the walk found; what it says of one it does not read is
// said and counted at once. The file to read, or nullptr.
game_file* open_walked(const walk_entry& entry, tally* t, file_pos* size) {
    open_failure why = open_failed;
    game_file* file = open_walked_file(entry, size, &why);
    if (file != nullptr && (*size == 0 || game_file_takes_output(file))) {
        // Nothing to scan, a pseudo file that tells no size, or the file
        // the survey's own lines go to: not read.
        close_game_file(file);
        record(t, {skipped, -1}, {entry.path, nullptr, 0});
        return nullptr;
    }
    if (file != nullptr) {
        return file;
    }
    ++t->files;
    if (why == replaced) {
        record(t, {skipped, -1}, {entry.path, nullptr, 0}); // changed under the walk
    } else if (why == unreadable_open) {
        say_fatal_path("", entry.path, ": could not be read!");
        record(t, {unreadable, -1}, {entry.path, nullptr, 0}, "could not be read");
    } else {
        if (why == in_use) {
            say_fatal_path("", entry.path, " is in use by another program!");
        } else {
            say_fatal_path("Could not open ", entry.path, "!");
            say_why_unopened(entry.path, read_only);
        }
        record(t, {unreadable, -1}, {entry.path, nullptr, 0},
               why == in_use ? "in use by another program" : "could not be opened");
    }
    return nullptr;
}

} // namespace

game_file* take_entry(const walk_entry& entry, tally* t, file_pos* size) {
    switch (entry.kind) {
    case walk_file:
        return open_walked(entry, t, size);
    case walk_folder:
        ++t->folders;
        break;
    case walk_skipped:
        record(t, {skipped, -1}, {entry.path, nullptr, 0});
        break;
    case walk_missing:
        say_fatal_path("Could not open ", entry.path, "!");
        say_why_unopened(entry.path, read_only);
        t->failed = true;
        if (json_lines) {
            say(standard_output, "{\"verdict\":\"missing\",");
            say_json_name({entry.path, nullptr, 0});
            say(standard_output, ",\"reason\":\"no such file or folder\"}\n");
        }
        break;
    case walk_unreadable:
        say_fatal_path("", entry.path, " could not be read!");
        record(t, {unreadable, -1}, {entry.path, nullptr, 0}, "a folder that could not be read");
        break;
    case walk_too_long:
        say_fatal_path("", entry.path, ": the path is too long!");
        record(t, {unreadable, -1}, {entry.path, nullptr, 0}, "the path is too long");
        break;
    case walk_no_memory:
        say_no_memory(t, {entry.path, nullptr, 0});
        break;
    }
    return nullptr;
}

void say_out_of_memory(tally* t, const char* path) {
    say_no_memory(t, {path, nullptr, 0});
}

void add_counts(tally* total, const tally& part) {
    total->files += part.files;
    total->folders += part.folders;
    total->bytes += part.bytes;
    for (int v = 0; v < verdict_count; ++v) {
        total->counts[v] += part.counts[v];
    }
    total->failed = total->failed || part.failed;
    total->out_of_memory = total->out_of_memory || part.out_of_memory;
}

// "Surveying: N files so far...", on a console that shows nothing else.
void show_files_met(long files) {
    char text[48] = "Surveying: ";
    std::size_t at = std::strlen(text);
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + files % 10);
        files /= 10;
    } while (files > 0 && count < 19);
    while (count > 0) {
        text[at++] = digits[--count];
    }
    std::memcpy(text + at, " files so far...", std::strlen(" files so far...") + 1);
    show_progress(text);
}

namespace {

// One entry of the walk, worked on by some thread: what it says is kept
// and written, and its counts added, in the walk's order.
struct survey_job {
    game_file* file; // to read, or nullptr
    file_pos size;
    char* path; // a copy of the entry's path, where there are threads
    int walked; // files of the walk it holds, for the progress line
    tally counts;
    kept_text* said;
};

struct survey_run {
    work_pool pool;
    bool threads; // started: a file worth another thread's time was met
    int threads_asked;
    tally total;
    long met; // files of the walk whose lines are out, for the progress line
    survey_job jobs[most_jobs];
    worker_room rooms[most_workers + 1]; // the last for the walk's own thread
};

// One survey a run, and too large for some stacks.
survey_run the_survey;

void work_on_job(void* owner, int slot, int worker) {
    auto* run = static_cast<survey_run*>(owner);
    survey_job* job = &run->jobs[slot];
    if (job->file == nullptr) {
        return;
    }
    keep_console(job->said);
    read_walked(job->file, job->size, job->path, &job->counts, &run->rooms[worker]);
    keep_console(nullptr);
}

// Takes back the oldest job: writes what it said, and adds its counts,
// unless the survey ended before it.
void finish_oldest(survey_run* run) {
    const int slot = take_back(&run->pool);
    if (slot < 0) {
        return;
    }
    survey_job* job = &run->jobs[slot];
    if (job->said != nullptr) {
        if (run->total.out_of_memory) {
            drop_kept(job->said);
        } else if (!write_kept(job->said)) {
            // What the file said was lost: no line may be missing.
            if (job->path != nullptr) {
                say_no_memory(&run->total, {job->path, nullptr, 0});
            } else {
                say_fatal("", "", "Out of memory, the survey ends!");
                run->total.out_of_memory = true;
            }
        }
    }
    free_text(job->path);
    if (!run->total.out_of_memory) {
        add_counts(&run->total, job->counts);
    }
    const long before = run->met;
    run->met += job->walked;
    if (run->met / progress_step > before / progress_step) {
        show_files_met(run->met - run->met % progress_step);
    }
}

void finish_all(survey_run* run) {
    while (jobs_out(&run->pool) > 0) {
        finish_oldest(run);
    }
}

// Files smaller than this are read on the walk's own thread: handing one
// over to another thread costs more than reading it.
constexpr file_pos small_file = 65536;

// Takes one entry of the walk: a file worth another thread's time is
// handed over, anything else is worked at once. What it says waits for
// what the jobs still out say.
void hand_entry(survey_run* run, const walk_entry& entry) {
    while (!pool_has_room(&run->pool)) {
        finish_oldest(run);
    }
    survey_job* job = &run->jobs[next_job(&run->pool)];
    *job = survey_job{};
    if (jobs_out(&run->pool) > 0) {
        job->said = new_kept_text();
        if (job->said == nullptr) {
            finish_all(run); // then it may say it at once
        }
    }
    keep_console(job->said);
    job->walked = entry.kind == walk_file ? 1 : 0;
    job->file = take_entry(entry, &job->counts, &job->size);
    keep_console(nullptr); // what older jobs say, written below, goes out
    if (job->file != nullptr && !run->threads && run->threads_asked > 1 &&
        job->size >= small_file) {
        // The threads start with the first such file: until then, a tree
        // of small files is read as with one thread. Nothing is out, and
        // the job keeps its slot, the first.
        run->threads = start_pool(&run->pool, run->threads_asked, work_on_job, run) > 1;
    }
    if (job->file != nullptr && run->threads && job->size >= small_file) {
        if (job->said == nullptr) {
            job->said = new_kept_text();
        }
        job->path = job->said != nullptr ? copy_text(entry.path) : nullptr;
    }
    if (job->file != nullptr && job->path == nullptr) {
        keep_console(job->said);
        read_walked(job->file, job->size, entry.path, &job->counts, &run->rooms[most_workers]);
        keep_console(nullptr);
        job->file = nullptr;
    }
    // A slot is free (above): the job is handed over.
    hand_over(&run->pool, job->file != nullptr);
    if (!run->threads) {
        finish_oldest(run);
    }
}

void survey_path(survey_run* run, const char* path) {
    tree_walk* walk = start_walk(path);
    if (walk == nullptr) {
        finish_all(run);
        if (most_workers > 1) {
            finish_walks_on_threads(&run->total, &run->met);
        }
        say_fatal_path("", path, " could not be surveyed here!");
        run->total.failed = true;
        return;
    }
    walk_entry entry{};
    if (most_workers > 1 && run->threads_asked > 1 && walks_on_threads() &&
        next_in_walk(walk, &entry) && (entry.kind == walk_folder || entry.kind == walk_file) &&
        std::strcmp(entry.path, path) == 0) {
        // A folder, or a file, is walked on the threads, after what came
        // before it.
        const walk_entry given = entry;
        end_walk(walk);
        finish_all(run);
        if (walk_on_threads(path, given, run->threads_asked, &run->total, &run->met, run->rooms)) {
            return;
        }
        walk = start_walk(path);
    } else if (entry.path != nullptr) {
        if (most_workers > 1) {
            finish_walks_on_threads(&run->total, &run->met); // what they walked goes first
        }
        hand_entry(run, entry);
    }
    while (!run->total.out_of_memory && next_in_walk(walk, &entry)) {
        hand_entry(run, entry);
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

void say_json_counts(const tally& t) {
    say_position(standard_output, "{\"files\":", t.files, ",");
    say_position(standard_output, "\"folders\":", t.folders, ",");
    say_position(standard_output, "\"bytes\":", t.bytes, "");
    for (const verdict v : counted_order) {
        say(standard_output, ",\"");
        say(standard_output, json_word(v) != nullptr ? json_word(v) : "skipped");
        say_position(standard_output, "\":", t.counts[v], "");
    }
    say(standard_output, "}\n");
}

void say_counts(const tally& t) {
    if (json_lines) {
        say_json_counts(t);
        return;
    }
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

int survey(int count, char* const* paths, int jobs, survey_form form) {
    json_lines = form == json_form;
    if (json_lines) {
        write_utf8_to_files(); // JSON is UTF-8
    } else {
        errors_to_output(); // the list names what could not be read
    }
    start_pool(&the_survey.pool, 1, work_on_job, &the_survey);
    the_survey.threads = false;
    the_survey.threads_asked = jobs;
    for (int i = 0; i < count && !the_survey.total.out_of_memory; ++i) {
        survey_path(&the_survey, paths[i]);
    }
    finish_all(&the_survey);
    if (most_workers > 1) {
        finish_walks_on_threads(&the_survey.total, &the_survey.met);
    }
    show_progress("");
    end_pool(&the_survey.pool);
    for (worker_room& room : the_survey.rooms) {
        end_member_reader(room.reader);
    }
    const tally& t = the_survey.total;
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
