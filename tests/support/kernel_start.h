#ifndef KIV_TESTS_SUPPORT_KERNEL_START_H
#define KIV_TESTS_SUPPORT_KERNEL_START_H

namespace kivtest {
// Starts the kernel layers that have landed, in start-up order. Idempotent.
void kernel_start();
}

#endif
