// The survey's one engine: the walk cut into jobs that threads work on in
// any order, each filling its piece of the output with records; the
// pieces lie in a chain in the walk's order, and the one writer writes
// them from its head. With no threads beside the caller's, the caller
// works the jobs itself, in the same order.
#ifndef KALSTERN_SURVEY_ENGINE_H
#define KALSTERN_SURVEY_ENGINE_H

#include "platform/memory.h"
#include "survey/survey_disk.h"
#include "survey/survey_writer.h"

// How a survey's work is cut, and how much of it may wait.
struct survey_limits {
    int threads = 1; // that read; 1: the caller's own, and no other
    // Bytes of output and jobs not yet written, past which the threads begin
    // only the job the head of the output waits for.
    std::size_t most_waiting = std::size_t{48} << 20;
    int batch_files = 32;                          // files a job reads, at most
    std::size_t batch_room = 16384;                // for their names
    file_pos handed_archive = file_pos{1} << 20;   // ZIP of a batch read by a job of its own
    file_pos large_archive = file_pos{4} << 20;    // whose members go to the threads in runs
    int member_run = 256;                          // members in a run, at most
    file_pos member_run_bytes = file_pos{4} << 20; // unpacked, in a run
    std::size_t member_run_room = 32768;           // for their names
};

struct survey_options {
    survey_form form = text_form;
    survey_limits limits;
    survey_disk disk = system_disk();
    memory_hook memory = system_memory();
};

// Surveys the `count` paths in order, writing records as they come and
// adding what is counted to `*total`.
void run_survey(int count, char* const* paths, const survey_options& options, tally* total);

#endif
