// The file watchers' calls for the kernel's own use.
#ifndef KIV_KERNEL_FILES_FILEWATCHER_INTERNAL_H
#define KIV_KERNEL_FILES_FILEWATCHER_INTERNAL_H

#include <cstdint>

#include "kiv/object.h"

// filewatcher_start, with the system's watch placed only after `laterms`
// (changes meanwhile are still reported, when it is placed): for watchers
// made by the thousand at start-up, which a short run would otherwise pay
// for at its exit. Main thread.
long filewatcher_start_later(t_object *watcher, double laterms) noexcept;
// The same for a watcher of a folder whose digest the caller took while it
// listed the folder (folderwatch_digest_begin and _add): the folder is then
// read once. Main thread.
long filewatcher_start_later_digested(t_object *watcher, double laterms, uint64_t digest) noexcept;

#endif
