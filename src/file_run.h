// The single-file job: a patch, an undo, or a check of either, on one
// named file, with its backup, its guard against writing into a ZIP
// archive, and its last lines and status.
#ifndef KALSTERN_FILE_RUN_H
#define KALSTERN_FILE_RUN_H

#include "patch/outcome.h"

// What the options ask of the run.
struct file_job {
    bool check = false;
    bool undo = false;
    bool backup = false;
    bool ended = false; // `--` came before the name: it is a name, whatever it looks like
    int jobs = 0;       // threads to read a large file on; 0: one per processor
    // --in IMAGE PATH: the file at PATH inside the disk image IMAGE.
    bool in_image = false;
    // An option came before the name: IMAGE!/PATH names a file in an image.
    bool options_given = false;
};

// Runs the job on the file named words[0], with words[1] as the
// replacement where there is one (`count` words in all), printing what it
// finds; its exit status, and in `*outcome`, where the system takes
// answers, what it found.
int run_file(const file_job& job, int count, char** words, run_outcome* outcome);

#endif
