#include "survey/survey_read.h"

#include "survey/seen_files.h"

#include "patch/identifier.h"
#include "patch/outcome.h"
#include "patch/packer.h"
#include "patch/patch_file.h"

#include <cstring>

bool holds_archive(game_file* file) {
    unsigned char start[4];
    return read_at(file, 0, start, 4) == 4 && start[0] == 'P' && start[1] == 'K' &&
           ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6));
}

namespace {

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

verdict verdict_for(file_verdict v) {
    switch (v) {
    case verdict_patchable:
        return patchable;
    case verdict_ambiguous:
        return ambiguous;
    case verdict_patched:
        return patched;
    case verdict_near_end:
        return near_end;
    case verdict_no_device:
        return no_device;
    case verdict_packed:
        return packed;
    case verdict_error:
        return read_error;
    case verdict_no_vendor:
        break;
    }
    return no_vendor;
}

// A file's verdict, as the one classification of a run's outcome gives it
// from a check and, where that asks for one, a check of an undo.
judged judge(game_file* file) {
    const patch_plan plan = survey_plan(patch_run);
    const patch_result checked = patch_file(file, plan);
    check_findings found;
    if (hides_vendor(checked)) {
        found.packer = find_packer(file);
    }
    const run_outcome check = classify(plan, checked, found);
    run_outcome undo; // none, unless asked for
    if (needs_undo_check(check)) {
        const patch_plan undo_plan = survey_plan(undo_run);
        undo = classify(undo_plan, patch_file(file, undo_plan), check_findings{});
    }
    const survey_verdict v = verdict_of(check, undo);
    return {verdict_for(v.verdict), v.at};
}

survey_record record_of(const entry_name& name) {
    survey_record r{};
    r.at = -1;
    r.path = name.path;
    r.path_length = name.path_length;
    r.member = name.member;
    r.member_length = name.member_length;
    r.container = name.container;
    r.volume = name.volume;
    r.nested_length = name.nested_length;
    return r;
}

void keep(piece_out* out, const survey_record& r) {
    if (!keep_record(out->records, r, out->memory)) {
        out->counts->out_of_memory = true;
    }
}

// The reason a member's fault gives.
record_reason reason_of(member_fault fault) {
    switch (fault) {
    case member_encrypted_fault:
        return reason_encrypted;
    case member_method_unknown:
        return reason_method_unknown;
    case member_damaged:
        return reason_member_damaged;
    case member_too_long:
        return reason_too_long;
    case member_too_short:
        return reason_too_short;
    case member_crc_wrong:
        return reason_crc_wrong;
    case member_cut_short:
        return reason_cut_short;
    case member_read_failed:
        return reason_member_unreadable;
    case member_outside:
        return reason_outside;
    case member_overlapping:
        return reason_overlapping;
    case member_sound:
    case member_no_memory:
        break;
    }
    return no_reason;
}

// Records a verdict of a file or member judged: its line, and where it
// is a read error of a file, its fatal line.
void record_judged(piece_out* out, const judged& j, const entry_name& name,
                   const member_place* place) {
    count_verdict(out->counts, j.what);
    if (j.what == no_vendor && !out->every_file) {
        return; // counted as a file only
    }
    if (j.what == read_error && name.member == nullptr) {
        record_line_and_fatal(out, j.what, j.at, name, reason_could_not_be_read);
    } else {
        record_line(out, j.what, j.at, name, no_reason, place);
    }
}

// A record of something that could not be read: its fatal line, and its
// JSON object.
void record_unread(piece_out* out, verdict what, const entry_name& name, record_reason why,
                   fatal_words fatal = fatal_of_reason) {
    count_verdict(out->counts, what);
    survey_record r = record_of(name);
    r.line = true;
    r.what = what;
    r.why = why;
    r.fatal = fatal;
    keep(out, r);
}

// The room's reader of members at `depth`, made the first time it is
// asked for; nullptr where there is no memory for one.
member_reader* room_reader(reading_room* room, int depth) {
    if (!room->tried[depth]) {
        room->tried[depth] = true;
        room->readers[depth] = start_member_reader(room->memory);
    }
    return room->readers[depth];
}

// Whether a member is empty, and skipped unread.
bool is_empty(const zip_member& m) {
    return m.size == 0 && (m.flags & member_encrypted) == 0;
}

// Bytes held in memory, read as a file: an archive in an archive, unpacked
// whole.
struct held_bytes {
    byte_source source; // first: found from it
    unsigned char* bytes;
    file_pos size;
};

long read_held(byte_source* source, file_pos position, unsigned char* into, long count) {
    const auto* held = reinterpret_cast<held_bytes*>(source);
    if (position >= held->size) {
        return 0;
    }
    const file_pos left = held->size - position;
    const long given = left < count ? static_cast<long>(left) : count;
    std::memcpy(into, held->bytes + position, static_cast<std::size_t>(given));
    return given;
}

// The name of a member of an archive that is itself a member: the outer
// member's name, "!/" and the inner one's, in `room`.
entry_name nested_name(const entry_name& outer, const zip_member& inner, char* room,
                       std::size_t room_size) {
    std::size_t used = 0;
    const auto add = [&](const char* bytes, std::size_t length) {
        const std::size_t fits = used + length < room_size ? length : room_size - used;
        std::memcpy(room + used, bytes, fits);
        used += fits;
    };
    add(outer.member, outer.member_length);
    add("!/", 2);
    add(inner.name, static_cast<std::size_t>(inner.name_length));
    // In an image, the archive is a file of the image: its path and the
    // member's name make the path inside.
    const bool in_image = outer.container == image_container;
    const std::size_t nested =
        !in_image && used > outer.member_length + 2 ? outer.member_length : 0;
    return {outer.path,
            outer.path_length,
            room,
            used,
            in_image ? image_container : zip_container,
            outer.volume,
            nested};
}

// Reads the members of an archive found in a member, at `depth`.
void read_nested(piece_out* out, reading_room* room, game_file* file, file_pos size,
                 const entry_name& name, int depth) {
    zip_archive archive{};
    file_pos failed_at = -1;
    const archive_kind kind = find_archive(file, size, &archive, &failed_at);
    if (failed_at >= 0) {
        record_unread(out, unreadable, name, reason_could_not_be_read);
        return;
    }
    if (kind != zip_found) {
        record_unread(out, archived_unread, name, reason_damaged_archive);
        return;
    }
    if (room_reader(room, depth) == nullptr) {
        record_no_memory(out, name);
        return;
    }
    char inner_name[member_name_room > 4096 ? 4096 : member_name_room];
    member_entry entry{};
    for (;;) {
        const member_step step = next_member_entry(&archive, room, &entry, depth);
        if (step != member_read) {
            record_directory_end(out, step, name);
            return;
        }
        const entry_name inner = nested_name(name, entry.member, inner_name, sizeof inner_name);
        read_member_entry(out, room, file, inner, entry, depth);
        if (out->counts->out_of_memory) {
            return;
        }
    }
}

// An archive in a member: read from the member as it is where it is
// stored, or unpacked whole where it is deflated and small enough.
void enter_nested(piece_out* out, reading_room* room, game_file* member, const zip_member& m,
                  const entry_name& name, int depth) {
    if (m.method == method_stored) {
        read_nested(out, room, member, m.size, name, depth + 1);
        return;
    }
    if (m.size > largest_nested) {
        record_unread(out, archived_unread, name, reason_nested_too_large);
        return;
    }
    held_bytes held{{read_held}, nullptr, m.size};
    held.bytes = static_cast<unsigned char*>(
        get_memory(out->memory, static_cast<std::size_t>(m.size > 0 ? m.size : 1)));
    if (held.bytes == nullptr) {
        // No room to hold it here: passed by, and the survey goes on.
        record_unread(out, archived_unread, name, reason_nested_too_large);
        return;
    }
    const long got = read_at(member, 0, held.bytes, static_cast<long>(m.size));
    game_file* file = got == m.size ? open_byte_source(&held.source) : nullptr;
    if (file != nullptr) {
        read_nested(out, room, file, m.size, name, depth + 1);
        close_game_file(file);
    } else if (got == m.size) {
        record_no_memory(out, name);
    }
    put_memory(out->memory, held.bytes);
}

// A game file's bytes as a source, for the readers of disk images.
long read_file_source(byte_source* source, file_pos position, unsigned char* into, long count) {
    game_file* file = reinterpret_cast<file_source*>(source)->file;
    return file == nullptr ? -1 : read_placed(file, position, into, count);
}

// The room's walk over images, made the first time one is looked for;
// nullptr where there is no memory for one.
image_walk* room_image_walk(reading_room* room) {
    if (room->image == nullptr) {
        room->image = static_cast<image_walk*>(get_memory(room->memory, sizeof(image_walk)));
    }
    return room->image;
}

// A part of an image that is skipped or damaged, with the image's words.
void record_image_part(piece_out* out, const image_entry& e, const entry_name& name) {
    const bool damaged = e.kind == image_entry_damaged;
    count_verdict(out->counts, damaged ? archived_unread : skipped);
    survey_record r = record_of(name);
    r.line = true;
    r.what = damaged ? archived_unread : skipped;
    r.why = reason_image_part;
    r.image_why = e.reason;
    r.fatal = damaged ? fatal_of_reason : noted_not_read;
    keep(out, r);
}

// Reads a file of an image, as a file of the system's is read; a ZIP
// archive in it as an archive.
void read_image_file(piece_out* out, reading_room* room, const image_walk* walk,
                     const image_entry& e, const entry_name& name) {
    image_file view{};
    game_file* file = open_byte_source(open_image_file(walk, e, &view));
    if (file == nullptr) {
        record_no_memory(out, name);
        return;
    }
    if (e.size > 0 && holds_archive(file)) {
        read_nested(out, room, file, e.size, name, 0);
        close_game_file(file);
        return;
    }
    tally* t = out->counts;
    ++t->files;
    t->bytes += e.size;
    const judged j = e.size > 0 ? judge(file) : judged{no_vendor, -1};
    close_game_file(file);
    if (j.what == read_error && image_file_reason(&view) != reason_none) {
        image_entry damaged = e;
        damaged.kind = image_entry_damaged;
        damaged.reason = image_file_reason(&view);
        record_image_part(out, damaged, name);
        return;
    }
    record_judged(out, j, name, nullptr);
}

} // namespace

