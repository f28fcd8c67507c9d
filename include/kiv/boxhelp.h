/*
 * boxhelp.h: what every box answers about itself: its description (the
 * name it is presented under), its help and reference-page names, and the
 * assistance text of its inlets and outlets.
 *
 * No help patcher or reference page is opened: help reports "no help file
 * found for <help name>" and the reference operations compute the page
 * name only. Main thread.
 */
#ifndef KIV_BOXHELP_H
#define KIV_BOXHELP_H

#include "kiv/jbox.h"
#include "kiv/kiv_export.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* Kinds of assist_getstring. */
enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

/* The name the box is presented under: its object's class name; the name
 * typed into it when several objects are known under that name; "patcher -
 * <file name or name>" ("bpatcher - ..." for a bpatcher box) for a box
 * holding a patcher; a placeholder's help name (else "jbogus"). The empty
 * symbol for null. */
KIV_EXPORT struct symbol *jbox_getdescription(t_jbox *b) KIV_NOEXCEPT;

/* The assistance text of inlet (kind 1) or outlet (kind 2) number index
 * (0 the leftmost) into text (500 bytes, always terminated); for an inlet
 * *hot (may be null) gets 1 for a cold inlet, else 0. The object's own
 * "assist" text, prefixed with "<description> (<scripting name>): " or
 * "<description>: ", or a default text naming the inlet or outlet. */
KIV_EXPORT void assist_getstring(t_jbox *b, long kind, long index, char *text, char *hot) KIV_NOEXCEPT;

/* The help name (at most len bytes with the terminator) and the display
 * name (emptied, then written by an object that answers
 * "helpdisplayname"; 256 bytes) of the box in the class namespace. */
KIV_EXPORT void jbox_get_helpname_for_namespace(t_jbox *b, struct symbol *name_space, char *helpname,
                                                char *displayname, long len) KIV_NOEXCEPT;

/* Help for the class of that name: posts "no help file found for <help
 * name>", the help name being the registered one, else the loaded box
 * class's name, else the name. */
KIV_EXPORT void classname_openhelp(const char *classname) KIV_NOEXCEPT;
/* The reference page of the class of that name: its name is computed,
 * nothing is opened. */
KIV_EXPORT void classname_openrefpage(const char *classname) KIV_NOEXCEPT;
/* The same in a class namespace; a "box" class's page is the mapped name,
 * other namespaces' pages carry the prefix "tyx_dsp_" ("dsp.tyx"),
 * "tyx_zin_" ("zin.tyx") or "tyx_common_". */
KIV_EXPORT void classname_openrefpage_ext(struct symbol *name_space, const char *classname) KIV_NOEXCEPT;
/* A search for the text in the browser window: a "nobox" object of class
 * "unibrowser" made with "#search/<URL-encoded text>" (at most 1,024
 * bytes); nothing when that class is missing. */
KIV_EXPORT void classname_openquery(const char *text) KIV_NOEXCEPT;
/* The older openers: no help file or reference page is found: -1. */
KIV_EXPORT long openhelp(const char *name) KIV_NOEXCEPT;
KIV_EXPORT long openrefpage(const char *name) KIV_NOEXCEPT;
KIV_EXPORT void openrefbar(const char *name) KIV_NOEXCEPT;

KIV_END_C

#endif
