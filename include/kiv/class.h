/*
 * class.h: classes and their message lists.
 *
 * Every object is an instance of a class: a record built at start-up or when
 * a plug-in loads, registered once in a name space ("box" or "nobox") and
 * kept for the whole run. Plug-ins may read and set the flags word, the
 * small-header byte and the obex offset directly, so the record layout is
 * part of the interface.
 */
#ifndef KIV_CLASS_H
#define KIV_CLASS_H

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _hashtab;

/* One message-list entry: the message name (in entry 0: the class record
 * itself; null ends the list), the method, and up to 7 argument type codes
 * ending in 0. */
typedef struct messlist {
    struct symbol *m_sym;
    method m_fun;
    char m_type[8];
} t_messlist;

KIV_STATIC_ASSERT(sizeof(t_messlist) == 24, "a message-list entry is three words");
KIV_STATIC_ASSERT(offsetof(t_messlist, m_fun) == 8, "method second");
KIV_STATIC_ASSERT(offsetof(t_messlist, m_type) == 16, "type bytes third");

/* The four-character code 'obex' in the type word of entry 0 marks a
 * message list made by class_new; lists without it come from the older
 * class-building calls. */
#define KIV_MESSLIST_OBEX_MARK 0x6f626578LL

/* The class record. */
typedef struct kivclass {
    struct symbol *c_sym;            /* the class name */
    t_ptr_int c_reserved;            /* 0 */
    method c_freefun;                /* called when an instance is freed */
    long c_size;                     /* bytes of an instance, header included */
    char c_tiny;                     /* instances carry only the first two header words */
    char c_noinlet;                  /* no leftmost inlet of its own */
    struct symbol *c_filename;       /* the class name, or the plug-in's file name */
    t_messlist *c_newmess;           /* {class name, new method, codes} */
    method c_menufun;
    long c_flags;                    /* KIV_CLASS_FLAG_* */
    long c_messcount;                /* entries, counting entry 0, entry 1 and the terminator */
    t_messlist *c_messlist;
    struct _hashtab *c_attributes;   /* attribute objects by name */
    struct _hashtab *c_extra;        /* named class data */
    long c_obexoffset;               /* >0: offset of the obex pointer; 0: on the inlet list; <0: none */
    struct _hashtab *c_methods;      /* message name -> method object, from registration */
    method c_attr_get;               /* cached: null not looked up, (method)-1 absent */
    method c_attr_gettarget;
    method c_attr_getnames;
    struct kivclass *c_superclass;
} t_kivclass;

KIV_STATIC_ASSERT(offsetof(t_kivclass, c_sym) == 0, "class name first");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_freefun) == 16, "free method third");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_size) == 24, "instance size fourth");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_tiny) == 32, "small-header byte");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_noinlet) == 33, "no-inlet byte");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_filename) == 40, "file name");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_flags) == 64, "flags word");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_messlist) == 80, "message list");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_obexoffset) == 104, "obex offset");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_superclass) == 144, "superclass last");
KIV_STATIC_ASSERT(sizeof(t_kivclass) == 152, "class record is 19 words");

/* Class flag bits. */
enum {
    KIV_CLASS_FLAG_BOX = 0x1,              /* registered in "box" */
    KIV_CLASS_FLAG_NEWDICTIONARY = 0x4,    /* new method gets a creation dictionary */
    KIV_CLASS_FLAG_METHODOBJECTS = 0x8,    /* added methods kept only as method objects */
    KIV_CLASS_FLAG_UI = 0x10,              /* user-interface class */
    KIV_CLASS_FLAG_ALIAS = 0x20,           /* alias or copy of another class */
    KIV_CLASS_FLAG_MULTITOUCH = 0x40,
    KIV_CLASS_FLAG_STDARGS_ALL = 0x80,     /* "stdargs" gets the "@" words too */
    KIV_CLASS_FLAG_DONTZERO = 0x100,       /* instance body not zeroed by allocation */
    KIV_CLASS_FLAG_NOATTRIBUTES = 0x10000, /* no attribute fallback, no attribute names */
    KIV_CLASS_FLAG_PARAMETER = 0x40000,
    KIV_CLASS_FLAG_OBJECTMETHODS = 0x100000, /* some instances carry methods of their own */
    KIV_CLASS_FLAG_OUTLETS_PROXY = 0x400000, /* outlets run the proxy enter/exit steps */
    KIV_CLASS_FLAG_DYNAMICCOLOR = 0x1000000  /* a colour attribute follows the theme */
};

KIV_END_C

#endif