bool next_image_part(reading_room* room, image_entry* entry) {
    return next_image_entry(room->image, entry);
}

void read_image_entry(piece_out* out, reading_room* room, const entry_name& image,
                      const image_entry& entry) {
    const entry_name name{image.path,      image.path_length,
                          entry.path,      std::strlen(entry.path),
                          image_container, entry.numbered ? entry.volume : 0};
    switch (entry.kind) {
    case image_entry_file:
        read_image_file(out, room, room->image, entry, name);
        break;
    case image_entry_skipped:
    case image_entry_damaged:
        record_image_part(out, entry, name);
        break;
    case image_entry_folder:
        break;
    }
}

void keep_image_volume(const reading_room* room, image_volume* volume) {
    volume->disk = room->image->disk;
    volume->fat = room->image->fat;
    volume->iso = room->image->iso;
}

bool resume_image(reading_room* room, const image_volume& volume, game_file* image) {
    image_walk* walk = room_image_walk(room);
    if (walk == nullptr) {
        return false;
    }
    room->image_source = {{read_file_source}, image};
    walk->image = &room->image_source.source;
    walk->disk = volume.disk;
    walk->disk.image = &room->image_source.source;
    walk->fat = volume.fat;
    walk->iso = volume.iso;
    return true;
}

namespace {

// Reads every file of the image the room's walk is over, in its order.
void read_image(piece_out* out, reading_room* room, const entry_name& image) {
    image_entry e{};
    while (!out->counts->out_of_memory && next_image_part(room, &e)) {
        read_image_entry(out, room, image, e);
    }
}

} // namespace

