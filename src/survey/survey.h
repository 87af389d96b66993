// The survey: which of the files under the paths given a patch would serve.
#ifndef KALSTERN_SURVEY_H
#define KALSTERN_SURVEY_H

// Walks each of the `count` paths, checks every regular file met (and
// every member of a ZIP archive, where the build unpacks them) as a check
// and a check of an undo would, with the default replacement, and prints a
// line for each that holds a vendor identifier, then one with the counts.
// Returns the status: 1 when a path names nothing or a file or a member
// could not be read, else 0 when some file is patchable, 2 when none is.
// Opens nothing for writing. The files are read on up to `jobs` threads
// where the platform has threads, and what is printed is the same for
// every number.
// The survey's lines for people, or JSON Lines for programs: an object
// for each line (verdict, position, path, and the archive and member of a
// member), one for each file that could not be read (with the reason),
// and one with the counts.
enum survey_form { text_form, json_form };

int survey(int count, char* const* paths, int jobs, survey_form form);

#endif
