// The patcher's hooks for the drawing part: the answers graphics/ installs
// at its start-up into the patcher's documents, boxes and text fields
// (legacy colour tables, styles, object defaults, old fonts and the font
// map, text layout), and what the views' cord drawing reads and keeps in
// a patch cord. Plug-ins never call them: they are the house's, not
// exported. Main thread, at start-up; null uninstalls.
#ifndef KIV_PATCHER_DRAWINGHOOKS_H
#define KIV_PATCHER_DRAWINGHOOKS_H

#include "kiv/jpatcherservices.h"
#include "kiv/rect.h"
#include "kiv/textfield.h"
#include "kiv/types.h"

KIV_BEGIN_C

// The drawing layer's legacy colour tables: palette entry to 16-bit
// channels, 16-bit colour to box-colour index. Null uninstalls.
void jpatcher_set_colortable_hooks(void (*getcolor)(long index, unsigned short *rgb),
                                   long (*rgb2index)(const unsigned short *rgb));
// The box colour table that the box "color" index, the cord colour codes
// and the legacy calls read: the drawing layer's live table once it
// installs this (null uninstalls), else the table as it starts, which
// jpatcher_boxcolor_initial gives (an index outside 0..15 gives entry 0).
void jpatcher_set_boxcolor_hook(void (*boxcolor)(long index, unsigned short *rgb));
void jpatcher_boxcolor_initial(long index, unsigned short *rgb);
// The style layer's part of loading: a box attribute set by its user is
// the box's own from now on (markset), and the "styles" of a patcher
// dictionary are defined in the patcher (definestyles). Null uninstalls.
void jpatcher_set_style_hooks(void (*markset)(t_object *box, struct symbol *attrname),
                              void (*definestyles)(t_object *patcher, struct _dictionary *d));
// The object defaults' and theme colours' part (null uninstalls each):
// a class attribute whose default is named registers with the defaults
// (registerdefault); whether an object's value equals its user default
// (comparevalue); a transaction's changes applied to one object
// (transactionapply, given the store that ended it); the attribute-
// attributes a saved record names readied before it is applied
// (processsaved).
void jpatcher_set_defaults_hooks(void (*registerdefault)(struct kivclass *c, struct symbol *attrname),
                                 long (*comparevalue)(t_object *x, struct symbol *attrname),
                                 t_kiv_err (*transactionapply)(t_object *store, t_object *x),
                                 void (*processsaved)(t_object *x, struct _dictionary *saved));
// The object defaults' user default of an attribute for the object's class:
// 0 and the atoms (*owned 1: the caller frees them), -1 when it has none.
// Null uninstalls: no attribute has one. Main thread, at start-up.
void jpatcher_set_defaultvalue_hook(t_kiv_err (*getvalueof)(t_object *x, struct symbol *attrname, long *ac,
                                                            t_atom **av, char *owned));
// The user default of a colour attribute of the patcher class (the
// patcher's default colours of cords, "default_sigplcolor" and the like):
// 0 and the colour; -1, the colour untouched, when there is none. Main
// thread.
t_kiv_err jpatcher_getdefaultcolor(t_object *patcher, struct symbol *name, t_jrgba *color);

// The style layer's part of a patcher: its inheritance table when it is
// made (initstyle), its own colours written into its dictionary (append)
// and read from it (read), and its boxes told of a change of one of its
// attributes (attrchanged). Null uninstalls.
void jpatcher_set_stylecolor_hooks(void (*initstyle)(t_object *patcher),
                                   void (*append)(t_object *patcher, struct _dictionary *d),
                                   void (*read)(t_object *patcher, struct _dictionary *d),
                                   void (*attrchanged)(t_object *patcher, struct symbol *attrname));
// The style layer's part of boxes and saving: the styles the patcher
// defines written as its "styles" (appendstyles; nothing written when it
// defines none); whether an object's attribute is a style attribute whose
// value it inherits (inherited: 1, and the value is not saved); a new box's
// inheritance table and the "style" of its dictionary (initbox, d may be
// null), before its other attributes are read. Null uninstalls.
void jpatcher_set_stylebox_hooks(void (*appendstyles)(t_object *patcher, struct _dictionary *d),
                                 long (*inherited)(t_object *x, t_object *attr, struct symbol *name),
                                 void (*initbox)(t_object *box, struct _dictionary *d));