entry_name name_of_path(const char* path) {
    return {path, std::strlen(path), nullptr, 0};
}

reading_room empty_room(const memory_hook& memory) {
    reading_room room{};
    room.memory = memory;
    return room;
}

void end_room(reading_room* room) {
    for (member_reader* reader : room->readers) {
        end_member_reader(reader);
    }
    put_memory(room->memory, room->image);
    *room = empty_room(room->memory);
}

void record_line(piece_out* out, verdict what, file_pos at, const entry_name& name,
                 record_reason why, const member_place* place) {
    survey_record r = record_of(name);
    r.line = true;
    r.what = what;
    r.at = at;
    r.why = why;
    r.has_place = place != nullptr;
    if (place != nullptr) {
        r.place = *place;
    }
    keep(out, r);
}

void record_skipped(piece_out* out, const entry_name& name, record_reason why) {
    count_verdict(out->counts, skipped);
    if (out->every_file) {
        record_line(out, skipped, -1, name, why, nullptr);
    }
}

void record_fatal(piece_out* out, fatal_words fatal, record_reason why, const entry_name& name) {
    survey_record r = record_of(name);
    r.fatal = fatal;
    r.why = why;
    keep(out, r);
}

void record_line_and_fatal(piece_out* out, verdict what, file_pos at, const entry_name& name,
                           record_reason why) {
    survey_record r = record_of(name);
    r.line = true;
    r.what = what;
    r.at = at;
    r.why = why;
    r.fatal = fatal_of_reason;
    keep(out, r);
}

