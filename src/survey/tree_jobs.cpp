#include "survey/tree_jobs.h"

#include "parallel/work_pool.h"
#include "patch/say.h"

#include <cstring>
#include <new>

// The walk is cut into jobs: a folder to list, a batch of a folder's
// files to read, or a run of a large archive's members to unpack. Each
// job writes into a piece of the output, and the pieces lie in a chain in
// the walk's order: a job that hands out more jobs puts their pieces in
// the chain after its own, each followed by a piece of its own for what
// comes after, so that what a job it handed out hands out in turn lands
// in front of what follows. The walk's thread writes the pieces from the
// head of the chain as their jobs end. Jobs to begin wait in a stack, the
// first of a folder's on top, so that the threads go deep first, close
// behind the head.

namespace {

struct tree_job;

struct piece {
    piece* next;
    kept_text* said;
    tally counts;
    long walked;   // files of the walk it tells of, for the progress line
    bool done;     // nothing more goes into it, or right after it
    tree_job* job; // the job to fill it, until a thread begins it
};

enum job_kind { folder_job, files_job, member_job };

struct tree_job {
    job_kind kind;
    tree_job* above; // in the stack of jobs to begin
    tree_job* below;
    piece* at;
    // A folder job's parent (nullptr: the folder goes by its path); the
    // folder a files job's files, or a member job's archive, lie in.
    kept_folder* folder;
    bool given; // a job for a path given to the survey
    // How much of `path` is the path given (0: all of it): below it, what
    // goes by its path is opened a part at a time.
    std::size_t given_length;
    bool stacked; // in the stack, or among the paths given, to be begun
    bool link;    // a member job's archive is a link, to be followed
    char* path;   // the folder's, or a member job's archive's
    // A files job's: for each, a byte for its kind, its name and a NUL; a
    // member job's: its members' names, one after another.
    char* names;
    int count;
    handed_member* members; // a member job's
};

// Files in a batch, at most, and the room for their names; a test build
// may set fewer files.
#ifndef KALSTERN_BATCH_FILES
#define KALSTERN_BATCH_FILES 32
#endif
constexpr int batch_files = KALSTERN_BATCH_FILES;
constexpr std::size_t batch_room = 16384;
// Pieces not yet written, at most: beyond, the threads begin only the job
// the head waits for, so that a slow one (a large archive) holds up the
// threads rather than filling the memory.
#ifndef KALSTERN_MOST_PIECES
#define KALSTERN_MOST_PIECES 8192
#endif
constexpr long most_pieces = KALSTERN_MOST_PIECES;
// Room for a path any of the systems takes (Windows: 32,000 characters)
// and one name more.
constexpr std::size_t path_room = 33024;

// A kind's byte in a batch.
constexpr char file_byte = 'F';
constexpr char link_byte = 'L';
constexpr char skipped_byte = 'S';
constexpr char too_long_byte = 'T';

struct tree_run;

struct worker_of {
    tree_run* run;
    int worker;
};

struct tree_run {
    semaphore* lock;    // over everything below but the rooms
    semaphore* ready;   // posted for each job to begin, and at the end
    semaphore* written; // posted when a piece is done: the head may be
    semaphore* room;    // posted for threads waiting for pieces to be written
    tree_job* top;
    // The jobs of the paths given, to be begun in their order once the
    // stack is empty, the first of them first.
    tree_job* first_given;
    tree_job* last_given;
    piece* head;
    piece* tail; // the last piece of the chain
    long pieces; // not yet written
    long live;   // jobs not yet ended
    int waiting; // threads waiting on `room`
    bool ending;
    bool abandoned; // out of memory: the jobs left end unworked
    worker_room* rooms;
    int workers;
    worker_thread* threads[most_workers];
    worker_of starts[most_workers];
};

void lock(tree_run* run) {
    wait_semaphore(run->lock);
}

void unlock(tree_run* run) {
    post_semaphore(run->lock);
}

// A piece for the job (nullptr: its maker's own), or nullptr where there
// is no memory.
piece* new_piece(tree_job* job) {
    auto* p = new (std::nothrow) piece;
    if (p == nullptr) {
        return nullptr;
    }
    *p = piece{};
    p->said = new_kept_text();
    if (p->said == nullptr) {
        delete p;
        return nullptr;
    }
    p->job = job;
    return p;
}

void free_piece(piece* p) {
    if (p != nullptr && p->said != nullptr) {
        drop_kept(p->said);
    }
    delete p;
}

void free_job(tree_job* job) {
    free_text(job->path);
    free_text(job->names);
    delete[] job->members;
    delete job;
}

// A job that was not handed out, with its piece.
void discard_job(tree_job* job) {
    free_piece(job->at);
    job->at = nullptr;
    free_job(job);
}

// Marks a piece done, with the lock held; whether it is the head, and the
// walk's thread is to look.
bool mark_done(tree_run* run, piece* p) {
    p->done = true;
    return p == run->head;
}

// A job of its kind, with its piece, or nullptr where there is no memory.
tree_job* new_job(job_kind kind, const char* path, std::size_t path_length) {
    auto* job = new (std::nothrow) tree_job;
    if (job == nullptr) {
        return nullptr;
    }
    *job = tree_job{};
    job->kind = kind;
    job->path = copy_bytes(path, path_length + 1);
    job->at = job->path != nullptr ? new_piece(job) : nullptr;
    if (job->at == nullptr) {
        free_job(job);
        return nullptr;
    }
    return job;
}

// Lets go of the lock after `jobs` jobs to begin were put where the
// threads take them: a thread is woken for each, and the threads waiting
// for pieces to be written look again, since the head may wait for one.
void unlock_with_jobs(tree_run* run, long jobs) {
    const int waiting = run->waiting;
    run->waiting = 0;
    unlock(run);
    for (long i = 0; i < jobs; ++i) {
        post_semaphore(run->ready);
    }
    for (int i = 0; i < waiting; ++i) {
        post_semaphore(run->room);
    }
}

void push(tree_run* run, tree_job* job) {
    job->above = nullptr;
    job->below = run->top;
    if (run->top != nullptr) {
        run->top->above = job;
    }
    run->top = job;
}

void remove(tree_run* run, tree_job* job) {
    if (job->above != nullptr) {
        job->above->below = job->below;
    } else {
        run->top = job->below;
    }
    if (job->below != nullptr) {
        job->below->above = job->above;
    }
}

// What a folder job hands out: the jobs, in the walk's order, until they
// are pushed; and its piece that the next goes after.
struct handing {
    tree_run* run;
    tree_job* first;
    tree_job* last;
    long count;
    piece* after;
    bool failed; // out of memory
};

// Puts the job's piece after the hander's, and a piece of the hander's
// after it for what follows.
bool place(handing* h, tree_job* job) {
    piece* next = new_piece(nullptr);
    if (next == nullptr) {
        drop_folder(job->folder);
        discard_job(job);
        h->failed = true;
        return false;
    }
    lock(h->run);
    next->next = h->after->next;
    job->at->next = next;
    h->after->next = job->at;
    if (h->run->tail == h->after) {
        h->run->tail = next;
    }
    h->run->pieces += 2;
    const bool head = mark_done(h->run, h->after);
    unlock(h->run);
    if (head) {
        post_semaphore(h->run->written);
    }
    h->after = next;
    return true;
}

// Places the job, to be pushed when the hander ends.
bool hand_out(handing* h, tree_job* job) {
    if (!place(h, job)) {
        return false;
    }
    job->below = nullptr;
    if (h->last != nullptr) {
        h->last->below = job;
    } else {
        h->first = job;
    }
    h->last = job;
    ++h->count;
    return true;
}

// The batch being gathered: its folder and names.
struct gathered {
    kept_folder* folder;
    const char* path;
    std::size_t path_length;
    std::size_t given_length;
    char names[batch_room];
    std::size_t used;
    int count;
};

void hand_batch(handing* h, gathered* g) {
    if (g->count == 0 || h->failed) {
        return;
    }
    tree_job* job = new_job(files_job, g->path, g->path_length);
    if (job != nullptr) {
        job->names = copy_bytes(g->names, g->used);
        job->count = g->count;
        if (job->names == nullptr) {
            discard_job(job);
            job = nullptr;
        }
    }
    if (job == nullptr) {
        h->failed = true;
    } else {
        job->folder = share_folder(g->folder);
        job->given_length = g->given_length;
        hand_out(h, job);
    }
    g->used = 0;
    g->count = 0;
}

// Hands out a listed folder's entries: each folder in it as a job, and
// the rest in batches.
void hand_out_listing(handing* h, const tree_job* job, const folder_listing* listing,
                      kept_folder* self) {
    char path[path_room];
    const std::size_t folder_length = std::strlen(job->path);
    std::memcpy(path, job->path, folder_length + 1);
    auto* g = new (std::nothrow) gathered;
    if (g == nullptr) {
        h->failed = true;
        return;
    }
    g->folder = self;
    g->path = job->path;
    g->path_length = folder_length;
    g->given_length = job->given_length;
    g->used = 0;
    g->count = 0;
    const std::size_t count = listed_count(listing);
    for (std::size_t i = 0; i < count && !h->failed; ++i) {
        const listed_entry entry = listed_at(listing, i);
        const std::size_t length = join_listed(path, folder_length, entry.name, path_room);
        bool link = false;
        const walk_kind kind =
            length == 0 ? walk_too_long : kind_in_folder(self, path, entry, &link);
        if (kind == walk_folder) {
            hand_batch(h, g); // what comes before the folder is said before it
            tree_job* child = new_job(folder_job, path, length);
            if (child == nullptr) {
                h->failed = true;
                break;
            }
            child->folder = share_folder(self);
            child->given_length = job->given_length;
            hand_out(h, child);
            continue;
        }
        const std::size_t name_length = std::strlen(entry.name);
        if (g->count == batch_files || g->used + name_length + 2 > batch_room) {
            hand_batch(h, g);
        }
        g->names[g->used] = kind == walk_file       ? (link ? link_byte : file_byte)
                            : kind == walk_too_long ? too_long_byte
                                                    : skipped_byte;
        std::memcpy(g->names + g->used + 1, entry.name, name_length + 1);
        g->used += name_length + 2;
        ++g->count;
    }
    hand_batch(h, g);
    delete g;
}

// Lists a folder: says what it says of the folder itself, and hands out
// what is in it.
void work_on_folder(tree_run* run, tree_job* job) {
    kept_folder* self = nullptr;
    walk_kind kind = walk_unreadable;
    folder_listing* listing =
        list_folder(job->folder, job->path, job->given, job->given_length, &self, &kind);
    drop_folder(job->folder);
    job->folder = nullptr;
    keep_console(job->at->said);
    walk_entry entry{};
    entry.kind = kind;
    entry.path = job->path;
    file_pos size = 0;
    take_entry(entry, &job->at->counts, &size); // a folder is no file to read
    keep_console(nullptr);
    handing h{run, nullptr, nullptr, 0, job->at, false};
    if (listing != nullptr) {
        hand_out_listing(&h, job, listing, self);
        free_listing(listing);
    }
    drop_folder(self);
    if (h.failed) {
        keep_console(h.after->said);
        say_out_of_memory(&h.after->counts, job->path);
        keep_console(nullptr);
    }
    // The folder's jobs go on top of the stack, its first one topmost.
    lock(run);
    const bool head = mark_done(run, h.after);
    if (h.first != nullptr) {
        tree_job* above = nullptr;
        for (tree_job* j = h.first; j != nullptr; j = j->below) {
            j->above = above;
            above = j;
        }
        h.last->below = run->top;
        if (run->top != nullptr) {
            run->top->above = h.last;
        }
        run->top = h.first;
        for (tree_job* j = h.first; j != nullptr && j != h.last->below; j = j->below) {
            j->stacked = true;
        }
        run->live += h.count;
    }
    unlock_with_jobs(run, h.count);
    if (head) {
        post_semaphore(run->written);
    }
}

// A job placed to be begun at once.
void push_now(tree_run* run, tree_job* job) {
    lock(run);
    push(run, job);
    job->stacked = true;
    ++run->live;
    unlock_with_jobs(run, 1);
}

// Members of a large archive go to the threads in runs of about this
// many bytes unpacked, and this many members at most, with their names
// in so much room.
constexpr file_pos member_run_bytes = file_pos{4} << 20;
constexpr std::size_t member_run_room = 32768;
// An archive this large has its members read on the threads; a test
// build may set smaller runs of smaller archives.
#ifndef KALSTERN_LARGE_ARCHIVE
#define KALSTERN_LARGE_ARCHIVE (4L << 20)
#endif
#ifndef KALSTERN_MEMBER_RUN
#define KALSTERN_MEMBER_RUN 256
#endif
constexpr file_pos large_archive = KALSTERN_LARGE_ARCHIVE;
constexpr int member_run_count = KALSTERN_MEMBER_RUN;

// A batch that hands out the members of its large archives, in runs, and
// where what comes after each run goes.
struct member_hander {
    tree_run* run;
    const tree_job* batch;
    handing h;
    const char* archive; // the path of the archive being read
    bool link;           // which is a link
    tree_job* gathering; // the run of members being gathered
    std::size_t used;    // of its names' room
    file_pos bytes;      // of its members, unpacked
};

// Hands out the run gathered, as a job of its own.
tally* end_members(void* context, tally* t) {
    auto* mh = static_cast<member_hander*>(context);
    tree_job* job = mh->gathering;
    if (job == nullptr) {
        return t;
    }
    mh->gathering = nullptr;
    if (!place(&mh->h, job)) {
        // No memory (and the job is freed): the survey ends, and says so
        // after what it said.
        mh->h.failed = false;
        say_out_of_memory(t, mh->archive);
        return t;
    }
    keep_console(mh->h.after->said);
    push_now(mh->run, job);
    return &mh->h.after->counts;
}

tally* hand_member(void* context, const char* path, file_pos size, const zip_member& m,
                   file_pos data, member_fault fault) {
    auto* mh = static_cast<member_hander*>(context);
    mh->archive = path;
    const auto name_length = static_cast<std::size_t>(m.name_length) + 1;
    if (mh->gathering != nullptr &&
        (mh->gathering->count == member_run_count || mh->used + name_length > member_run_room ||
         mh->bytes >= member_run_bytes)) {
        end_members(context, &mh->h.after->counts);
    }
    if (size < large_archive || name_length > member_run_room) {
        return nullptr;
    }
    if (mh->gathering == nullptr) {
        tree_job* job = new_job(member_job, path, std::strlen(path));
        if (job != nullptr) {
            job->names = new (std::nothrow) char[member_run_room];
            job->members = new (std::nothrow) handed_member[member_run_count];
            job->link = mh->link;
            job->folder = share_folder(mh->batch->folder);
            job->given_length = mh->batch->given_length;
        }
        if (job != nullptr && (job->names == nullptr || job->members == nullptr)) {
            drop_folder(job->folder);
            discard_job(job);
            job = nullptr;
        }
        if (job == nullptr) {
            return nullptr;
        }
        mh->gathering = job;
        mh->used = 0;
        mh->bytes = 0;
    }
    tree_job* job = mh->gathering;
    std::memcpy(job->names + mh->used, m.name, name_length);
    handed_member& handed = job->members[job->count++];
    handed = {m, data, fault};
    handed.member.name = job->names + mh->used;
    mh->used += name_length;
    mh->bytes += m.size;
    // What follows goes after the run, once it is handed out.
    return &mh->h.after->counts;
}

// Opens and reads a batch's files, and says what it says of the rest;
// hands out the large members of its archives.
void work_on_files(tree_run* run, const tree_job* job, worker_room* room) {
    char path[path_room];
    const std::size_t folder_length = std::strlen(job->path);
    std::memcpy(path, job->path, folder_length + 1);
    member_hander mh{run, job, {run, nullptr, nullptr, 0, job->at, false}, "", false, nullptr,
                     0,   0};
    member_handing handing{hand_member, end_members, &mh};
    room->handing = &handing;
    keep_console(job->at->said);
    const char* name = job->names;
    for (int i = 0; i < job->count && !mh.h.after->counts.out_of_memory; ++i) {
        walk_entry entry{};
        entry.kind = name[0] == file_byte || name[0] == link_byte ? walk_file
                     : name[0] == too_long_byte                   ? walk_too_long
                                                                  : walk_skipped;
        entry.link = name[0] == link_byte;
        entry.kept = job->folder;
        entry.given_length = job->given_length;
        // A path too long is said as far as it fits.
        if (join_listed(path, folder_length, name + 1, path_room) == 0) {
            path[path_room - 1] = '\0';
        }
        entry.path = path;
        mh.link = entry.link;
        file_pos size = 0;
        if (game_file* file = take_entry(entry, &mh.h.after->counts, &size)) {
            read_walked(file, size, path, &mh.h.after->counts, room);
            end_members(&mh, &mh.h.after->counts); // where the archive's end did not
        }
        mh.h.after->walked += entry.kind == walk_file ? 1 : 0;
        name += std::strlen(name + 1) + 2;
    }
    keep_console(nullptr);
    room->handing = nullptr;
    lock(run);
    const bool head = mark_done(run, mh.h.after);
    unlock(run);
    if (head) {
        post_semaphore(run->written);
    }
}

// Reads a run of members handed out, from their archive opened again.
void work_on_members(const tree_job* job, worker_room* room) {
    piece* at = job->at;
    keep_console(at->said);
    walk_entry entry{};
    entry.kind = walk_file;
    entry.path = job->path;
    entry.link = job->link;
    entry.kept = job->folder;
    entry.given_length = job->given_length;
    file_pos size = 0;
    open_failure why = open_failed;
    game_file* archive = open_walked_file(entry, &size, &why);
    for (int i = 0; i < job->count && !at->counts.out_of_memory; ++i) {
        survey_handed_member(archive, job->path, job->members[i], &at->counts, room);
    }
    if (archive != nullptr) {
        close_game_file(archive);
    }
    keep_console(nullptr);
}

// The job to begin, taken off the stack: the top one, or while too many
// pieces wait to be written, the one the head waits for. nullptr where
// there is none to begin.
tree_job* job_to_begin(tree_run* run) {
    tree_job* job = run->top != nullptr ? run->top : run->first_given;
    if (run->pieces >= most_pieces) {
        job = run->head != nullptr && run->head->job != nullptr && run->head->job->stacked
                  ? run->head->job
                  : nullptr;
    }
    if (job == nullptr) {
        return nullptr;
    }
    // A job is taken off the stack, or off the paths given, here before it
    // is worked and freed; the analyzer cannot tell that no job is its own
    // neighbour there.
    if (job->given) { // NOLINT(clang-analyzer-cplusplus.NewDelete)
        // The paths given begin in their order: the head's is the first.
        if (job != run->first_given) {
            return nullptr;
        }
        run->first_given = job->below;
        if (run->first_given == nullptr) {
            run->last_given = nullptr;
        }
    } else {
        remove(run, job); // NOLINT(clang-analyzer-cplusplus.NewDelete)
    }
    job->stacked = false;
    job->at->job = nullptr;
    return job;
}

void work_on(void* started) {
    const auto* start = static_cast<worker_of*>(started);
    tree_run* run = start->run;
    for (;;) {
        wait_semaphore(run->ready);
        lock(run);
        if (run->ending) {
            unlock(run);
            post_semaphore(run->ready); // for the next thread
            return;
        }
        tree_job* job = job_to_begin(run);
        const bool waits = job == nullptr && (run->top != nullptr || run->first_given != nullptr);
        run->waiting += waits ? 1 : 0;
        const bool abandoned = run->abandoned;
        unlock(run);
        if (waits) {
            // Its turn given back, it waits for pieces to be written.
            post_semaphore(run->ready);
            wait_semaphore(run->room);
            continue;
        }
        if (job == nullptr) {
            continue; // the head's job, begun already
        }
        // A job that hands out others marks its pieces done as it goes: its
        // first may be written and gone once it has handed out a job.
        const bool marks_own = !abandoned && job->kind != member_job;
        if (abandoned) {
            drop_folder(job->folder);
        } else if (job->kind == folder_job) {
            work_on_folder(run, job);
        } else if (job->kind == files_job) {
            work_on_files(run, job, &run->rooms[start->worker]);
            drop_folder(job->folder);
        } else {
            work_on_members(job, &run->rooms[start->worker]);
            drop_folder(job->folder);
        }
        lock(run);
        bool head = !marks_own && mark_done(run, job->at);
        --run->live;
        head = head || run->live == 0; // the walk's end is looked at too
        unlock(run);
        if (head) {
            post_semaphore(run->written);
        }
        free_job(job);
    }
}

// Writes the pieces at the head of the chain that are done; false where
// none was. Ends the survey where a piece ran out of memory.
bool write_done(tree_run* run, tally* total, long* met) {
    lock(run);
    piece* first = run->head;
    piece* last = nullptr;
    long count = 0;
    for (piece* p = first; p != nullptr && p->done; p = p->next) {
        last = p;
        ++count;
    }
    if (last != nullptr) {
        run->head = last->next;
        last->next = nullptr;
        if (run->tail == last) {
            run->tail = nullptr;
        }
    }
    unlock(run);
    for (piece* p = first; count > 0 && p != nullptr;) {
        if (!total->out_of_memory && !write_kept(p->said)) {
            say_fatal("", "", "Out of memory, the survey ends!");
            total->out_of_memory = true;
        } else if (total->out_of_memory) {
            drop_kept(p->said);
        }
        p->said = nullptr;
        if (!total->out_of_memory) {
            add_counts(total, p->counts);
        }
        const long before = *met;
        *met += p->walked;
        if (*met / progress_step > before / progress_step) {
            show_files_met(*met - *met % progress_step);
        }
        piece* next = p->next;
        free_piece(p);
        p = next;
    }
    lock(run);
    run->pieces -= count;
    run->abandoned = total->out_of_memory;
    const int waiting = count > 0 ? run->waiting : 0;
    run->waiting -= waiting;
    unlock(run);
    for (int i = 0; i < waiting; ++i) {
        post_semaphore(run->room);
    }
    return count > 0;
}

bool over(tree_run* run) {
    lock(run);
    const bool ended = run->live == 0 && run->head == nullptr;
    unlock(run);
    return ended;
}

void end_run(tree_run* run) {
    lock(run);
    run->ending = true;
    unlock(run);
    post_semaphore(run->ready);
    for (int i = 0; i < run->workers; ++i) {
        post_semaphore(run->room);
    }
    for (int i = 0; i < run->workers; ++i) {
        join_thread(run->threads[i]);
    }
    free_semaphore(run->lock);
    free_semaphore(run->ready);
    free_semaphore(run->written);
    free_semaphore(run->room);
}

bool start_run(tree_run* run, int threads) {
    run->lock = make_semaphore(1);
    run->ready = make_semaphore(0);
    run->written = make_semaphore(0);
    run->room = make_semaphore(0);
    const int wanted = threads < most_workers ? threads : most_workers;
    if (run->lock != nullptr && run->ready != nullptr && run->written != nullptr &&
        run->room != nullptr) {
        for (; run->workers < wanted; ++run->workers) {
            run->starts[run->workers] = {run, run->workers};
            run->threads[run->workers] = start_thread(work_on, &run->starts[run->workers]);
            if (run->threads[run->workers] == nullptr) {
                break;
            }
        }
    }
    if (run->workers == 0) {
        end_run(run);
        return false;
    }
    return true;
}

tree_run the_run;

} // namespace

