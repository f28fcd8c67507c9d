// Cross-file internals of processes and process watchers.
#ifndef KIV_KERNEL_BASE_SYSPROCESS_INTERNAL_H
#define KIV_KERNEL_BASE_SYSPROCESS_INTERNAL_H

#include <string>
#include <vector>

// The most arguments a launch passes after the executable.
inline constexpr size_t kSysprocessMaxArgs = 14;

// Splits a launch's argument text into its arguments (the rules of
// sysprocess_launch_withflags), keeping at most kSysprocessMaxArgs of them.
// True when there were more and the rest was dropped. A null text gives no
// arguments. Throws std::bad_alloc only.
bool sysprocess_splitargs(const char *text, std::vector<std::string> &args);

// The application shell's answer to "is this process the front
// application?" for sysprocess_isfront; null (the default) answers 0, as a
// program without windows never is. Main thread, at start-up.
typedef long (*sysprocess_isfront_fn)(void);
void sysprocess_set_isfront_seam(sysprocess_isfront_fn fn);

#endif
