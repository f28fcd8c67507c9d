/*
 * textfield.h: the text field of a box that shows text.
 *
 * Every box made with JBOX_FLAG_TEXTFIELD owns a text field: an object of
 * the "nobox" class "textfield", made with the box as its one argument
 * (optionally followed by a dictionary whose "text" it takes). It holds the
 * box's text (UTF-8, never null), its text colour (black), margins (left,
 * top, right, bottom: 4 3 4 3) and editing options, and tells the box and
 * its patcher's views when the text changes. The field is inert until the
 * box sets its "ready" attribute: before that, and for a box made while its
 * patcher had no visible view, a text change tells nobody.
 *
 * Attributes: "owner" (read-only), "textcolor", "textmargins", "emptytext",
 * "editview" (read-only), and the options "editwhenunlocked",
 * "editonclick" (1), "selectallonedit" (1), "noactivate", "readonly",
 * "wordwrap" (1), "useellipsis", "autoscroll", "wantsreturn" (1),
 * "wantstab", "autofixwidth", "isediting", "underline", "dontsave",
 * "visible" (1), "ready" (read-only), "justification" (left 1, centre 4,
 * right 2 in its low three bits), "ownertextcolor".
 *
 * Laying the text out and measuring it belong to the drawing layer, which
 * installs itself with textfield_set_layout_hook; until then a layout
 * request gives nothing and fitting a box to its text leaves it as it is.
 *
 * Threads: main thread; the field takes no lock.
 */
#ifndef KIV_TEXTFIELD_H
#define KIV_TEXTFIELD_H

#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

/* The field record is the patcher layer's own. */
typedef struct _textfield t_textfield;

/* ---- The text -------------------------------------------------------------- */

/* Sets the text: 0 (also when it equals the present text, which tells
 * nobody); -1 for a null field or text; -4 after "textfield_settext: out of
 * memory\n" (error), the old text kept. */
KIV_EXPORT t_kiv_err textfield_settext(t_textfield *tf, const char *text) KIV_NOEXCEPT;
/* Appends / prepends the text; 0, or -1 when the block cannot grow. */
KIV_EXPORT t_kiv_err textfield_appendtext(t_textfield *tf, const char *text) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_prependtext(t_textfield *tf, const char *text) KIV_NOEXCEPT;
/* The field's own block (and, when asked, the characters it holds without
 * the terminator); 0, or -1 for a null field. The block stays the field's. */
KIV_EXPORT t_kiv_err textfield_gettextptr(t_textfield *tf, char **text, long *capacity) KIV_NOEXCEPT;
KIV_EXPORT char *textfield_getptr(t_textfield *tf) KIV_NOEXCEPT;
/* The text to show in the view: in an unlocked view the box's
 * "frozen_text" when it has one, else the field's text. */
KIV_EXPORT const char *textfield_getptr_forview(t_textfield *tf, t_object *view) KIV_NOEXCEPT;
/* The view the field is edited in ("isediting" follows), or null. */
KIV_EXPORT void textfield_seteditview(t_textfield *tf, t_object *view) KIV_NOEXCEPT;
/* The text changed: once the field is ready, fits an "editwhenunlocked"
 * box, tells the views "textchanged" for the box, then calls the box's
 * "textchanged". */
KIV_EXPORT void textfield_notifytextchanged(t_textfield *tf) KIV_NOEXCEPT;
/* The field's "notify" method: its own attribute changes tell the views
 * the attribute's name for the box ("textfield_notify: no patcher." for a
 * field whose box has none). 0. */
KIV_EXPORT t_kiv_err textfield_notify(t_textfield *tf, struct symbol *s, struct symbol *msg, void *sender,
                                      void *data) KIV_NOEXCEPT;
/* Writes "text" into the dictionary. */
KIV_EXPORT void textfield_appendtodictionary(t_textfield *tf, struct _dictionary *d) KIV_NOEXCEPT;

/* ---- Layout ---------------------------------------------------------------- */

/* Lays the text out at the width (in: available; out: needed) and height,
 * giving the line count, the smallest width and the height the text
 * allows; nothing is given (outputs untouched) while no layout is
 * installed. Blanks counts trailing blanks. */
KIV_EXPORT void textfield_getlayoutinfo(t_textfield *tf, long blanks, double *width, double *height, long *lines,
                                        double *minwidth, double *minheight) KIV_NOEXCEPT;
/* Sizes the box's rectangle of the kind to its text between the widths. */
KIV_EXPORT void textfield_sizeboxtofittext(t_textfield *tf, struct symbol *kind, double minwidth, double maxwidth) KIV_NOEXCEPT;

/* ---- Accessors (attributes of the same names) ----------------------------- */

KIV_EXPORT t_object *textfield_get_owner(t_object *tf) KIV_NOEXCEPT;
/* -1 for a null field or colour, else the attribute's result. */
KIV_EXPORT t_kiv_err textfield_get_textcolor(t_object *tf, t_jrgba *prgba) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_textcolor(t_object *tf, t_jrgba *prgba) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_get_bgcolor(t_object *tf, t_jrgba *prgba) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_bgcolor(t_object *tf, t_jrgba *prgba) KIV_NOEXCEPT;
/* Each output may be null; -1 unless four numbers came back. */
KIV_EXPORT t_kiv_err textfield_get_textmargins(t_object *tf, double *pleft, double *ptop, double *pright,
                                               double *pbottom) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_textmargins(t_object *tf, double left, double top, double right,
                                               double bottom) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_editonclick(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_editonclick(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_selectallonedit(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_selectallonedit(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_noactivate(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_noactivate(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_readonly(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_readonly(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_wordwrap(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_wordwrap(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_useellipsis(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_useellipsis(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_autoscroll(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_autoscroll(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_wantsreturn(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_wantsreturn(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_wantstab(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_wantstab(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_underline(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_underline(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_justification(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_justification(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT char textfield_get_autofixwidth(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_autofixwidth(t_object *tf, char c) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *textfield_get_emptytext(t_object *tf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err textfield_set_emptytext(t_object *tf, struct symbol *txt) KIV_NOEXCEPT;

/* ---- For Kiv's own drawing layer (not exported from libkiv) ---------------- */

/* The text to measure: the field's own, or the box's "frozen_text" when
 * that is longer (the cache is then discarded). Null for a non-field. The
 * text is not handed out writable, so the cache stays. */
const char *textfield_layout_text(t_object *tf);

/* The field's text to read (null for no field): the cache stays, as the
 * text is not handed out writable. Searches read every box's text this
 * way, so that a search does not make every box lay its text out again. */
const char *textfield_readtext(t_textfield *tf);

KIV_END_C

#endif
