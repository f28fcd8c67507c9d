// Folder-change subscriptions on Linux, through inotify.
//
// One inotify instance serves the whole program, with one watch per
// watched folder shared by every subscription of that folder (two
// pathnames of one folder share its watch too). A reader thread, running
// while any subscription exists, waits for the system's reports and calls
// the callback of each subscription of the changed folder, once per batch
// of reports, on that thread. A report that the system's queue overflowed
// goes to every subscription.
//
// Subscribing and ending subscriptions may happen on any thread but not
// inside a callback. Once folderwatch_unsubscribe returns, the callback is
// never called again for that subscription.
#ifndef KIV_PLATFORM_INOTIFY_H
#define KIV_PLATFORM_INOTIFY_H

#include <sys/stat.h>

#include <cstdint>

struct folderwatch_subscription;

// Called on the reader thread: keep it short (the kernel only sets a
// clock) and never subscribe or unsubscribe from it.
using folderwatch_callback = void (*)(void *arg, folderwatch_subscription *subscription);

// Subscribes to changes of the entries of the folder at the native
// pathname. 0 and *out; otherwise an errno value: ENOSPC when the system's
// limit of watches (or of instances) is reached, ENOTDIR, ENOENT, EACCES
// ... (*out null).
int folderwatch_subscribe(const char *folder, folderwatch_callback fn, void *arg,
                          folderwatch_subscription **out);
// The same, with the system's watch placed only once the subscription has
// lasted `delayms`: a short run then never places (nor, at its exit, waits
// for the system to tear down) a watch it did not need. Changes in between
// are not lost: the folder's digest (folderwatch_digest) taken now is
// compared when the watch is placed, and a difference is reported as a
// change then. The errors are those of folderwatch_subscribe, except that
// reaching the system's limit shows only when the watch is placed (the
// folder then goes unwatched).
int folderwatch_subscribe_later(const char *folder, double delayms, folderwatch_callback fn, void *arg,
                                folderwatch_subscription **out);
// The same with the digest the caller took of the folder by
// folderwatch_digest's rules (folderwatch_digest_begin and _add, while it
// read the folder for itself): the folder is then not read again here.
int folderwatch_subscribe_later_digested(const char *folder, double delayms, uint64_t digest, folderwatch_callback fn,
                                         void *arg, folderwatch_subscription **out);
// Ends the subscription (null: nothing).
void folderwatch_unsubscribe(folderwatch_subscription *subscription);

// A host thread that wakes at set times anyway lends that to the later
// watches: `arrange(delayms)` asks it to call folderwatch_wake once delayms
// have passed (a sooner call does no harm), and answers false when it
// cannot (its thread does not run). While no reader runs, a later
// subscription then starts none (nor the system's instance): they are made
// when the first watch is due, so a run shorter than the delay never makes
// them nor, at its exit, waits for that thread's end. Called with the
// subscriptions' own locks held, so arrange takes no lock that is held
// while subscribing or while calling folderwatch_wake. Null (the start):
// a later subscription starts the reader at once.
using folderwatch_waker = bool (*)(double delayms);
void folderwatch_set_waker(folderwatch_waker arrange);
// Called by the waker when an arranged time has come: starts the reader,
// which places the watches due and waits for the others; nothing when none
// waits any more or the process ends (folderwatch_stop_soon). A reader that
// cannot be started is asked for again a second later. Any thread but
// inside a callback.
void folderwatch_wake();
// The process is about to end: the reader thread is told to end now,
// without waiting for it, and no callback runs once it has; the
// subscriptions stay as they are (ending the last one still waits for the
// reader). A reader not started yet (later watches waiting for the waker)
// is never started for them. Any thread but inside a callback.
void folderwatch_stop_soon();
// The number of folders watched now (tests).
long folderwatch_watchcount();
// Test-only: subscriptions fail with err (0: work again), as when the
// system's limit of watches is reached (ENOSPC).
void folderwatch_test_setfailure(int err);
// Test-only: the thread that starts the reader waits ms (0: not at all)
// once the reader runs, as a thread held up by a busy machine would.
void folderwatch_test_setstartpause(int ms);

// What a file's catalogue says about its contents at the finest resolution
// the file system keeps: a save within the same second still changes it.
struct folderwatch_stamp {
    int64_t modified_ns;
    uint64_t size;
    uint64_t inode;
    uint64_t device;
    bool operator==(const folderwatch_stamp &) const = default;
};
// The stamp of the entry at the native pathname (links followed); false
// when it cannot be read (errno says why).
bool folderwatch_filestamp(const char *path, folderwatch_stamp *out);
// The stamp of a status already read.
folderwatch_stamp folderwatch_stampof(const struct stat &info);

// A digest of the folder at the native pathname and of every entry in it
// (name, inode, size, modification and change times at full resolution):
// any change that a watch of the folder reports changes it. False when the
// folder cannot be read.
bool folderwatch_digest(const char *folder, uint64_t *out);
// The same digest, made by a caller that reads the folder itself: begun
// from the folder's own status (null when it cannot be had), then every
// entry the folder lists added, in any order, with its status as
// fstatat(..., AT_SYMLINK_NOFOLLOW) gives it (null when that fails); "."
// and ".." are passed over.
uint64_t folderwatch_digest_begin(const struct stat *folder);
void folderwatch_digest_add(uint64_t *sum, const char *name, const struct stat *info);

// Loads the shared library at the native pathname and finds the function
// by name. 1 and *fn when both were had; 0 when the library loaded but has
// no such function; -1 when it could not be loaded. The library stays
// loaded for the run.
int folderwatch_loadplugin(const char *path, const char *function, void **fn);

#endif
