/*
 * jpatcherdoc.h: patcher documents: the patcher dictionary, saving, and
 * the errors a patcher shows in its window.
 *
 * The patcher dictionary is what a document holds under its one key
 * "patcher": "fileversion", "appversion", "classnamespace", the window,
 * the settings, "boxes" (front to back, each {"box": record}) and "lines"
 * (in the patcher's cord order, each {"patchline": record}), in that fixed
 * order, so a document read and written again is written as it was read.
 *
 * Threads: main thread.
 */
#ifndef KIV_JPATCHERDOC_H
#define KIV_JPATCHERDOC_H

#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* ---- The patcher dictionary ------------------------------------------------ */

/* Appends "patcher" with the patcher dictionary to d. 0; -1 for a null
 * patcher or dictionary (nothing written). */
KIV_EXPORT t_kiv_err jpatcher_appendtodictionary(t_object *p, t_dictionary *d) KIV_NOEXCEPT;
/* Appends "appversion": "major", "minor", "revision" from kivversion()
 * (bits 8-11, 4-7, 0-3), "architecture" "x64", "modernui" 1. */
KIV_EXPORT void jpatcher_appendappversiontodictionary(t_dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_appendclassnamespacetodictionary(t_object *p, t_dictionary *d) KIV_NOEXCEPT;
/* Appends "boxes" for every box, or only the boxes with the current
 * temporary mark when onlymarked is set. 0, or -1. */
KIV_EXPORT t_kiv_err jpatcher_doappendboxestodictionary(t_object *p, t_dictionary *d, long onlymarked) KIV_NOEXCEPT;
/* Makes boxes, then cords, from a patcher dictionary (or a dictionary
 * holding one under "patcher"). Boxes whose ids are taken get new ones and
 * the cords follow them. Cords keep the order they have in the
 * dictionary. A dictionary without "appversion" gets {5, 0, 0, "x86"}. 0. */
KIV_EXPORT t_kiv_err jpatcher_pastefromdictionary(t_object *p, t_dictionary *d) KIV_NOEXCEPT;
/* Pastes every box and cord of the source patcher. 0. */
KIV_EXPORT t_kiv_err jpatcher_pastefrompatcher(t_object *p, t_object *source) KIV_NOEXCEPT;
/* Evaluates old-format message text into the patcher ("#P" bound to it;
 * with owner set "#PO" too), its "#0" to "#9" left as those symbols. 0. */
KIV_EXPORT t_kiv_err jpatcher_pastefrombinbuf(t_object *p, void *binbuf, long owner) KIV_NOEXCEPT;
/* Sorts a saved top-level dictionary: the keys of every box and cord
 * record in byte order, subpatchers first, and the cords by source id,
 * destination id, then outlet and inlet descending (stable). The box
 * order stays. jpatcher_sortnameddictionary sorts "boxes" or "lines"
 * alone (-1 for other names). */
KIV_EXPORT t_kiv_err jpatcher_sortdictionary(t_dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_sortnameddictionary(t_dictionary *d, struct symbol *name) KIV_NOEXCEPT;

/* ---- Saving -------------------------------------------------------------------- */

/* The patcher as JSON text in a new handle (*h, the caller's): save bangs
 * first, sorted when the application asks for sorted files. In runtime
 * mode nothing is written and *h is left as it was. 0. */
KIV_EXPORT t_kiv_err jpatcher_savetohandle(t_object *p, t_handle *h) KIV_NOEXCEPT;
/* Saves to the file name in the folder path: the new text replaces the
 * old file only once it is written whole, so a failed save leaves the old
 * document as it was and posts "jpatcher_saveto: error %d writing %s".
 * A symbolic link is written through only when it is the patcher's own
 * file (the one it was opened from): the file it names is replaced and the
 * link stays. Any other link is refused.
 * flags bit 0: save the nearest enclosing patcher with a file instead.
 * 0, or the error. */
KIV_EXPORT t_kiv_err jpatcher_saveto(t_object *p, t_object *view, const char *name, short path, long flags) KIV_NOEXCEPT;
/* "write" / "writeas": deferred (low priority); without a view "write"
 * saves to the patcher's own file, "writeas" does nothing. Any thread. */
KIV_EXPORT void jpatcher_write(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_writeas(t_object *p) KIV_NOEXCEPT;
/* The patcher's file type: "kSnp" with snippet information, "JSON" in
 * the "box" name space, else the answer of its associated object, else a
 * code from the name space ("dsp.xyz" gives "xDSP"). */
KIV_EXPORT struct symbol *jpatcher_getfiletype(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT t_fourcc jpatcher_filetype(t_object *p) KIV_NOEXCEPT;

/* ---- Errors shown in the patcher's window ------------------------------------------ */

/* Adds an entry to the error list of the patcher that shows it (the
 * nearest with a visible window); a message already listed is not added
 * twice. The owner, when given, hears "errordismissed" with param when the
 * entry is dismissed. Links, hyperlink and dontshow id may be null. 0. */
KIV_EXPORT long jpatcher_error_obtrusive_owner(t_object *p, t_object *obj, const char *message, t_object *owner,
                                               long param, const char *linktext, const char *hyperlink,
                                               struct symbol *dontshowid) KIV_NOEXCEPT;
KIV_EXPORT long jpatcher_error_obtrusive(t_object *p, t_object *obj, const char *message, const char *linktext,
                                         const char *hyperlink, struct symbol *dontshowid) KIV_NOEXCEPT;
/* The number of entries (0 for null). */
KIV_EXPORT long jpatcher_obtrusiveerror_count(t_object *p) KIV_NOEXCEPT;
/* Fills the requested outputs of entry index (objects only while valid;
 * owner and param only when obj is asked for too). 0, or -1 when there is
 * no such entry. The strings are the entry's own. */
KIV_EXPORT t_kiv_err jpatcher_get_obtrusiveerror(t_object *p, long index, t_object **obj, const char **message,
                                                 t_object **owner, long *param, const char **linktext,
                                                 const char **hyperlink, struct symbol **dontshowid) KIV_NOEXCEPT;
/* Dismisses entry index: its owner hears "errordismissed" (param). */
KIV_EXPORT void jpatcher_clear_obtrusiveerror(t_object *p, long index) KIV_NOEXCEPT;
/* A link beginning with "kiv:" is sent to the application object "kiv"
 * as the message its text names. */
KIV_EXPORT void jpatcher_obtrusiveerror_linkclicked(t_object *view, t_object *p, const char *link) KIV_NOEXCEPT;

KIV_END_C

#endif
