/*
 * systemclip.h: the system clipboard.
 *
 * Text goes to and comes from the desktop's clipboard in UTF-8. Without a
 * display the clipboard is the process's own. The window system keeps no
 * change count, so the change number counts the program's own puts and
 * the changes of the clipboard's owner seen when it is asked; callers key
 * what they cache about the clipboard on it together with the private
 * change number. Main thread only.
 */
#ifndef KIV_SYSTEMCLIP_H
#define KIV_SYSTEMCLIP_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _jsurface;

/* Raised and lowered around the patcher controller's copy and paste. */
KIV_EXPORT void systemclip_beginpatchercontext(void) KIV_NOEXCEPT;
KIV_EXPORT void systemclip_endpatchercontext(void) KIV_NOEXCEPT;
/* Does nothing; -1. */
KIV_EXPORT long systemclip_clear(void) KIV_NOEXCEPT;
/* The clipboard's text: its length in bytes through size (when given); a
 * given handle is resized to the length plus one and receives the text
 * with its terminator. An empty clipboard gives length 0. 0; -1 when the
 * handle cannot be resized. */
KIV_EXPORT long systemclip_gettext(t_ptr_size *size, t_handle handle) KIV_NOEXCEPT;
/* Puts the first length bytes of the text (the empty text for null) on the
 * clipboard. 0. */
KIV_EXPORT long systemclip_puttext(const char *text, t_ptr_size length) KIV_NOEXCEPT;
KIV_EXPORT long systemclip_puttext_open(const char *text, t_ptr_size length) KIV_NOEXCEPT;
/* Images are not read from the clipboard yet: -1 (no image). */
KIV_EXPORT long systemclip_getimage(struct _jsurface **surface) KIV_NOEXCEPT;
KIV_EXPORT long systemclip_changenumber(void) KIV_NOEXCEPT;
/* The application's own change number: 0. */
KIV_EXPORT long systemclip_privatechangenumber(void) KIV_NOEXCEPT;

KIV_END_C

#endif
