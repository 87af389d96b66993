#include "survey/survey_engine.h"

#include "survey/seen_files.h"
#include "survey/survey_read.h"

#include <cstring>
#include <new>

// The walk is cut into jobs: a path given, a folder to list, a batch of a
// folder's files to read, or a run of a large archive's members to
// unpack. Each job writes into a piece of the output, and the pieces lie
// in a chain in the walk's order: a job that hands out more jobs puts
// their pieces in the chain after its own, each followed by a piece of its
// own for what comes after, so that what a job it handed out hands out in
// turn lands in front of what follows. The writer writes the pieces from
// the head of the chain as their jobs end. Jobs to begin wait in a stack,
// the first of a folder's on top, so that the threads go deep first, close
// behind the head; the paths given wait in their order below the stack.

namespace {

struct job;

struct piece {
    piece* next;
    record_list records;
    tally counts;
    long walked;         // files of the walk it tells of, for the progress line
    bool done;           // nothing more goes into it, or right after it
    job* filler;         // the job to fill it, until a thread begins it
    std::size_t counted; // its bytes, as the bound on waiting output counts them
};

enum job_kind { path_job, folder_job, files_job, members_job, image_job };

// A file of a batch: what the walk saw it as, and where its name lies in
// the batch's names.
struct batch_file {
    walk_kind kind;
    bool link;
    std::size_t name_at;
};

struct job {
    job_kind kind;
    job* above; // in the stack of jobs to begin, or the paths given
    job* below;
    piece* at;
    // A folder job's parent (nullptr: the folder goes by its path); the
    // folder a files job's files, or a members job's archive, lie in.
    kept_folder* folder;
    bool stacked; // in the stack, or among the paths given, to be begun
    bool link;    // a members job's archive is a link, to be followed
    // How much of `path` is the path given (0: all of it): below it, what
    // goes by its path is opened a part at a time.
    std::size_t given_length;
    char* path; // the folder's, the path given, or a members job's archive's
    std::size_t path_length;
    // A files job's files, and their names, each with its 0.
    batch_file* files;
    char* names;
    int count;
    // A members job's members, their names in `names`.
    member_entry* members;
    // An image job's files, their paths in `names`, and what they need of
    // their volume.
    image_entry* images;
    image_volume* volume;
    std::size_t bytes; // held for the job, as the bound on waiting output counts them
};

// Room for a path any of the systems takes (Windows: 32,000 characters)
// and one name more; MS-DOS's paths are short, and its stack is too.
constexpr std::size_t path_room = made_name_room >= 4096 ? 33024 : made_name_room;

// The progress line comes after every so many files.
constexpr long progress_step = 64;

struct survey_run;

struct worker_start {
    survey_run* run;
    int worker;
};

struct survey_run {
    survey_options options;
    survey_disk disk;
    memory_hook memory;
    seen_files* seen;          // the files judged, or nullptr
    thread_lock* lock;         // over what follows but the rooms; nullptr with no threads
    thread_condition* work;    // a job may be begun, or the run ends
    thread_condition* written; // a piece at the head is done, or every job has ended
    job* top;
    job* first_given;
    job* last_given;
    piece* head;
    piece* tail;
    std::size_t waiting; // bytes of pieces and jobs not yet written
    long live;           // jobs not yet ended
    bool ending;
    bool abandoned; // out of memory: the jobs left end unworked
    int workers;
    worker_thread* threads[most_workers];
    worker_start starts[most_workers];
    reading_room rooms[most_workers + 1]; // the last for the caller's thread
    tally total;
    long met; // files of the walk whose lines are out, for the progress line
};

void* take(survey_run* run, std::size_t bytes) {
    return get_memory(run->memory, bytes);
}

void give(survey_run* run, void* block) {
    put_memory(run->memory, block);
}

// A piece for `filler`, or nullptr where there is no memory.
piece* new_piece(survey_run* run, job* filler) {
    auto* p = static_cast<piece*>(take(run, sizeof(piece)));
    if (p != nullptr) {
        *p = piece{};
        p->filler = filler;
        p->counted = sizeof(piece);
    }
    return p;
}

void free_piece(survey_run* run, piece* p) {
    if (p != nullptr) {
        free_records(&p->records, run->memory);
        give(run, p);
    }
}

void free_job(survey_run* run, job* j) {
    give(run, j->path);
    give(run, j->files);
    give(run, j->names);
    give(run, j->members);
    give(run, j->images);
    give(run, j->volume);
    give(run, j);
}

// A job that was not handed out, with its piece.
void discard_job(survey_run* run, job* j) {
    free_piece(run, j->at);
    j->at = nullptr;
    free_job(run, j);
}

// A job of its kind for `path`, with its piece, or nullptr where there is
// no memory.
job* new_job(survey_run* run, job_kind kind, const char* path, std::size_t length) {
    auto* j = static_cast<job*>(take(run, sizeof(job)));
    if (j == nullptr) {
        return nullptr;
    }
    *j = job{};
    j->kind = kind;
    j->path = static_cast<char*>(take(run, length + 1));
    j->path_length = length;
    j->bytes = sizeof(job) + length + 1;
    if (j->path != nullptr) {
        std::memcpy(j->path, path, length);
        j->path[length] = '\0';
        j->at = new_piece(run, j);
    }
    if (j->at == nullptr) {
        free_job(run, j);
        return nullptr;
    }
    return j;
}

piece_out out_of(survey_run* run, piece* p) {
    return {&p->records, &p->counts, run->memory, run->options.form == json_every_file_form,
            run->seen};
}

bool over_bound(const survey_run* run) {
    return run->waiting >= run->options.limits.most_waiting;
}

// Marks a piece done, with the lock held: the writer is woken where it is
// the head.
void mark_done(survey_run* run, piece* p) {
    p->done = true;
    p->counted += p->records.bytes;
    run->waiting += p->records.bytes;
    if (p == run->head) {
        wake_one(run->written);
    }
}

// Takes a job off the stack, or a path given off the front of theirs.
void unstack(survey_run* run, job* j) {
    if (j->kind == path_job) {
        run->first_given = j->below;
        if (run->first_given != nullptr) {
            run->first_given->above = nullptr;
        } else {
            run->last_given = nullptr;
        }
    } else {
        if (j->above != nullptr) {
            j->above->below = j->below;
        } else {
            run->top = j->below;
        }
        if (j->below != nullptr) {
            j->below->above = j->above;
        }
    }
    j->above = nullptr;
    j->below = nullptr;
    j->stacked = false;
    j->at->filler = nullptr;
}

// The job to begin, with the lock held, taken off where it waits: the top
// one, or once the stack is empty, the first path given; while too much
// output waits, where threads read, only the one the head waits for.
// nullptr where none may be begun.
job* job_to_begin(survey_run* run) {
    job* j = run->top != nullptr ? run->top : run->first_given;
    if (run->workers > 0 && over_bound(run)) {
        const piece* head = run->head;
        j = head != nullptr && head->filler != nullptr && head->filler->stacked ? head->filler
                                                                                : nullptr;
    }
    // A path given begins only once everything before it has.
    if (j == nullptr || (j->kind == path_job && (run->top != nullptr || j != run->first_given))) {
        return nullptr;
    }
    unstack(run, j);
    return j;
}

// Puts the jobs handed out, first to last, on top of the stack, the first
// topmost, and wakes a thread for each.
void stack_jobs(survey_run* run, job* first, job* last, long count) {
    if (first == nullptr) {
        return;
    }
    for (job* j = first; j != nullptr; j = j == last ? nullptr : j->below) {
        j->stacked = true;
    }
    first->above = nullptr;
    last->below = run->top;
    if (run->top != nullptr) {
        run->top->above = last;
    }
    run->top = first;
    run->live += count;
    for (long i = 0; i < count; ++i) {
        wake_one(run->work);
    }
}

// What a job hands out as it goes: the jobs, in the walk's order, until
// they are stacked; and its piece that the next goes after.
struct handing {
    survey_run* run;
    job* first;
    job* last;
    long count;
    piece* after;
    bool failed; // out of memory
};

// Puts the job's piece after the hander's, and a piece of the hander's
// after it for what follows; marks the hander's done.
bool place(handing* h, job* j) {
    survey_run* run = h->run;
    piece* next = new_piece(run, nullptr);
    if (next == nullptr) {
        run->disk.drop(j->folder);
        discard_job(run, j);
        h->failed = true;
        return false;
    }
    take_lock(run->lock);
    next->next = h->after->next;
    j->at->next = next;
    h->after->next = j->at;
    if (run->tail == h->after) {
        run->tail = next;
    }
    run->waiting += j->at->counted + next->counted + j->bytes;
    mark_done(run, h->after);
    drop_lock(run->lock);
    h->after = next;
    return true;
}

// Places the job, to be stacked when the hander says; once a job could
// not be placed, no other is: what follows it must not be said before the
// out-of-memory line in its place.
void hand_out(handing* h, job* j) {
    if (h->failed) {
        h->run->disk.drop(j->folder);
        discard_job(h->run, j);
        return;
    }
    if (!place(h, j)) {
        return;
    }
    j->below = nullptr;
    if (h->last != nullptr) {
        h->last->below = j;
        j->above = h->last;
    } else {
        h->first = j;
    }
    h->last = j;
    ++h->count;
}

// Stacks what the hander has handed out so far; whether the run is
// abandoned (out of memory), as seen then.
bool stack_handed(handing* h) {
    take_lock(h->run->lock);
    stack_jobs(h->run, h->first, h->last, h->count);
    const bool abandoned = h->run->abandoned;
    drop_lock(h->run->lock);
    h->first = nullptr;
    h->last = nullptr;
    h->count = 0;
    return abandoned;
}

// A folder's entries, as listed: each its type byte, its name and a 0,
// one after another, and where each starts.
struct listing {
    survey_run* run;
    char* names;
    std::size_t used;
    std::size_t room;
    std::size_t* entries;
    std::size_t count;
    std::size_t entries_room;
};

// Makes room for `more` bytes in a block that grows, by doubling.
bool grow(survey_run* run, char** block, std::size_t used, std::size_t* room, std::size_t more) {
    if (used + more <= *room) {
        return true;
    }
    std::size_t larger = *room == 0 ? 4096 : *room * 2;
    while (larger < used + more) {
        larger *= 2;
    }
    auto* grown = static_cast<char*>(take(run, larger));
    if (grown == nullptr) {
        return false;
    }
    if (used > 0) {
        std::memcpy(grown, *block, used);
    }
    give(run, *block);
    *block = grown;
    *room = larger;
    return true;
}

bool add_listed(void* context, const char* name, unsigned char type) {
    auto* l = static_cast<listing*>(context);
    const std::size_t length = std::strlen(name);
    std::size_t entries_bytes = l->entries_room * sizeof(std::size_t);
    auto* entries = reinterpret_cast<char*>(l->entries);
    if (!grow(l->run, &l->names, l->used, &l->room, length + 2) ||
        !grow(l->run, &entries, l->count * sizeof(std::size_t), &entries_bytes,
              sizeof(std::size_t))) {
        l->entries = reinterpret_cast<std::size_t*>(entries);
        return false;
    }
    l->entries = reinterpret_cast<std::size_t*>(entries);
    l->entries_room = entries_bytes / sizeof(std::size_t);
    l->entries[l->count++] = l->used;
    l->names[l->used] = static_cast<char>(type);
    std::memcpy(l->names + l->used + 1, name, length + 1);
    l->used += length + 2;
    return true;
}

bool listed_before(const listing& l, std::size_t a, std::size_t b) {
    return std::strcmp(l.names + a + 1, l.names + b + 1) < 0;
}

// Sorts the entries in byte order of their names (a heap sort: no
// memory, no recursion).
void sort_listing(listing* l) {
    std::size_t* e = l->entries;
    const auto sift = [l, e](std::size_t at, std::size_t count) {
        for (;;) {
            std::size_t largest = at;
            const std::size_t left = 2 * at + 1;
            const std::size_t right = left + 1;
            if (left < count && listed_before(*l, e[largest], e[left])) {
                largest = left;
            }
            if (right < count && listed_before(*l, e[largest], e[right])) {
                largest = right;
            }
            if (largest == at) {
                return;
            }
            const std::size_t held = e[at];
            e[at] = e[largest];
            e[largest] = held;
            at = largest;
        }
    };
    for (std::size_t i = l->count / 2; i > 0; --i) {
        sift(i - 1, l->count);
    }
    for (std::size_t end = l->count; end > 1; --end) {
        const std::size_t held = e[0];
        e[0] = e[end - 1];
        e[end - 1] = held;
        sift(0, end - 1);
    }
}

// The batch of files being gathered from a folder's listing.
struct gathering {
    job* batch;
    std::size_t used;
};

// Hands out the batch gathered, if any.
void hand_batch(handing* h, gathering* g) {
    if (g->batch != nullptr) {
        hand_out(h, g->batch);
        g->batch = nullptr;
    }
}

// Adds a file of the listing to the batch, which it begins where there is
// none; false where there is no memory.
bool gather(handing* h, gathering* g, const job* folder, kept_folder* self, walk_kind kind,
            bool link, const char* name) {
    survey_run* run = h->run;
    const survey_limits& limits = run->options.limits;
    const std::size_t length = std::strlen(name);
    if (g->batch != nullptr &&
        (g->batch->count == limits.batch_files || g->used + length + 1 > limits.batch_room)) {
        hand_batch(h, g);
    }
    if (g->batch == nullptr) {
        job* j = new_job(run, files_job, folder->path, folder->path_length);
        const std::size_t room = length + 1 > limits.batch_room ? length + 1 : limits.batch_room;
        if (j != nullptr) {
            j->files = static_cast<batch_file*>(
                take(run, sizeof(batch_file) * static_cast<std::size_t>(limits.batch_files)));
            j->names = static_cast<char*>(take(run, room));
            j->bytes += sizeof(batch_file) * static_cast<std::size_t>(limits.batch_files) + room;
        }
        if (j != nullptr && (j->files == nullptr || j->names == nullptr)) {
            discard_job(run, j);
            j = nullptr;
        }
        if (j == nullptr) {
            h->failed = true;
            return false;
        }
        j->folder = run->disk.share(self);
        j->given_length = folder->given_length;
        g->batch = j;
        g->used = 0;
    }
    job* j = g->batch;
    j->files[j->count++] = {kind, link, g->used};
    std::memcpy(j->names + g->used, name, length + 1);
    g->used += length + 1;
    return true;
}

// Hands out a listed folder's entries: each folder in it as a job, and
// the rest in batches, but for the batch that ends the listing, which is
// left in `*trailing` (nullptr where there is none) for the folder's own
// job to read once the others are stacked: a folder of files alone is
// then one job, not two.
void hand_out_listing(handing* h, const job* folder, const listing& l, kept_folder* self,
                      job** trailing) {
    survey_run* run = h->run;
    char path[path_room];
    const std::size_t folder_length = run->disk.listed_folder_length(folder->path);
    std::memcpy(path, folder->path, folder_length);
    path[folder_length] = '\0';
    gathering g{nullptr, 0};
    for (std::size_t i = 0; i < l.count && !h->failed; ++i) {
        const char* at = l.names + l.entries[i];
        const listed_entry entry{at + 1, static_cast<unsigned char>(at[0])};
        const std::size_t length = run->disk.join(path, folder_length, entry.name, path_room);
        bool link = false;
        const walk_kind kind =
            length == 0 ? walk_too_long : run->disk.kind_in(self, path, entry, &link);
        if (kind == walk_folder) {
            hand_batch(h, &g); // what comes before the folder is said before it
            if (h->failed) {
                break;
            }
            job* child = new_job(run, folder_job, path, length);
            if (child == nullptr) {
                h->failed = true;
                break;
            }
            child->folder = run->disk.share(self);
            child->given_length = folder->given_length;
            hand_out(h, child);
            continue;
        }
        gather(h, &g, folder, self, kind, link, entry.name);
    }
    if (h->failed) {
        hand_batch(h, &g); // discarded
    }
    *trailing = g.batch;
}

void work_on_files(survey_run* run, job* j, reading_room* room);

// Reads the batch that ends a folder's listing in the folder's own job,
// into the folder's last piece, as its own job would into its own; then
// frees it, read or not.
void end_trailing(survey_run* run, job* folder, job* batch, reading_room* room, bool read) {
    if (read) {
        piece* own = batch->at;
        batch->at = folder->at;
        work_on_files(run, batch, room);
        folder->at = batch->at;
        batch->at = own;
    }
    run->disk.drop(batch->folder);
    batch->folder = nullptr;
    discard_job(run, batch);
}

void read_given_file(survey_run* run, job* j, reading_room* room, bool link);

// Lists a folder, or a path given: says what it says of it, and hands out
// what is in it.
void work_on_folder(survey_run* run, job* j, reading_room* room) {
    handing h{run, nullptr, nullptr, 0, j->at, false};
    piece_out out = out_of(run, j->at);
    const bool given = j->kind == path_job;
    bool link = false;
    walk_kind kind = given ? run->disk.kind_of_path(j->path, &link) : walk_folder;
    if (given && kind == walk_file) {
        read_given_file(run, j, room, link);
        return;
    }
    if (given && kind != walk_folder && kind != walk_pattern) {
        const walk_entry entry{kind, j->path, false, nullptr, nullptr, 0};
        file_pos size = 0;
        take_entry(&out, run->disk, entry, &size);
        return;
    }
    listing l{run, nullptr, 0, 0, nullptr, 0, 0};
    kept_folder* self = nullptr;
    const listing_sink sink{add_listed, &l};
    const walk_kind listed =
        run->disk.list(j->folder, j->path, given, j->given_length, sink, &self);
    run->disk.drop(j->folder);
    j->folder = nullptr;
    const walk_entry entry{kind == walk_pattern && listed == walk_folder ? walk_pattern : listed,
                           j->path,
                           false,
                           nullptr,
                           nullptr,
                           0};
    file_pos size = 0;
    take_entry(&out, run->disk, entry, &size); // a folder is no file to read
    job* trailing = nullptr;
    if (listed == walk_folder) {
        sort_listing(&l);
        hand_out_listing(&h, j, l, self, &trailing);
    }
    give(run, l.names);
    give(run, l.entries);
    run->disk.drop(self);
    if (h.failed) {
        piece_out after = out_of(run, h.after);
        record_no_memory(&after, name_of_path(j->path));
    }
    // The folder's jobs go on top of the stack, its first one topmost; its
    // last piece is done with it.
    j->at = h.after;
    const bool abandoned = stack_handed(&h);
    if (trailing != nullptr) {
        end_trailing(run, j, trailing, room, !abandoned);
    }
}

// Hands out the members of a large archive in runs, each a job of its own,
// and reads the rest in place.
struct member_runs {
    handing h;
    kept_folder* folder; // where the archive lies (nullptr: by its path)
    std::size_t given_length;
    const char* archive; // its path
    bool link;
    job* gathering;   // the run being gathered
    std::size_t used; // of its names' room
    file_pos bytes;   // of its members, unpacked
};

// Hands out a job of what `mr` reads (named `name`), begun at once. Where
// there is no memory to place it, the survey ends where its lines would
// have stood, and nothing more is read here (`mr->h.failed`).
void begin_handed(member_runs* mr, job* j, const char* name) {
    hand_out(&mr->h, j);
    stack_handed(&mr->h);
    piece_out out = out_of(mr->h.run, mr->h.after);
    if (mr->h.failed && !out.counts->out_of_memory) {
        record_no_memory(&out, name_of_path(name));
    }
}

// Hands out the run gathered; false where it could not be placed, and
// the survey ends.
bool end_run(member_runs* mr) {
    job* j = mr->gathering;
    if (j != nullptr) {
        mr->gathering = nullptr;
        begin_handed(mr, j, mr->archive);
    }
    return !mr->h.failed;
}

// Memory for a job, counted against the bound on waiting work.
void* take_for(survey_run* run, job* j, std::size_t bytes) {
    j->bytes += bytes;
    return take(run, bytes);
}

// Whether the run being gathered has no room for one more entry whose
// name takes `length` bytes.
bool run_full(const member_runs* mr, std::size_t length) {
    const survey_limits& limits = mr->h.run->options.limits;
    const job* g = mr->gathering;
    return g->count == limits.member_run || mr->used + length > limits.member_run_room ||
           mr->bytes >= limits.member_run_bytes;
}

// A run of `kind` for what `mr` hands out, with room for its entries'
// names (and `entry_size` bytes for each entry in `*entries`); nullptr
// where there is no memory for it.
job* new_run(member_runs* mr, job_kind kind, std::size_t entry_size, void** entries) {
    survey_run* run = mr->h.run;
    const survey_limits& limits = run->options.limits;
    job* j = new_job(run, kind, mr->archive, std::strlen(mr->archive));
    if (j == nullptr) {
        return nullptr;
    }
    j->names = static_cast<char*>(take_for(run, j, limits.member_run_room));
    *entries = take_for(run, j, entry_size * static_cast<std::size_t>(limits.member_run));
    j->link = mr->link;
    j->folder = run->disk.share(mr->folder);
    j->given_length = mr->given_length;
    return j;
}

// Gives up a run made without all its memory; false, for the caller to
// read here what it would have held.
bool drop_run(survey_run* run, job* j) {
    run->disk.drop(j->folder);
    discard_job(run, j);
    return false;
}

// The run `j` is the one gathered from now on.
void gather_run(member_runs* mr, job* j) {
    mr->gathering = j;
    mr->used = 0;
    mr->bytes = 0;
}

// Takes a member into the run being gathered; false where it is read here
// (no memory for a run).
bool hand_member(member_runs* mr, const member_entry& entry) {
    survey_run* run = mr->h.run;
    const auto length = static_cast<std::size_t>(entry.member.name_length);
    if (mr->gathering != nullptr && run_full(mr, length) && !end_run(mr)) {
        return true; // the survey ends: nothing more is read
    }
    if (length > run->options.limits.member_run_room) {
        return false;
    }
    if (mr->gathering == nullptr) {
        void* members = nullptr;
        job* j = new_run(mr, members_job, sizeof(member_entry), &members);
        if (j == nullptr) {
            return false;
        }
        j->members = static_cast<member_entry*>(members);
        if (j->names == nullptr || j->members == nullptr) {
            return drop_run(run, j);
        }
        gather_run(mr, j);
    }
    job* j = mr->gathering;
    member_entry& kept = j->members[j->count++];
    kept = entry;
    kept.member.name = j->names + mr->used;
    kept.member.name_room = entry.member.name_length + 1;
    std::memcpy(kept.member.name, entry.member.name, length);
    mr->used += length;
    mr->bytes += entry.member.size;
    return true;
}

// Takes a file of a disk image into the run being gathered, which holds
// files of one volume only; false where it is read here (no memory for a
// run).
bool hand_image_file(member_runs* mr, const reading_room* room, const image_entry& entry) {
    survey_run* run = mr->h.run;
    const std::size_t length = std::strlen(entry.path) + 1;
    const job* g = mr->gathering;
    if (g != nullptr &&
        (run_full(mr, length) || g->images[0].volume != entry.volume ||
         g->images[0].in_iso != entry.in_iso) &&
        !end_run(mr)) {
        return true; // the survey ends: nothing more is read
    }
    if (length > run->options.limits.member_run_room) {
        return false;
    }
    if (mr->gathering == nullptr) {
        void* images = nullptr;
        job* j = new_run(mr, image_job, sizeof(image_entry), &images);
        if (j == nullptr) {
            return false;
        }
        j->images = static_cast<image_entry*>(images);
        j->volume = static_cast<image_volume*>(take_for(run, j, sizeof(image_volume)));
        if (j->names == nullptr || j->images == nullptr || j->volume == nullptr) {
            return drop_run(run, j);
        }
        keep_image_volume(room, j->volume);
        gather_run(mr, j);
    }
    job* j = mr->gathering;
    image_entry& kept = j->images[j->count++];
    kept = entry;
    std::memcpy(j->names + mr->used, entry.path, length);
    kept.path = j->names + mr->used;
    mr->used += length;
    mr->bytes += entry.size;
    return true;
}

// Reads the entries of the disk image open as `file`, named `name`: a
// large image's files in runs handed out, where there are threads to read
// them; each part it skips, and each file it could not hand out, here,
// after the runs before it.
void read_image_entries(survey_run* run, member_runs* mr, reading_room* room, file_pos size,
                        const entry_name& name) {
    const bool hands_out = run->workers > 0 && size >= run->options.limits.large_archive;
    image_entry entry{};
    for (;;) {
        piece_out out = out_of(run, mr->h.after);
        if (out.counts->out_of_memory || !next_image_part(room, &entry)) {
            break;
        }
        if (entry.kind == image_entry_folder) {
            continue;
        }
        if (hands_out && entry.kind == image_entry_file && hand_image_file(mr, room, entry)) {
            continue;
        }
        if (!end_run(mr)) { // what is handed out is said before what follows it
            break;
        }
        out = out_of(run, mr->h.after);
        read_image_entry(&out, room, name, entry);
    }
    end_run(mr);
}

// Reads a file the batch found, and its archive's members: a large
// archive's in runs handed out, where there are threads to read them.
void read_batch_file(survey_run* run, member_runs* mr, reading_room* room, game_file* file,
                     file_pos size, const char* path) {
    piece_out out = out_of(run, mr->h.after);
    zip_archive archive{};
    const entry_name name = name_of_path(path);
    const file_reading reading = read_file(&out, room, file, size, name, &archive, true);
    if (reading == image_entries) {
        mr->archive = path;
        read_image_entries(run, mr, room, size, name);
        return;
    }
    if (reading != archive_members) {
        return;
    }
    const bool hands_out = run->workers > 0 && size >= run->options.limits.large_archive;
    mr->archive = path;
    member_entry entry{};
    for (;;) {
        const member_step step = next_member_entry(&archive, room, &entry);
        if (step != member_read) {
            if (end_run(mr)) { // the members handed out are said before what follows them
                out = out_of(run, mr->h.after);
                record_directory_end(&out, step, name);
            }
            return;
        }
        if (hands_out && hand_member(mr, entry)) {
            if (mr->h.failed) {
                return;
            }
            continue;
        }
        out = out_of(run, mr->h.after);
        read_member_entry(&out, room, file, name, entry);
        if (out.counts->out_of_memory) {
            end_run(mr);
            return;
        }
    }
}

// Hands out a large ZIP archive of the batch, opened as `path`, as a
// batch of its own, so that the files after it are read beside it rather
// than after its directory and the members it reads in place; false where
// there is no memory for that, and it is read here. (Any large file so
// handed out cost a survey of /usr a tenth: a large program gains nothing
// from it.)
bool hand_large_file(member_runs* mr, const job* batch, const batch_file& f, const char* path) {
    survey_run* run = mr->h.run;
    const char* name = batch->names + f.name_at;
    const std::size_t room = std::strlen(name) + 1;
    job* one = new_job(run, files_job, batch->path, batch->path_length);
    if (one == nullptr) {
        return false;
    }
    one->files = static_cast<batch_file*>(take_for(run, one, sizeof(batch_file)));
    one->names = static_cast<char*>(take_for(run, one, room));
    if (one->files == nullptr || one->names == nullptr) {
        discard_job(run, one);
        return false;
    }
    one->files[0] = {f.kind, f.link, 0};
    std::memcpy(one->names, name, room);
    one->count = 1;
    one->folder = run->disk.share(batch->folder);
    one->given_length = batch->given_length;
    begin_handed(mr, one, path);
    return true;
}

// Opens and reads a batch's files, and says what it says of the rest.
void work_on_files(survey_run* run, job* j, reading_room* room) {
    char path[path_room];
    const std::size_t folder_length = run->disk.listed_folder_length(j->path);
    std::memcpy(path, j->path, folder_length);
    path[folder_length] = '\0';
    member_runs mr{{run, nullptr, nullptr, 0, j->at, false},
                   j->folder,
                   j->given_length,
                   "",
                   false,
                   nullptr,
                   0,
                   0};
    for (int i = 0; i < j->count && !mr.h.after->counts.out_of_memory; ++i) {
        const batch_file& f = j->files[i];
        // A path too long is said as far as it fits.
        if (run->disk.join(path, folder_length, j->names + f.name_at, path_room) == 0) {
            path[path_room - 1] = '\0';
        }
        walk_entry entry{f.kind, path, f.link, nullptr, j->folder, j->given_length};
        piece_out out = out_of(run, mr.h.after);
        file_pos size = 0;
        game_file* file = take_entry(&out, run->disk, entry, &size);
        if (file != nullptr && run->workers > 0 && i + 1 < j->count &&
            size >= run->options.limits.handed_archive && holds_archive(file) &&
            hand_large_file(&mr, j, f, path)) {
            close_game_file(file); // opened again by its own job, which counts it
            continue;
        }
        if (file != nullptr) {
            mr.link = f.link;
            read_batch_file(run, &mr, room, file, size, path);
            close_game_file(file);
        }
        mr.h.after->walked += f.kind == walk_file ? 1 : 0;
    }
    j->at = mr.h.after;
}

// Reads a run of members handed out, from their archive opened again.
void work_on_members(survey_run* run, job* j, reading_room* room) {
    piece_out out = out_of(run, j->at);
    walk_entry entry{walk_file, j->path, j->link, nullptr, j->folder, j->given_length};
    file_pos size = 0;
    open_failure why = open_failed;
    game_file* archive = run->disk.open(entry, &size, &why);
    const entry_name name = name_of_path(j->path);
    for (int i = 0; i < j->count && !out.counts->out_of_memory; ++i) {
        read_member_entry(&out, room, archive, name, j->members[i]);
    }
    if (archive != nullptr) {
        close_game_file(archive);
    }
}

// Reads a file given as a path, as a batch of one that goes by its path:
// an archive's members here, a large disk image's files in runs handed
// out.
void read_given_file(survey_run* run, job* j, reading_room* room, bool link) {
    piece_out out = out_of(run, j->at);
    j->at->walked = 1;
    walk_entry entry{walk_file, j->path, link, nullptr, nullptr, 0};
    file_pos size = 0;
    game_file* file = take_entry(&out, run->disk, entry, &size);
    if (file == nullptr) {
        return;
    }
    zip_archive archive{};
    const entry_name name = name_of_path(j->path);
    const file_reading reading = read_file(&out, room, file, size, name, &archive, true);
    if (reading == image_entries) {
        member_runs mr{
            {run, nullptr, nullptr, 0, j->at, false}, nullptr, 0, j->path, link, nullptr, 0, 0};
        read_image_entries(run, &mr, room, size, name);
        j->at = mr.h.after;
    } else if (reading == archive_members) {
        member_entry member{};
        for (;;) {
            const member_step step = next_member_entry(&archive, room, &member);
            if (step != member_read) {
                record_directory_end(&out, step, name);
                break;
            }
            read_member_entry(&out, room, file, name, member);
            if (out.counts->out_of_memory) {
                break;
            }
        }
    }
    close_game_file(file);
}

// Reads a run of a disk image's files handed out, from the image opened
// again.
void work_on_images(survey_run* run, job* j, reading_room* room) {
    piece_out out = out_of(run, j->at);
    walk_entry entry{walk_file, j->path, j->link, nullptr, j->folder, j->given_length};
    file_pos size = 0;
    open_failure why = open_failed;
    game_file* image = run->disk.open(entry, &size, &why);
    const entry_name name = name_of_path(j->path);
    if (!resume_image(room, *j->volume, image)) {
        record_no_memory(&out, name);
    }
    for (int i = 0; i < j->count && !out.counts->out_of_memory; ++i) {
        read_image_entry(&out, room, name, j->images[i]);
    }
    if (image != nullptr) {
        close_game_file(image);
    }
    room->image_source.file = nullptr;
}

// Works on a job begun, with the lock let go; its last piece is done
// afterwards.
void work_on(survey_run* run, job* j, reading_room* room) {
    switch (j->kind) {
    case path_job:
    case folder_job:
        work_on_folder(run, j, room);
        break;
    case files_job:
        work_on_files(run, j, room);
        break;
    case members_job:
        work_on_members(run, j, room);
        break;
    case image_job:
        work_on_images(run, j, room);
        break;
    }
}

// After a job: its last piece done, and it freed.
void end_job(survey_run* run, job* j) {
    run->disk.drop(j->folder);
    j->folder = nullptr;
    take_lock(run->lock);
    mark_done(run, j->at);
    run->waiting -= j->bytes;
    --run->live;
    if (run->live == 0) {
        wake_one(run->written); // the walk's end is looked at too
    }
    drop_lock(run->lock);
    free_job(run, j);
}

void work(void* started) {
    const auto* start = static_cast<worker_start*>(started);
    survey_run* run = start->run;
    reading_room* room = &run->rooms[start->worker];
    take_lock(run->lock);
    while (!run->ending) {
        job* j = job_to_begin(run);
        if (j == nullptr) {
            wait_condition(run->work, run->lock);
            continue;
        }
        const bool abandoned = run->abandoned;
        drop_lock(run->lock);
        if (!abandoned) {
            work_on(run, j, room);
        }
        end_job(run, j);
        take_lock(run->lock);
    }
    drop_lock(run->lock);
}

// Writes one piece's records, and what it counted.
void write_piece(survey_run* run, piece* p) {
    if (run->total.out_of_memory) {
        return; // nothing more is said: the counts would pass for the whole
    }
    const survey_form form = run->options.form;
    visit_records(
        p->records,
        [](void* context, const survey_record& r) {
            write_record(*static_cast<const survey_form*>(context), r);
        },
        const_cast<survey_form*>(&form));
    if (p->records.lost) {
        // What the piece said was lost: no line may be missing.
        survey_record ended{};
        ended.fatal = fatal_ended;
        write_record(form, ended);
        run->total.out_of_memory = true;
        return;
    }
    add_counts(&run->total, p->counts);
    const long before = run->met;
    run->met += p->walked;
    if (run->met / progress_step > before / progress_step) {
        show_files_met(run->met - run->met % progress_step);
    }
}

// Writes the pieces at the head of the chain that are done, with the lock
// held (and let go while it writes); false where none was.
bool write_done(survey_run* run) {
    piece* first = run->head;
    piece* last = nullptr;
    std::size_t bytes = 0;
    for (piece* p = first; p != nullptr && p->done; p = p->next) {
        last = p;
        bytes += p->counted;
    }
    if (last == nullptr) {
        return false;
    }
    run->head = last->next;
    last->next = nullptr;
    if (run->tail == last) {
        run->tail = nullptr;
    }
    drop_lock(run->lock);
    for (piece* p = first; p != nullptr;) {
        write_piece(run, p);
        piece* next = p->next;
        free_piece(run, p);
        p = next;
    }
    take_lock(run->lock);
    const bool was_over = over_bound(run);
    run->waiting -= bytes;
    run->abandoned = run->total.out_of_memory;
    if ((was_over && !over_bound(run)) || run->abandoned) {
        wake_all(run->work);
    } else if (run->head != nullptr && run->head->filler != nullptr && run->head->filler->stacked) {
        wake_one(run->work); // the job the new head waits for may begin
    }
    return true;
}

// Writes everything as it is done, working the jobs itself where no thread
// does, until every job has ended.
void write_all(survey_run* run) {
    take_lock(run->lock);
    for (;;) {
        if (write_done(run)) {
            continue;
        }
        if (run->live == 0 && run->head == nullptr) {
            break;
        }
        if (run->workers == 0) {
            job* j = job_to_begin(run);
            if (j == nullptr) {
                break; // nothing left that can end
            }
            const bool abandoned = run->abandoned;
            drop_lock(run->lock);
            if (!abandoned) {
                work_on(run, j, &run->rooms[most_workers]);
            }
            end_job(run, j);
            take_lock(run->lock);
            continue;
        }
        wait_condition(run->written, run->lock);
    }
    drop_lock(run->lock);
}

// A path given, after everything of the paths before it.
void add_path(survey_run* run, const char* path) {
    job* j = new_job(run, path_job, path, std::strlen(path));
    if (j == nullptr) {
        piece* p = new_piece(run, nullptr);
        if (p == nullptr) {
            run->total.out_of_memory = true;
            survey_record ended{};
            ended.fatal = fatal_ended;
            write_record(run->options.form, ended);
            return;
        }
        piece_out out = out_of(run, p);
        record_no_memory(&out, name_of_path(path));
        j = nullptr;
        take_lock(run->lock);
        if (run->tail != nullptr) {
            run->tail->next = p;
        } else {
            run->head = p;
        }
        run->tail = p;
        mark_done(run, p);
        drop_lock(run->lock);
        return;
    }
    j->given_length = j->path_length;
    take_lock(run->lock);
    if (run->tail != nullptr) {
        run->tail->next = j->at;
    } else {
        run->head = j->at;
    }
    run->tail = j->at;
    run->waiting += j->at->counted + j->bytes;
    j->stacked = true;
    j->below = nullptr;
    j->above = run->last_given;
    if (run->last_given != nullptr) {
        run->last_given->below = j;
    } else {
        run->first_given = j;
    }
    run->last_given = j;
    ++run->live;
    wake_one(run->work);
    drop_lock(run->lock);
}

bool start_threads(survey_run* run, int threads) {
    run->lock = make_lock();
    run->work = make_condition();
    run->written = make_condition();
    const int wanted = threads < most_workers ? threads : most_workers;
    if (run->lock != nullptr && run->work != nullptr && run->written != nullptr) {
        // Held while they start: each looks at how many there are.
        take_lock(run->lock);
        for (; run->workers < wanted; ++run->workers) {
            run->starts[run->workers] = {run, run->workers};
            run->threads[run->workers] = start_thread(work, &run->starts[run->workers]);
            if (run->threads[run->workers] == nullptr) {
                break;
            }
        }
        drop_lock(run->lock);
    }
    return run->workers > 0;
}

void end_threads(survey_run* run) {
    take_lock(run->lock);
    run->ending = true;
    wake_all(run->work);
    drop_lock(run->lock);
    for (int i = 0; i < run->workers; ++i) {
        join_thread(run->threads[i]);
    }
    free_condition(run->work);
    free_condition(run->written);
    free_lock(run->lock);
}

// Where the system lists no folders: each path is walked one entry after
// another on this thread, each entry read into a piece of its own and
// written at once.
void walk_in_turn(survey_run* run, int count, char* const* paths) {
    reading_room* room = &run->rooms[most_workers];
    for (int i = 0; i < count && !run->total.out_of_memory; ++i) {
        tree_walk* walk = run->disk.start_walk(paths[i]);
        if (walk == nullptr) {
            survey_record r{};
            r.fatal = fatal_not_surveyed;
            r.path = paths[i];
            r.path_length = std::strlen(paths[i]);
            write_record(run->options.form, r);
            run->total.failed = true;
            continue;
        }
        walk_entry entry{};
        while (!run->total.out_of_memory && run->disk.next_in_walk(walk, &entry)) {
            piece* p = new_piece(run, nullptr);
            if (p == nullptr) {
                survey_record ended{};
                ended.fatal = fatal_ended;
                write_record(run->options.form, ended);
                run->total.out_of_memory = true;
                break;
            }
            piece_out out = out_of(run, p);
            file_pos size = 0;
            if (game_file* file = take_entry(&out, run->disk, entry, &size)) {
                zip_archive archive{};
                const entry_name name = name_of_path(entry.path);
                if (read_file(&out, room, file, size, name, &archive) == archive_members) {
                    member_entry member{};
                    for (;;) {
                        const member_step step = next_member_entry(&archive, room, &member);
                        if (step != member_read) {
                            record_directory_end(&out, step, name);
                            break;
                        }
                        read_member_entry(&out, room, file, name, member);
                        if (p->counts.out_of_memory) {
                            break;
                        }
                    }
                }
                close_game_file(file);
            }
            p->walked = entry.kind == walk_file ? 1 : 0;
            write_piece(run, p);
            free_piece(run, p);
        }
        run->disk.end_walk(walk);
    }
}

} // namespace

