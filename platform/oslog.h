// The operating system's log, as the kernel reaches it. On Linux the log of
// a desktop program is its standard error stream (the session's journal
// collects it), so one line goes there per call.
#ifndef KIV_PLATFORM_OSLOG_H
#define KIV_PLATFORM_OSLOG_H

extern "C" {

// Writes the text as one line: the text as it is, then a line feed.
// No heap memory, no lock: safe while the heap itself is failing.
void cocoa_utils_outputdebugstring(const char *text);

// Test-only: routes every line to the capture instead of the log (null
// restores the log). Not thread-safe against concurrent writers.
typedef void (*oslog_capture_fn)(const char *text, void *context);
void oslog_set_test_capture(oslog_capture_fn fn, void *context);
}

#endif
