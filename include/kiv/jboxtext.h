/*
 * jboxtext.h: the text and font of a box that shows text.
 *
 * A box made with JBOX_FLAG_TEXTFIELD keeps its text in its text field
 * (textfield.h) and its font in the box record ("fontname", "fontsize",
 * "fontface", "textjustification"). These calls keep the three in step:
 * the box's text atoms become the field's text, the box is fitted to its
 * text (by a line count or to its longest line), and a font change keeps
 * the proportion of text to box the box had before. Laying the text out is
 * the text field's business; without a layout the fitting calls leave the
 * box as it is.
 *
 * Kinds are the rectangle names "patching_rect" and "presentation_rect".
 *
 * Threads: main thread, except jbox_updatetextfield_lock, which converts
 * the atoms under a lock (see there) while another thread may set them.
 */
#ifndef KIV_JBOXTEXT_H
#define KIV_JBOXTEXT_H

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The box's "settext": the text goes to the text field; a box drawn
 * through an image buffer is redrawn. */
KIV_EXPORT void jbox_settext(t_jbox *b, const char *text) KIV_NOEXCEPT;
/* The box's text atoms become the field's text (object-box flags for an
 * object box). The conversion runs under the mutex when given; with the
 * flag and no mutex, under the poll lock of the scheduler serving the box;
 * with flag 0 without a lock. Nothing for a box without atoms. */
KIV_EXPORT void jbox_updatetextfield(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT void jbox_updatetextfield_lock(t_jbox *b, long lock, t_systhread_mutex mutex) KIV_NOEXCEPT;
KIV_EXPORT void jbox_updatetextfield_lockmutex(t_jbox *b, t_systhread_mutex mutex) KIV_NOEXCEPT;
KIV_EXPORT void jbox_updatetextfield_safe(t_jbox *b, long lock) KIV_NOEXCEPT;

/* The "bfixwidth" of text boxes: fits the box of the argument's kind (a
 * view: its mode; a symbol: itself; else "patching_rect") to its text,
 * between the width its inlets and outlets need and 1200 (a view: the
 * visible span's right edge); the views hear "textchanged". */
KIV_EXPORT void jbox_bfixwidth(t_jbox *b, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* The "reline": shows the text in n lines (0: one line, widening a
 * wrapped text when that costs little); texts of more than 30 lines only
 * grow the box. Nothing without a field or for one that shortens its text
 * with an ellipsis. */
KIV_EXPORT void jbox_reline(t_jbox *b, struct symbol *kind, t_atom_long n) KIV_NOEXCEPT;
/* The "measuretext": the line count and the ratio of the text's needed
 * width to the box's width at the kind's size. */
KIV_EXPORT void jbox_measuretext(t_jbox *b, struct symbol *kind, long *lines, double *ratio) KIV_NOEXCEPT;
/* The "fontfixwidth": after a font change, re-lines the box to the count
 * and gives it the width that keeps the measured ratio (needed width /
 * ratio, rounded up; a ratio of 0 keeps the width). */
KIV_EXPORT void jbox_fontfixwidth(t_jbox *b, struct symbol *kind, t_atom_long lines, double ratio) KIV_NOEXCEPT;
/* The bracket around every font change: a ready box whose class measures
 * its text keeps its measurements ("boxtextmeasurements") / applies them
 * through "fontfixwidth" and drops them. */
KIV_EXPORT void jbox_prepareforfontchanges(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT void jbox_updatesizeafterfontchanges(t_jbox *b) KIV_NOEXCEPT;
/* The "fontsize" setter: a document of file version 0 converts the size
 * through the font service (kept without one); never below 4. */
KIV_EXPORT void jbox_setfontsize(t_jbox *b, double size) KIV_NOEXCEPT;
/* Stores 1 (centre), 2 (right) or 0 (left, for anything else) and sets the
 * field's justification bits (left 1, centre 4, right 2), keeping its
 * higher bits. */
KIV_EXPORT void jbox_settextjustification(t_jbox *b, long value) KIV_NOEXCEPT;
/* The old "bfont": a font of the old font table (by number) and a size
 * above 0 become the box's; then "fontchanged" "fontsize". */
KIV_EXPORT void jbox_bfont(t_jbox *b, t_atom_long size, t_atom_long font) KIV_NOEXCEPT;
/* The "fontchanged": rectangles validated again (unless the layout waits
 * for a view), the justification applied for "textjustification", the box
 * redrawn. */
KIV_EXPORT void jbox_fontchanged(t_jbox *b, struct symbol *attrname) KIV_NOEXCEPT;
/* Sets the rectangle when the user scales a text box: the font size
 * follows the change of height and the text keeps its line count. */
KIV_EXPORT void jbox_setrect_scalefontsize(t_jbox *b, struct symbol *kind, t_rect *r) KIV_NOEXCEPT;

KIV_END_C

#endif
