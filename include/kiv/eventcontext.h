/*
 * eventcontext.h: on whose behalf the code running on a thread runs now.
 *
 * Whoever dispatches an event (a queue element, a clock, a redraw, a
 * user-interface event, a patcher load, ...) opens an event context around
 * the work and closes it afterwards, on the same thread; code deep inside
 * asks for the current context to find the patcher or mode it serves.
 * Contexts nest per thread through their previous links.
 *
 * Records come from a pool of 256 shared by all threads, claimed and
 * released by compare-and-swap: opening and closing take no lock and, while
 * fewer than 256 are open, allocate nothing. Beyond that a record is a
 * memory block, freed at its end.
 *
 * The "eventreporter" box class answers any message by sending "event" with
 * the current context's kind name, variant name, value, object class name,
 * patcher name and project name out of its outlet.
 *
 * The global event notifier is one object bound to "##eventnotifier##";
 * other subsystems broadcast events to its attached clients (object_notify).
 */
#ifndef KIV_EVENTCONTEXT_H
#define KIV_EVENTCONTEXT_H

#include "kiv/atom.h"
#include "kiv/kiv_export.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Kinds of event in use. */
enum {
    EVENTCONTEXT_KIND_UNKNOWN = 0,   /* edits outside any more specific event */
    EVENTCONTEXT_KIND_STARTUP = 1,   /* kernel and application start-up */
    EVENTCONTEXT_KIND_UI = 2,        /* menus, mouse, keyboard, paint, windows */
    EVENTCONTEXT_KIND_QUEUE = 3,     /* a main-thread queue element (its owner) */
    EVENTCONTEXT_KIND_SCHEDULER = 4, /* a clock run by a scheduler poll (its owner) */
    EVENTCONTEXT_KIND_SYSQUEUE = 5,  /* a redraw-queue element (its owner) */
    EVENTCONTEXT_KIND_AUDIO = 6,
    EVENTCONTEXT_KIND_MIDI = 7,      /* MIDI and standard-input text */
    EVENTCONTEXT_KIND_LOADING = 8,   /* patcher construction and loading */
    EVENTCONTEXT_KIND_PARAMETER = 9,
    EVENTCONTEXT_KIND_PASTE = 10,
    EVENTCONTEXT_KIND_TRANSPORT = 11,
    EVENTCONTEXT_KIND_HELP = 12,
    EVENTCONTEXT_KIND_SAVE = 13,
    EVENTCONTEXT_KIND_BACKGROUNDTASK = 14,
    EVENTCONTEXT_KIND_MAPPING = 16
};

/* Variants named by the event reporter. */
enum {
    EVENTCONTEXT_VARIANT_NONE = 0,
    EVENTCONTEXT_VARIANT_COMMAND = 256,
    EVENTCONTEXT_VARIANT_MOUSE = 512,
    EVENTCONTEXT_VARIANT_KEYBOARD = 768,
    EVENTCONTEXT_VARIANT_ENTERTEXT = 769,
    EVENTCONTEXT_VARIANT_PAINT = 770,
    EVENTCONTEXT_VARIANT_WINDOW = 771,
    EVENTCONTEXT_VARIANT_CONSTRUCTION = 1024,
    EVENTCONTEXT_VARIANT_LOADBANG = 1025,
    EVENTCONTEXT_VARIANT_KIVTILDE = 1026,
    EVENTCONTEXT_VARIANT_HKVD = 1027
};

/* The event context record. Plug-ins may read it; only the calls below
 * change it. */
typedef struct _eventcontext {
    t_atom_long kind;               /* EVENTCONTEXT_KIND_* */
    t_atom_long variant;            /* a number within the kind */
    t_atom_long value;              /* chosen by the producer */
    t_object *object;               /* the object concerned, or null */
    t_atom_long id;                 /* serial number, from 1, process-wide */
    struct _eventcontext *previous; /* current on this thread before this one */
    int32_t inuse;                  /* 1 while a pooled record is taken */
} t_eventcontext;

KIV_STATIC_ASSERT(offsetof(t_eventcontext, object) == 24, "object is the fourth word");
KIV_STATIC_ASSERT(offsetof(t_eventcontext, id) == 32, "id is the fifth word");
KIV_STATIC_ASSERT(offsetof(t_eventcontext, previous) == 40, "previous is the sixth word");
KIV_STATIC_ASSERT(offsetof(t_eventcontext, inuse) == 48, "in-use word last");
KIV_STATIC_ASSERT(sizeof(t_eventcontext) == 56, "seven fields, padded to words");

/* Opens a context on the calling thread: takes a record, fills it, gives it
 * the next id and makes it current with the former current one as its
 * previous. Gives the record, which stays the thread's until the matching
 * eventcontext_end. When neither a pool record nor a memory block can be
 * had, the failure goes to the system log and a record kept for the thread
 * stands in (its fields those of the first such begin), so the matching
 * eventcontext_end still closes the right context. Any thread. */
KIV_EXPORT t_eventcontext *eventcontext_begin(t_atom_long kind, t_atom_long variant, t_atom_long value,
                                              t_object *object) KIV_NOEXCEPT;

/* Closes the calling thread's current context: its previous one becomes
 * current and the record is released. With no current context nothing
 * happens. Any thread; pairs with eventcontext_begin on the same thread. */
KIV_EXPORT void eventcontext_end(void) KIV_NOEXCEPT;

/* The calling thread's current context, or null. */
KIV_EXPORT t_eventcontext *eventcontext_get(void) KIV_NOEXCEPT;

/* Makes the record (or null) the calling thread's current context without
 * touching any link; gives the one that was current. Used to run work with
 * no context or with a saved one, then put the old one back. */
KIV_EXPORT t_eventcontext *eventcontext_set(t_eventcontext *context) KIV_NOEXCEPT;

/* The "eventreporter" class's new method (any creation arguments): an
 * instance with one untyped outlet; null when it cannot be made. */
KIV_EXPORT void *eventreporter_new(struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;

/* Its "anything" method: reports the current context. With none, posts "no
 * event context" on the reporter and sends "event" <none> <none> 0 <none>
 * <none> <none>. Otherwise sends "event" with the kind name ("class_queue"
 * ...; kinds above 8 "class_other"), the variant name ("variant_none" ...,
 * "variant_other" for unnamed values), the value, the object's class name
 * (empty when it has no class, "<none>" without a valid object), the top
 * patcher's file name ("patcher_untitled" when unsaved, "<none>" without a
 * patcher) and its project's name ("project_untitled" when unnamed, "<none>"
 * without a project). Main or scheduler thread. */
KIV_EXPORT void eventreporter_anything(t_object *x, struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;

/* Makes, once, the nobox class "##global_eventnotifier##" and its single
 * instance, bound to "##eventnotifier##". 1 when the class, the instance and
 * the binding exist (also when they existed before); 0 when the class cannot
 * be had, or an instance exists without the binding. Main thread. */
KIV_EXPORT long global_eventnotifier_init(void) KIV_NOEXCEPT;

/* A new instance of the notifier class; null before the class exists. */
KIV_EXPORT t_object *global_eventnotifier_new(void) KIV_NOEXCEPT;

/* The notifier's free method: nothing to release. */
KIV_EXPORT void global_eventnotifier_free(t_object *x) KIV_NOEXCEPT;

KIV_END_C

#endif
