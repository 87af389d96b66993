// The probes of the MS-DOS test build, KTEST.EXE (see dos_probe.h), for
// the suite in DOSBox (tests/dos_test.cpp).
#include "platform/dos/dos_probe.h"

#include "patch/say.h"

namespace {

// A backup's copy is interrupted once it holds this many bytes.
constexpr long ctrl_c_after = 16384;

} // namespace

// The last line of the run's output: "Stack: N bytes never used." and, where
// the inflater ran, "Inflater's stack: M bytes never used." after it.
void probe_stacks(unsigned never_used, long inflater_never_used) {
    say_position(standard_output, "\nStack: ", never_used, " bytes never used.");
    if (inflater_never_used >= 0) {
        say_position(standard_output, " Inflater's stack: ", inflater_never_used,
                     " bytes never used.");
    }
}

// A Ctrl-C, as DOS takes it during the copy's next write: INT 23h, through
// the handler the program set, which ends the program. DOSBox never calls
// INT 23h itself.
void probe_copy(long copied) {
    if (copied >= ctrl_c_after) {
        asm volatile("int $0x23" : : : "memory", "cc");
    }
}