void record_no_memory(piece_out* out, const entry_name& name) {
    record_fatal(out, fatal_out_of_memory, no_reason, name);
    out->counts->out_of_memory = true;
}

namespace {

// A path the walk could not open, with why the system says it could not
// (and the name it has in another case, where that is why).
void record_not_opened(piece_out* out, const survey_disk& disk, const walk_entry& entry,
                       const entry_name& name, verdict what, record_reason why) {
    survey_record r = record_of(name);
    r.line = true;
    r.what = what;
    r.why = why;
    r.fatal = fatal_not_opened;
    r.unopened = disk.why_unopened(entry.path, read_only);
    char other[made_name_room];
    if (r.unopened == reason_missing && disk.name_in_other_case(entry.path, other, sizeof other)) {
        r.other_case = other;
        r.other_case_length = std::strlen(other);
    }
    count_verdict(out->counts, what);
    keep(out, r);
}

} // namespace

game_file* take_entry(piece_out* out, const survey_disk& disk, const walk_entry& entry,
                      file_pos* size) {
    const entry_name name = name_of_path(entry.path);
    tally* t = out->counts;
    switch (entry.kind) {
    case walk_file:
        break;
    case walk_folder:
        ++t->folders;
        return nullptr;
    case walk_pattern:
        return nullptr;
    case walk_skipped:
        record_skipped(out, name, reason_not_a_file);
        return nullptr;
    case walk_missing:
        record_not_opened(out, disk, entry, name, missing, reason_no_such_path);
        return nullptr;
    case walk_unreadable:
        record_unread(out, unreadable, name, reason_unreadable_folder);
        return nullptr;
    case walk_too_long:
        record_unread(out, unreadable, name, reason_path_too_long);
        return nullptr;
    case walk_no_memory:
        record_no_memory(out, name);
        return nullptr;
    }
    open_failure why = open_failed;
    game_file* file = disk.open(entry, size, &why);
    if (file != nullptr && (*size == 0 || game_file_takes_output(file))) {
        // Nothing to scan, a pseudo file that tells no size, or the file
        // the survey's own lines go to: not read.
        const bool output = game_file_takes_output(file);
        close_game_file(file);
        record_skipped(out, name, output ? reason_survey_output : reason_empty);
        return nullptr;
    }
    if (file != nullptr) {
        return file;
    }
    ++t->files;
    if (why == replaced) {
        record_skipped(out, name, reason_changed); // changed under the walk
    } else if (why == unreadable_open) {
        record_unread(out, unreadable, name, reason_could_not_be_read);
    } else if (why == in_use) {
        record_unread(out, unreadable, name, reason_in_use);
    } else {
        record_not_opened(out, disk, entry, name, unreadable, reason_could_not_be_opened);
    }
    return nullptr;
}