bool walks_on_threads() {
    return most_workers > 1 && has_threads() && lists_folders();
}

namespace {

// Whether the threads have been started, or could not be.
bool run_started = false;
bool run_failed = false;

// Writes what is done, waiting for more until every job has ended.
void finish_run(tree_run* run, tally* total, long* met) {
    while (!over(run)) {
        if (!write_done(run, total, met)) {
            wait_semaphore(run->written);
        }
    }
}

} // namespace

bool walk_on_threads(const char* path, const walk_entry& given, int threads, tally* total,
                     long* met, worker_room* rooms) {
    tree_run* run = &the_run;
    if (!run_started && !run_failed) {
        *run = tree_run{};
        run->rooms = rooms;
        run_started = start_run(run, threads);
        run_failed = !run_started;
    }
    if (!run_started) {
        return false;
    }
    const bool folder = given.kind == walk_folder;
    // A file given is a batch of one, which goes by its path.
    tree_job* job = new_job(folder ? folder_job : files_job, folder ? path : "",
                            folder ? std::strlen(path) : 0);
    if (job != nullptr && !folder) {
        const std::size_t length = std::strlen(path);
        job->names = new (std::nothrow) char[length + 2];
        if (job->names == nullptr) {
            discard_job(job);
            job = nullptr;
        } else {
            job->names[0] = given.link ? link_byte : file_byte;
            std::memcpy(job->names + 1, path, length + 1);
            job->count = 1;
        }
    }
    if (job == nullptr) {
        finish_run(run, total, met);
        say_out_of_memory(total, path);
        return true;
    }
    // After everything of the paths before it, which their jobs put in
    // front of the chain's last piece.
    job->given = true;
    job->given_length = folder ? std::strlen(path) : 0;
    job->stacked = true;
    lock(run);
    if (run->tail != nullptr) {
        run->tail->next = job->at;
    } else {
        run->head = job->at;
    }
    run->tail = job->at;
    ++run->pieces;
    if (run->last_given != nullptr) {
        run->last_given->below = job;
    } else {
        run->first_given = job;
    }
    run->last_given = job;
    ++run->live;
    unlock_with_jobs(run, 1);
    // What is done is written as it is done; the paths given wait while
    // many pieces do.
    while (write_done(run, total, met)) {
    }
    lock(run);
    const bool full = run->pieces >= most_pieces;
    unlock(run);
    if (full) {
        finish_run(run, total, met);
    }
    return true;
}

void finish_walks_on_threads(tally* total, long* met) {
    if (run_started) {
        finish_run(&the_run, total, met);
        end_run(&the_run);
        run_started = false;
    }
}