// Installs the object defaults' update of one object after a change (main
// thread, at the defaults' start-up; null removes it). Until one is
// installed a change reaches no box.
void jpatcher_set_defaults_hook(t_kiv_err (*setdefaultvalue)(t_object *x, t_defaults_change *change)) noexcept;
// Installs the old font table's answers for older documents (main thread,
// at the font tables' start-up; nulls remove them): the name of an old font
// number, and the points of an old font size. Until then a number names no
// font and a size is its own points.
void jpatcher_set_oldfont_hooks(struct symbol *(*fontname)(int number), double (*fontsize)(int size)) noexcept;
// Installs the font map's answer (main thread, at the font tables'
// start-up; null removes it): the replacement of a font name, *mapped 1
// when the map has one. Until then no name is mapped.
void jpatcher_set_fontmap_hook(struct symbol *(*getmapping)(struct symbol *name, char *mapped)) noexcept;

// The layout: fills the outputs like textfield_getlayoutinfo and gives 1,
// or gives 0 and fills nothing (no font). Null uninstalls. Main thread, at
// start-up.
typedef long (*t_textfield_layout_fn)(t_object *tf, long blanks, double *width, double *height, long *lines,
                                      double *minwidth, double *minheight);
void textfield_set_layout_hook(t_textfield_layout_fn fn);
// Called with the field whenever its layout's cache goes stale (the text
// changed or was handed out writable, a layout attribute changed) and when
// the field is freed. Null uninstalls. Main thread, at start-up.
typedef void (*t_textfield_discard_fn)(t_object *tf);
void textfield_set_discard_hook(t_textfield_discard_fn fn);

// ---- Cords ------------------------------------------------------------------------
// What the canvas draws a cord from, read straight from the cord: its
// ends, its bends as they are kept (before any snapping an edit would
// apply), its flags and its patcher's cord drawing parameters, which are
// set when the patcher is made and never change. cache is the cord's
// three slots of cached drawing, which belong to the drawing part.
typedef struct _jpatchline_drawinfo {
    t_object *patcher;
    t_object *box1;       // null while the cord has no source box
    t_object *box2;       // null while pending
    t_object *outlet;     // while connected
    t_object *inlet;
    long outletnum;
    long inletnum;
    const t_pt *midpoints;
    long nummidpoints;
    double straightthresh;
    char connected;
    char editactive;
    char owncolor;
    double cordcontrast;      // amount of the contrasting colour of a message cord's edge
    double cordcurvature;     // strength of the curves
    double cordwidth;
    double cordoutlinewidth;  // width of every outline edge
    void **cache;
} t_jpatchline_drawinfo;

// Fills the record: 1, or 0 (nothing written) for anything but a cord.
// The bends stay valid until the cord's bends next change. Main thread.
long jpatchline_getdrawinfo(t_object *cord, t_jpatchline_drawinfo *info);
// Moves count bends from first by (dx, dy) as they are (no snapping, no
// straight ends applied), drops the cached drawing and tells the views
// "linechanged": a dragged segment must keep the place it is dragged to.
// 0; -1 for no cord or bends outside the cord's. Main thread.
t_kiv_err jpatchline_shiftmidpoints(t_object *cord, long first, long count, double dx, double dy);
// Gives a cord that is not plugged in the open end it lacks: the box and
// inlet number as its destination when it has a source box, else as its
// source box and outlet number. The connection is made by
// jpatchline_plugin. 0; -1 for no cord, no box or a plugged-in cord.
// Main thread.
t_kiv_err jpatchline_setopenend(t_object *cord, t_object *box, long number);
// The drawing part's release of what it keeps in a cord's slots: called
// with whole 0 when the cord's geometry changes (jpatchline_freepath),
// with whole 1 when the cord goes. Null uninstalls: the slots are then
// left alone (nothing else fills them). Main thread, at start-up.
void jpatchline_set_drawing_hook(void (*release)(t_object *cord, void **cache, long whole));

// New documents' names: the window layer's one "Untitled" counter once it
// installs this (null uninstalls), else the patcher's own count.
void jpatcher_set_untitled_hook(struct symbol *(*next)(void));
// The same counter's prefix, and its mark of a number a restored window's
// name took (null uninstalls both).
void jpatcher_set_untitledinuse_hooks(const char *(*prefix)(void), void (*inuse)(int n));

// Opening a file that a top-level patcher window already shows: the
// window layer answers with that window's patcher, or null. Null
// uninstalls.
void fileload_set_windowfinder_hook(t_object *(*finder)(const char *name, short path));

KIV_END_C

#endif
