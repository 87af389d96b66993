// Whether a run should wait for a key before it ends, so that the user can
// read the outcome before the console window closes.
#ifndef KALSTERN_PLATFORM_CONSOLE_WAIT_H
#define KALSTERN_PLATFORM_CONSOLE_WAIT_H

// True only when the program's console is its own (no shell shares it, as
// when a file is dropped on the program's icon or it is started from a file
// manager: `console_processes` is 1) and standard output goes to that
// console. Never from a shell, and never with standard output redirected.
bool waits_for_key(unsigned long console_processes, bool output_is_console);

#endif
