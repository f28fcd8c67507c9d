/*
 * jbox.h: boxes, the visible places of objects in a patcher.
 *
 * A box is not a class of its own. Every user-interface class (a slider, a
 * comment, the object box that holds an object made from typed text, and
 * any plug-in's user-interface class) begins its instance with the box
 * record right after the object header, and builds its class and instances
 * with four calls:
 *   jbox_initclass  in the class set-up: the box attributes and messages;
 *   jbox_new        first in the constructor: fills the box record from the
 *                   creation flags and the box record dictionary, gives the
 *                   box its id, links it into its patcher;
 *   jbox_ready      last in the constructor: finishes the box and tells the
 *                   patcher's views of it;
 *   jbox_free       in the free method: tells the views, unlinks the box and
 *                   frees what the box record owns.
 * A user-interface object is its own box: its constructor stores itself in
 * `object` after jbox_new. The object box stores the object it made there.
 *
 * A box never draws: every visible change goes to the patcher's views as a
 * "boxnotify" message (see jpatcher.h).
 *
 * Threads: boxes belong to their patcher and are made, changed and freed on
 * the main thread or under the scheduler that serves their patcher; they
 * take no lock of their own.
 */
#ifndef KIV_JBOX_H
#define KIV_JBOX_H

#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct kivclass;
struct _hashtab;
struct _dictionary;

/* The box record, at the head of every user-interface object. */
typedef struct _jbox {
    t_object ob;
    struct _hashtab *obex;          /* the object's obex */
    t_object *patcher;              /* the patcher holding the box */
    t_rect patching_rect;           /* in the patching view, patcher coordinates */
    t_rect presentation_rect;       /* all zero while not in the presentation */
    struct symbol *varname;         /* scripting name; the empty symbol when none */
    struct symbol *id;              /* box id, unique in the patcher */
    t_object *object;               /* the object receiving first-inlet messages */
    t_object *textfield;            /* owned text field of a box with text, or null */
    struct symbol *fontname;
    double fontsize;                /* points; never below 4 */
    char *hint;                     /* owned copy, or null */
    t_jrgba color;
    t_atombuf *boxatoms;            /* the box text as atoms (creation flag 0x4000) */
    t_atom_long tempmarks;          /* one bit per open temporary-mark level */
    char redrawkind;                /* pending redraw: 1 contents, 2 the whole box */
    char hidden;                    /* hidden when the patcher is locked */
    char canhilite;
    char background;
    char ignoreclick;
    char bogus;                     /* stands for an object that could not be made */
    char drawfirstin;
    char drawborder;
    char growy;
    char growboth;
    char nogrow;
    char drawinlast;
    char paintoverchildren;
    char mousedragdelta;
    char presentation;
    char drawiolocked;
    char draghover;
    char drawbackground;
    char fontface;                  /* 0 regular, 1 bold, 2 italic, 3 bold italic */
    char *annotation;               /* owned copy, or null */
    char opaque;
    char useimagebuffer;
    char inspectboxonly;
    char editactive;
    struct symbol *prototypename;
    char objectbox;                 /* text read as object-box text */
    char boxstate;                  /* JBOX_STATE_* */
    char textjustification;         /* 0 left, 1 centre, 2 right */
} t_jbox;

KIV_STATIC_ASSERT(offsetof(t_jbox, obex) == 32, "obex right behind the header");
KIV_STATIC_ASSERT(offsetof(t_jbox, patching_rect) == 48, "rectangles after the patcher");
KIV_STATIC_ASSERT(offsetof(t_jbox, varname) == 112, "names after the rectangles");
KIV_STATIC_ASSERT(offsetof(t_jbox, color) == 168, "colour after the hint");
KIV_STATIC_ASSERT(offsetof(t_jbox, redrawkind) == 216, "flag bytes after the marks");
KIV_STATIC_ASSERT(offsetof(t_jbox, annotation) == 240, "annotation after the flag bytes");
KIV_STATIC_ASSERT(sizeof(t_jbox) == 272, "box record size");

