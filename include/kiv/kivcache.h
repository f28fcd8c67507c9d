/*
 * kivcache.h: the application's cache folder, where converted copies of
 * files are kept between uses (an imported sound file as AIFF, for one).
 *
 * A user asks kivcache_getpath for the folder, checks its key (as a rule
 * the copy's file name) with kivcache_checkfile and, when the copy is
 * current and still in the folder, uses it; otherwise it makes the copy in
 * the folder under the key's name. In both cases it then calls
 * kivcache_usefile with the key and the source.
 *
 * Threads: any thread.
 */
#ifndef KIV_KIVCACHE_H
#define KIV_KIVCACHE_H

#include "kiv/types.h"

KIV_BEGIN_C

/* The cache folder's path id (made on first use), 0 when it cannot be had. */
KIV_EXPORT short kivcache_getpath(void) KIV_NOEXCEPT;
/* 1 when a copy under the key is current for the source file (name in the
 * folder path): with path 0 when the copy exists, else when the copy is at
 * least as new as the source. 0 otherwise. */
KIV_EXPORT long kivcache_checkfile(const char *key, short path, const char *name) KIV_NOEXCEPT;
/* Records a use of the copy under the key for the source (path 0 and a
 * null name for none). */
KIV_EXPORT void kivcache_usefile(const char *key, short path, const char *name) KIV_NOEXCEPT;

KIV_END_C

#endif