namespace {

// Whether a patch or an undo would write into a file so judged.
bool serves_a_patch(verdict what) {
    return what == patchable || what == patched;
}

// Whether another run holds the file, which the walk opened unlocked, as
// one that the walk could not open for that: then it is said so.
bool in_use_by_another(piece_out* out, game_file* file, const entry_name& name) {
    if (!game_file_in_use(file)) {
        return false;
    }
    record_unread(out, unreadable, name, reason_in_use);
    return true;
}

} // namespace

file_reading read_file(piece_out* out, reading_room* room, game_file* file, file_pos size,
                       const entry_name& name, zip_archive* archive, bool images_to_caller) {
    tally* t = out->counts;
    // A disk image, known by its content: its files are read.
    if (images_readable() && !holds_archive(file)) {
        image_walk* walk = room_image_walk(room);
        if (walk == nullptr) {
            record_no_memory(out, name);
            return file_read;
        }
        room->image_source = {{read_file_source}, file};
        if (start_image_walk(walk, &room->image_source.source, size)) {
            if (in_use_by_another(out, file, name)) {
                ++t->files;
                return file_read;
            }
            if (images_to_caller) {
                return image_entries;
            }
            read_image(out, room, name);
            return file_read;
        }
    }
    file_pos failed_at = -1;
    const archive_kind kind = find_archive(file, size, archive, &failed_at);
    if (kind != no_archive && in_use_by_another(out, file, name)) {
        ++t->files;
        return file_read;
    }
    if (kind == zip_found) {
        if (archive->shift > 0) {
            // A program with an archive after it: its own part is judged
            // as a file, its members as the archive's.
            ++t->files;
            t->bytes += size;
            const judged j = judge(file);
            if (j.what != no_vendor && j.at >= 0 && j.at < archive->shift) {
                record_judged(out, j, name, nullptr);
            } else {
                record_judged(out, judged{no_vendor, -1}, name, nullptr);
            }
        }
        if (const char* why = why_members_unread()) {
            count_verdict(t, archived_unread);
            survey_record r = record_of(name);
            r.line = true;
            r.what = archived_unread;
            r.why = reason_archive_not_opened;
            r.reason_words = why;
            r.fatal = fatal_of_reason;
            keep(out, r);
            return file_read;
        }
        if (room_reader(room, 0) == nullptr) {
            record_no_memory(out, name);
            return file_read;
        }
        return archive_members;
    }
    if (kind == zip_damaged) {
        record_unread(out, archived_unread, name, reason_damaged_archive);
        return file_read;
    }
    ++t->files;
    if (failed_at >= 0) {
        count_verdict(t, read_error);
        record_line_and_fatal(out, read_error, failed_at, name, reason_could_not_be_read);
        return file_read;
    }
    t->bytes += size;
    // A file judged before, reached again through a link, is judged the
    // same without a read.
    file_identity identity{};
    judged j{no_vendor, -1};
    const seen_answer seen = out->seen != nullptr && game_file_identity(file, &identity)
                                 ? claim_seen(out->seen, identity, &j.what, &j.at)
                                 : seen_unkept;
    if (seen != seen_judged) {
        j = judge(file);
    }
    if (serves_a_patch(j.what) && in_use_by_another(out, file, name)) {
        t->bytes -= size;
        if (seen == seen_claimed) {
            forget_seen(out->seen, identity);
        }
        return file_read;
    }
    if (seen == seen_claimed && j.what != read_error) {
        remember_seen(out->seen, identity, j.what, j.at);
    } else if (seen == seen_claimed) {
        forget_seen(out->seen, identity);
    }
    record_judged(out, j, name, nullptr);
    return file_read;
}

