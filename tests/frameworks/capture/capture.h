/*
 * The signal tests' file writers "capture~" and "mc.capture~" (capture.c).
 */
#ifndef KIV_TESTS_FRAMEWORKS_CAPTURE_H
#define KIV_TESTS_FRAMEWORKS_CAPTURE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Registers both classes in the "box" name space; a later call does
 * nothing. Main thread. */
void capture_initclasses(void);

#ifdef __cplusplus
}
#endif

#endif