/* Creation flags, given to jbox_initclass and jbox_new alike. */
enum {
    JBOX_FLAG_DRAWFIRSTIN = 0x1,
    JBOX_FLAG_NOBORDER = 0x2,
    JBOX_FLAG_DRAWINLAST = 0x4,
    JBOX_FLAG_NOGROW = 0x10,
    JBOX_FLAG_GROWY = 0x20,
    JBOX_FLAG_GROWBOTH = 0x40,
    JBOX_FLAG_IGNORECLICK = 0x80,
    JBOX_FLAG_HILITE = 0x100,
    JBOX_FLAG_BACKGROUND = 0x200,
    JBOX_FLAG_TEXTFIELD = 0x800,
    JBOX_FLAG_MOUSEDRAGDELTA = 0x1000,
    JBOX_FLAG_COLOR = 0x2000,
    JBOX_FLAG_BOXATOMS = 0x4000,
    JBOX_FLAG_DRAWIOLOCKED = 0x8000,
    JBOX_FLAG_DRAWBACKGROUND = 0x10000,
    JBOX_FLAG_INSPECTBOXONLY = 0x20000,
    JBOX_FLAG_FONTATTR = 0x40000,
    JBOX_FLAG_FIXWIDTH = 0x80000,
    JBOX_FLAG_TEXTJUSTIFICATION = 0x200000,
    JBOX_FLAG_LEGACYCOLOR = 0x400000,
    JBOX_FLAG_BOXVIEW = 0x800000,
    JBOX_FLAG_MULTITOUCH = 0x4000000
};

/* Bits of boxstate. */
enum {
    JBOX_STATE_READY = 0x1,         /* jbox_ready has run */
    JBOX_STATE_DEFERLAYOUT = 0x2,   /* made while the patcher had no visible view */
    JBOX_STATE_VALIDATING = 0x4     /* re-applying its own rectangles */
};

/* The box-attribute bit of an attribute's flags word: jbox_new applies the
 * box attributes itself, so the generic application of a creation
 * dictionary leaves them alone. */
#define JBOX_ATTR_FLAG 0x10000000L

/* ---- Classes and instances -------------------------------------------- */

/* Makes the class a user-interface class (multitouch with flag 0x4000000),
 * places its obex behind the object header, declares the box attributes
 * and messages the flags ask for, keeps the flags for the class-registration
 * hooks and runs those registered under "jbox". 0, or -2 for a null class.
 * Main thread, before the class is registered. */
KIV_EXPORT t_kiv_err jbox_initclass(struct kivclass *c, long flags) KIV_NOEXCEPT;

/* Fills the box part of a new object. The arguments are the patcher and,
 * optionally, the box record dictionary (else the class prototype serves);
 * for a class made from dictionaries (class flag 0x4) the creation
 * dictionary alone, whose "#P" entry holds the patcher. 0; -1 after "no
 * patcher in box dictionary constructor" (error) when a dictionary-made
 * box has no patcher, the box then being linked nowhere; -2 for a null box.
 * Main thread or the patcher's scheduler thread. */
KIV_EXPORT t_kiv_err jbox_new(t_jbox *b, long flags, long argc, t_atom *argv) KIV_NOEXCEPT;
/* Finishes the box: pending frozen attributes and saved attribute
 * attributes, inlets and outlets, size checks; the views hear "newobject".
 * The last call of the constructor. */
KIV_EXPORT void jbox_ready(t_jbox *b) KIV_NOEXCEPT;
/* Tells the views "free", unlinks the box and frees what the record owns
 * (text field, text atoms, hint, annotation, the held box view). 0, or -2
 * for a null box. Called from the class's free method. */
KIV_EXPORT t_kiv_err jbox_free(t_jbox *b) KIV_NOEXCEPT;
/* The box's "notify" method (notify(box, sender name, message, sender,
 * data)): reacts only to the box's own notifications. Always 0. */
KIV_EXPORT t_kiv_err jbox_notify(t_jbox *b, struct symbol *s, struct symbol *msg, void *sender, void *data) KIV_NOEXCEPT;

/* ---- Accessors ------------------------------------------------------------ */

/* `object`, or the box itself when `object` is empty; null for null. The
 * two names give the same answer. */
