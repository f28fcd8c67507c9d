#ifndef KIV_TESTS_SUPPORT_KERNEL_START_H
#define KIV_TESTS_SUPPORT_KERNEL_START_H

namespace kivtest {
// Starts Kiv through the host start-up, as the program does but without
// the timer thread (tests that need it start it themselves) and as a
// unit-test run (no MIDI driver is loaded): the steps of
// every part the test program links run. Idempotent; a start the host
// refuses ends the process.
void kernel_start();
// Stops it through the host's shut-down steps. Idempotent.
void kernel_stop();
}

#endif
