// The patcher's hooks for the drawing part: the answers graphics/ installs
// at its start-up into the patcher's documents, boxes and text fields
// (legacy colour tables, styles, object defaults, old fonts and the font
// map, text layout). Plug-ins never call them: they are the house's, not
// exported. Main thread, at start-up; null uninstalls.
#ifndef KIV_PATCHER_DRAWINGHOOKS_H
#define KIV_PATCHER_DRAWINGHOOKS_H

#include "kiv/jpatcherservices.h"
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

KIV_END_C

#endif
