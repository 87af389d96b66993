// The survey: which of the files under the paths given a patch would serve.
#ifndef KALSTERN_SURVEY_H
#define KALSTERN_SURVEY_H

#include "survey/survey_writer.h"

// Walks each of the `count` paths, checks every regular file met (and
// every member of a ZIP archive, where the build unpacks them, and of the
// archives in those) as a check and a check of an undo would, with the
// default replacement, and prints a line for each that holds a vendor
// identifier, then one with the counts. Returns the status: 1 when a path
// names nothing or a file or a member could not be read, else 0 when some
// file is patchable, 2 when none is. Opens nothing for writing. The files
// are read on up to `jobs` threads where the platform has threads, and
// what is printed is the same for every number.
int survey(int count, char* const* paths, int jobs, survey_form form);

struct survey_options;

// The same, with the options given: its limits, its disk and its memory.
int survey_with(int count, char* const* paths, const survey_options& options);

#endif