void run_survey(int count, char* const* paths, const survey_options& options, tally* total) {
    auto* run = static_cast<survey_run*>(get_memory(options.memory, sizeof(survey_run)));
    if (run == nullptr) {
        survey_record ended{};
        ended.fatal = fatal_ended;
        write_record(options.form, ended);
        total->out_of_memory = true;
        return;
    }
    new (run) survey_run{};
    run->options = options;
    run->disk = options.disk;
    run->memory = options.memory;
    run->seen = make_seen_files(options.memory);
    for (reading_room& room : run->rooms) {
        room = empty_room(options.memory);
    }
    if (!listing_built || !run->disk.lists()) {
        walk_in_turn(run, count, paths);
    } else {
        if (options.limits.threads > 1 && most_workers > 1) {
            start_threads(run, options.limits.threads);
        }
        for (int i = 0; i < count; ++i) {
            add_path(run, paths[i]);
        }
        write_all(run);
        if (run->workers > 0) {
            end_threads(run);
        } else {
            free_condition(run->work);
            free_condition(run->written);
            free_lock(run->lock);
        }
    }
    show_progress("");
    for (reading_room& room : run->rooms) {
        end_room(&room);
    }
    free_seen_files(run->seen);
    *total = run->total;
    put_memory(options.memory, run);
}
