// The MS-DOS program's probes (see dos_probe.h): nothing.
#include "platform/dos/dos_probe.h"

void probe_stacks(unsigned /*never_used*/, long /*inflater_never_used*/) {}

void probe_copy(long /*copied*/) {}