member_step next_member_entry(zip_archive* archive, reading_room* room, member_entry* entry,
                              int depth) {
    if (room_reader(room, depth) == nullptr) {
        return directory_unreadable; // the caller has made sure of one
    }
    zip_member* m = reader_member(room->readers[depth]);
    for (;;) {
        const member_step step = next_member(archive, m);
        if (step != member_read) {
            return step;
        }
        // A folder is passed by; a member whose name ends as a folder's but
        // that holds data is read as any other.
        const auto length = static_cast<std::size_t>(m->name_length);
        if (length > 0 && m->name[length - 1] == '/' && m->size == 0) {
            continue;
        }
        entry->member = *m;
        entry->fault = member_sound;
        entry->data = -1;
        if (!is_empty(*m)) {
            entry->data = member_data(*archive, *m);
            const member_claim claim =
                entry->data < 0 ? claim_taken : claim_member(archive, *m, entry->data);
            if (entry->data < 0) {
                entry->fault = member_damaged;
            } else if (claim != claim_taken) {
                entry->fault = claim == claim_outside ? member_outside : member_overlapping;
            }
        }
        return member_read;
    }
}

void record_directory_end(piece_out* out, member_step step, const entry_name& archive) {
    if (step == directory_damaged) {
        record_unread(out, archived_unread, archive, reason_damaged_archive);
    } else if (step == directory_unreadable) {
        record_unread(out, unreadable, archive, reason_could_not_be_read);
    }
}

void read_member_entry(piece_out* out, reading_room* room, game_file* archive,
                       const entry_name& parent, const member_entry& entry, int depth) {
    const zip_member& m = entry.member;
    // A member of an archive on the disk is named after the archive; one
    // inside another file (an archive's member, an image's file) comes
    // named in full.
    const bool on_disk = parent.member == nullptr;
    const entry_name name = on_disk ? entry_name{parent.path, parent.path_length, m.name,
                                                 static_cast<std::size_t>(m.name_length)}
                                    : parent;
    tally* t = out->counts;
    if (is_empty(m)) {
        record_skipped(out, name, reason_empty);
        return;
    }
    member_reader* reader = room_reader(room, depth);
    if (reader == nullptr) {
        record_no_memory(out, name);
        return;
    }
    // The reader holds the member, its name in the reader's own room.
    zip_member* held = reader_member(reader);
    if (held != &entry.member) {
        char* name_room = held->name;
        const long room_size = held->name_room;
        *held = m;
        held->name = name_room;
        held->name_room = room_size;
        held->name_length = m.name_length < room_size ? m.name_length : room_size - 1;
        if (held->name != m.name) {
            std::memmove(held->name, m.name, static_cast<std::size_t>(held->name_length));
        }
        held->name[held->name_length] = '\0';
    }
    member_fault fault = entry.fault;
    if (fault == member_sound && archive == nullptr) {
        fault = member_read_failed;
    }
    game_file* file =
        fault != member_sound ? nullptr : open_member(reader, archive, entry.data, &fault);
    if (file != nullptr && holds_archive(file)) {
        // An archive in the archive: its members are read in turn, as deep
        // as the readers go; deeper, it is passed by.
        if (depth + 1 < most_nesting) {
            enter_nested(out, room, file, *held, name, depth);
            fault = finish_member(reader);
            if (fault != member_sound && fault != member_no_memory) {
                record_unread(out, archived_unread, name, reason_of(fault));
            }
        } else {
            record_skipped(out, name, reason_nested_too_deep);
        }
        close_game_file(file);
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
        record_no_memory(out, name);
    } else if (fault != member_sound) {
        record_unread(out, archived_unread, name, reason_of(fault));
    } else {
        const member_place place{entry.data, m.packed_size, m.method, m.size};
        record_judged(out, j, name, on_disk ? &place : nullptr);
    }
}
