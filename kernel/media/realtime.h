// Real-time scheduling for the threads that produce sound or time: the
// scheduler's timer thread (1 ms period) and the worker threads that join
// the audio device. Linux has no time-constraint policy: a thread asks for
// round-robin scheduling at the middle of its priority range, which the
// system grants to privileged processes or within the real-time limit, and
// refuses otherwise.
#ifndef KIV_KERNEL_MEDIA_REALTIME_H
#define KIV_KERNEL_MEDIA_REALTIME_H

#include <cstdint>

// Puts the calling thread under real-time scheduling for work of the given
// period, computation and constraint (nanoseconds; on Linux only asking
// matters). 0; on refusal the thread runs on as it was, "set_realtime()
// failed.\n" goes to standard output, and the result is -1.
int mach_set_realtime(uint64_t period, uint64_t computation, uint64_t constraint);

// milliseconds x 1,000,000, truncated (a buffer of 512 samples at 48000 Hz:
// 10,666,666 ns).
uint64_t milliseconds_to_nanoseconds(double milliseconds);

// A diagnostic hook named after the calling place; it does nothing.
void mach_dump_realtime_constraints(const char *label);

// Lets the scheduler's timer thread ask with mach_set_realtime (1 ms
// period, 0.2 ms computation) whenever it starts. A start-up step of the
// kernel's; tests that reset the timer call it again.
void realtime_install_timerhook();

#endif
