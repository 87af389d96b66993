// A survey's walk over a folder on several threads at once.
#ifndef KALSTERN_TREE_JOBS_H
#define KALSTERN_TREE_JOBS_H

#include "survey/survey_parts.h"

// Whether walk_on_threads can walk folders here (with threads, and a walk
// that lists folders apart).
bool walks_on_threads();

// Surveys the folder `path` (a path given to the survey) and everything
// under it on `threads` threads: each folder is listed, and its files
// read in batches, on whichever thread is free, and what they say is
// written in the order of the walk on one thread. Adds the counts to
// `total`; `met` counts the walk's files for the progress line; `rooms`
// are the threads' (one each, and one more). False, with nothing done,
// where no thread could be started.
bool walk_on_threads(const char* path, int threads, tally* total, long* met, worker_room* rooms);

#endif
