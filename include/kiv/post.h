/*
 * post.h: reporting to the user's console.
 *
 * Every call formats into a 2,048-byte buffer on the caller's stack (so a
 * posted text is at most 2,047 characters) and hands object, kind, row flags
 * and text to the console. The formatted text is never used as a format a
 * second time, so "%" in arguments reaches the console unchanged. Any thread
 * may call any of these; none takes a lock of the kernel.
 */
#ifndef KIV_POST_H
#define KIV_POST_H

#include <stdarg.h>

#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;
struct atom;
struct _dictionary;

/* Kinds of console rows. */
enum {
    KIV_POST_INFO = 0,
    KIV_POST_ERROR = 1,
    KIV_POST_WARNING = 2,
    KIV_POST_BUG = 3
};

/* Row flags handed with a text post and with a posted dictionary. */
#define KIV_POSTFLAGS_TEXT 7
#define KIV_POSTFLAGS_DICTIONARY 23

KIV_EXPORT void post(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);
KIV_EXPORT void error(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);
KIV_EXPORT void warn(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);
KIV_EXPORT void bug(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);
/* Posts the text as it is. */
KIV_EXPORT void poststring(const char *text) KIV_NOEXCEPT;
/* Posts "\n". */
KIV_EXPORT void xsetpost(void) KIV_NOEXCEPT;
/* Posts the atom's display text followed by one blank (nothing when the
 * text is empty). */
KIV_EXPORT void postatom(struct atom *a) KIV_NOEXCEPT;

KIV_EXPORT void object_post(struct object *x, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(2, 3);
KIV_EXPORT void object_error(struct object *x, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(2, 3);
KIV_EXPORT void object_error_va(struct object *x, const char *fmt, va_list args) KIV_NOEXCEPT KIV_PRINTF(2, 0);
KIV_EXPORT void object_warn(struct object *x, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(2, 3);
KIV_EXPORT void object_bug(struct object *x, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(2, 3);
/* One console row, the text as it is (trailing carriage returns and line
 * feeds are not shown): kind 0 post, 1 error, 2 warning, 3 internal fault,
 * 4 watchpoint; flags are the row's merge flags (7 for ordinary posts). The
 * row is attributed to the object (null: none) and named after it. The
 * posting calls above arrive here. Any thread. */
KIV_EXPORT void object_poststring(struct object *x, long kind, long flags, const char *text) KIV_NOEXCEPT;

/* Posts the dictionary's text form, one line per entry, as the given kind;
 * nothing when the text is empty. */
KIV_EXPORT void object_postdictionary(struct object *x, struct _dictionary *d, long kind) KIV_NOEXCEPT;
/* Posts the dictionary as JSON text, as information. */
KIV_EXPORT void postdictionary(struct _dictionary *d) KIV_NOEXCEPT;

/* Show the symbol's text from the main thread: at once when called there,
 * else queued for it. */
KIV_EXPORT void post_sym(struct object *x, struct symbol *s) KIV_NOEXCEPT;
KIV_EXPORT void error_sym(struct object *x, struct symbol *s) KIV_NOEXCEPT;
KIV_EXPORT void post_dosym(struct object *x, struct symbol *s) KIV_NOEXCEPT;
KIV_EXPORT void error_dosym(struct object *x, struct symbol *s) KIV_NOEXCEPT;

/* Formats at most 199 characters for the debugger's message channel (the
 * system log on Linux). */
KIV_EXPORT void debug_printf(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);

/* Posts, one per line with a leading blank, what a plug-in wrote to the
 * standard error stream while its code was loaded, then deletes that file.
 * Does nothing in the application (target flag 0x4). */
KIV_EXPORT void install_postredirect(void) KIV_NOEXCEPT;

KIV_END_C

#endif
