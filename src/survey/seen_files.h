// The files a survey has judged, by what the system says each one is
// (its device and its number there): a file reached again, through a
// link or another hard link, is not read again, and its line, the same
// as the first time, stands where the link stands.
#ifndef KALSTERN_SURVEY_SEEN_FILES_H
#define KALSTERN_SURVEY_SEEN_FILES_H

#include "platform/files.h"
#include "platform/memory.h"
#include "survey/survey_record.h"

struct seen_files;

// The table, empty, or nullptr where none is kept (no memory, or a layer
// without it); its memory from `memory`, taken the first time a file is
// claimed. Its calls may come from several threads at once.
seen_files* make_seen_files(const memory_hook& memory);
void free_seen_files(seen_files* seen);

enum seen_answer {
    seen_judged,  // judged before: `*what` and `*at` tell how
    seen_claimed, // the caller reads it, then tells remember_seen or forget_seen
    seen_unkept,  // the caller reads it, and tells nothing (no room, or read elsewhere)
};

// Where the file was judged before, how; where another thread is judging
// it, waits for that.
seen_answer claim_seen(seen_files* seen, const file_identity& file, verdict* what, file_pos* at);
// How the file claimed was judged.
void remember_seen(seen_files* seen, const file_identity& file, verdict what, file_pos at);
// The file claimed was not judged (its read failed): each reads it.
void forget_seen(seen_files* seen, const file_identity& file);

#endif
