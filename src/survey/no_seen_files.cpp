// For builds with no room to keep the files judged (MS-DOS, the page,
// where links are rare): each file is read wherever it is reached.
#include "survey/seen_files.h"

seen_files* make_seen_files(const memory_hook& /*memory*/) {
    return nullptr;
}

void free_seen_files(seen_files* /*seen*/) {}

seen_answer claim_seen(seen_files* /*seen*/, const file_identity& /*file*/, verdict* /*what*/,
                       file_pos* /*at*/) {
    return seen_unkept;
}

void remember_seen(seen_files* /*seen*/, const file_identity& /*file*/, verdict /*what*/,
                   file_pos /*at*/) {}

void forget_seen(seen_files* /*seen*/, const file_identity& /*file*/) {}
