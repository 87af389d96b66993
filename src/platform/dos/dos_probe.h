// What the MS-DOS test build (KTEST.EXE) reports and provokes, and the
// program does not: how deep the stacks went, and a Ctrl-C in the middle
// of a backup's copy. The program's own probes do nothing.
#ifndef KALSTERN_PLATFORM_DOS_PROBE_H
#define KALSTERN_PLATFORM_DOS_PROBE_H

// At the end of a run: how many bytes of the data segment's free room the
// stack never reached.
void probe_stack(unsigned never_used);

// At the end of a run that unpacked archives' members: how many bytes of
// its free stack room the inflater never reached.
void probe_inflater_stack(unsigned never_used);

// After each piece of a backup's copy: `copied` bytes are in it so far.
void probe_copy(long copied);

#endif
