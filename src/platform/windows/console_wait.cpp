/*
 * Decides from its arguments alone; a process count of 0 gives false.
 */
#include "platform/windows/console_wait.h"

bool waits_for_key(unsigned long console_processes, bool output_is_console) {
    return console_processes == 1 && output_is_console;
}
