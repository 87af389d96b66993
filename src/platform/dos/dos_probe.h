// What the MS-DOS test build (KTEST.EXE) reports and provokes, and the
// program (dos_no_probe.cpp) does not: how deep the stacks went, and a
// Ctrl-C in the middle of a backup's copy.
#ifndef KALSTERN_PLATFORM_DOS_PROBE_H
#define KALSTERN_PLATFORM_DOS_PROBE_H

// At the end of a run: how many bytes of the data segment's free room the
// stack never reached, and of the inflater's stack room (-1 where the
// inflater never ran).
void probe_stacks(unsigned never_used, long inflater_never_used);

// After each piece of a backup's copy: `copied` bytes are in it so far.
void probe_copy(long copied);

#endif