KIV_EXPORT t_object *jbox_getobject(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT t_object *jbox_get_object(t_object *box) KIV_NOEXCEPT;
/* The class name of that object; the empty symbol for null. */
KIV_EXPORT struct symbol *jbox_getclassname(t_jbox *b) KIV_NOEXCEPT;
/* The box-view object kept under "jboxview", or null. */
KIV_EXPORT t_object *jbox_get_jboxview(t_jbox *b) KIV_NOEXCEPT;
/* The placeholder byte; 0 for null. */
KIV_EXPORT char jbox_get_bogus(t_jbox *b) KIV_NOEXCEPT;
/* 1 when the attribute holds its default value, else 0. */
KIV_EXPORT long jbox_isdefaultattribute(t_jbox *b, struct symbol *name) KIV_NOEXCEPT;
/* Asks the box's patcher to put the other object in the box's place
 * ("replace"); nothing when either is missing or the box has no patcher. */
KIV_EXPORT void jbox_swapme(t_jbox *b, t_object *other) KIV_NOEXCEPT;
/* Sets the scripting name: a name another box of the patcher holds becomes
 * the first free name[N]; the views hear "varname_unset" (when the box had
 * a name) and then "varname_set". 0; -2 for a null box. */
KIV_EXPORT t_kiv_err jbox_setname(t_jbox *b, struct symbol *name) KIV_NOEXCEPT;
/* For documents written before the modern look: adds to the box record the
 * old defaults of the attributes it lacks (the class's "legacydefaults"
 * table), when the record is old-style or flag 0x1 is given. */
KIV_EXPORT void jbox_processlegacydefaults(t_jbox *b, struct _dictionary *d, long flags) KIV_NOEXCEPT;

/* ---- The box record ---------------------------------------------------------
 * The dictionary a box is saved as and made again from. Keys, in order:
 * "kivclass", "hint", "annotation", "varname", "prototypename", the box
 * view's keys, "text", "linecount", "presentation_linecount",
 * "presentation_rect", the saved attributes, "instance_attributes", a
 * placeholder's attributes, "frozen_box_attributes", "valueof",
 * "saved_attribute_attributes", "jspainterfile", then the class's own keys
 * ("jsave"). The saved, instance and placeholder attributes are written in
 * byte order of their names, so a box saves the same text every time. */

/* Writes the whole record into the dictionary; nothing without one. 0, or
 * -1 without a dictionary. */
KIV_EXPORT t_kiv_err jbox_appendtodictionary(t_jbox *b, struct _dictionary *d) KIV_NOEXCEPT;
/* Writes the saved, instance, placeholder and frozen attributes, "valueof"
 * and the saved attribute attributes. */
KIV_EXPORT void jbox_appendattributes(t_jbox *b, struct _dictionary *d) KIV_NOEXCEPT;
/* Writes the box view's keys alone (of a box that cannot show a view, the
 * ones it was made with). */
KIV_EXPORT void jbox_append_boxview_attributes(t_jbox *b, struct _dictionary *d) KIV_NOEXCEPT;
/* Reads "instance_attributes" of the record into instance attributes of the
 * box's object. */
KIV_EXPORT void jbox_getinstanceattributes(t_jbox *b, struct _dictionary *d) KIV_NOEXCEPT;
/* Keeps a copy of the record's "saved_attribute_attributes" until
 * jbox_process_saved_attr_attributes applies and frees it (at ready). */
KIV_EXPORT void jbox_cache_saved_attr_attributes(t_jbox *b, struct _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void jbox_process_saved_attr_attributes(t_jbox *b) KIV_NOEXCEPT;
/* Adds the attribute named by the atom (a symbol or string) to the box's
 * list of attributes to freeze when it becomes ready / freezes one named
 * attribute at its present value. */
KIV_EXPORT void jbox_markattrfrozen_cb(t_atom *name, t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT void jbox_process_frozen_pendingattrs_cb(struct symbol *name, t_jbox *b) KIV_NOEXCEPT;

/* ---- Temporary marks and redraws ------------------------------------------- */

/* Clears the patcher's current mark bit on the box. */
KIV_EXPORT void jbox_cleartemp(t_jbox *b) KIV_NOEXCEPT;
/* The number of boxes of the patcher that carry the current mark bit. */
KIV_EXPORT long jbox_counttemp(t_object *patcher) KIV_NOEXCEPT;
/* When a redraw of the box is pending: clears it and tells the views
 * "redrawcontents" (contents only) or "redraw". */
KIV_EXPORT void jbox_boxnotifyredrawifspooled(t_jbox *b) KIV_NOEXCEPT;

KIV_END_C

#endif
