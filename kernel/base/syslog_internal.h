// Cross-file internals of the system log.
#ifndef KIV_KERNEL_BASE_SYSLOG_INTERNAL_H
#define KIV_KERNEL_BASE_SYSLOG_INTERNAL_H

extern "C" {
// Test-only: forget the "KIV_LOGGING" reading so the next cpost reads it again.
void syslog_test_reset(void);
}

#endif
