// The MS-DOS program's probes (see dos_probe.h): nothing.
#include "platform/dos/dos_probe.h"

void probe_stack(unsigned /*never_used*/) {}

void probe_inflater_stack(unsigned /*never_used*/) {}

void probe_copy(long /*copied*/) {}
