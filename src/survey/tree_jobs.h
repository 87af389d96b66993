// A survey's walk over a folder on several threads at once.
#ifndef KALSTERN_TREE_JOBS_H
#define KALSTERN_TREE_JOBS_H

#include "survey/survey_parts.h"

// Whether walk_on_threads can walk folders here (with threads, and a walk
// that lists folders apart).
bool walks_on_threads();

// Surveys what `path` (a path given to the survey) names, as the walk's
// first entry `given` tells it: a folder and everything under it, or a
// file. Each folder is listed, its files read in batches and the members
// of a large archive in runs, on whichever of `threads` threads is free,
// and what they say is written in the order of the walk on this thread,
// after what the paths given before said. Adds the counts to `total`;
// `met` counts the walk's files for the progress line; `rooms` are the
// threads' (one each, and one more). May return before the path's walk
// has ended: the threads start with the first path and go on with the
// rest. False, with nothing done, where no thread could be started.
bool walk_on_threads(const char* path, const walk_entry& given, int threads, tally* total,
                     long* met, worker_room* rooms);

// Ends the walks on threads: writes what is left, and ends the threads.
void finish_walks_on_threads(tally* total, long* met);

#endif
