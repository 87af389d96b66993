// The program's exit statuses.
#ifndef KALSTERN_STATUS_H
#define KALSTERN_STATUS_H

// The usage text was shown, or the file was scanned to its end and closed.
constexpr int status_done = 0;
// A fatal error: nothing more was done.
constexpr int status_fatal = 1;
// A check: a patch would not succeed. A survey: no file is patchable.
constexpr int status_would_not_patch = 2;
// The patched file could not be closed.
constexpr int status_close_failed = 255;

#endif
