// The data tree: a small model of named items beside the data view, shown
// by a tree component in a patcher view, with callbacks through which its
// owner gives texts, colours, styles and sub-items and hears clicks,
// selection and opening. Its one owner here is the "jdatatreetest" box,
// which shows the folders and files of the default path. Main thread only.
#ifndef KIV_UI_DATAVIEW_JDATATREE_H
#define KIV_UI_DATAVIEW_JDATATREE_H

#include "kiv/jgraphics.h"
#include "kiv/object.h"

struct symbol;
class DataTreeItemComponent;
class DataTreeComponent;
struct t_jdatatree;

struct t_jdatatreeitem {
    t_object ob;
    struct symbol *name;
    void *data;  // the owner's
    DataTreeItemComponent *treeitem;
};

using jdatatree_openclose_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, unsigned char open);
using jdatatree_click_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, int x, int y);
using jdatatree_select_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, unsigned char selected);
using jdatatree_gettext_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, char **text, long *length);
using jdatatree_gettextstyle_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, long *style, long *justification);
using jdatatree_gettextcolor_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, t_jrgba *colour);
using jdatatree_paint_fn = void (*)(t_jdatatree *, t_jdatatreeitem *);
using jdatatree_subitems_fn = void (*)(t_jdatatree *, t_jdatatreeitem *, unsigned char *has);

struct jdatatree_callbacks {
    jdatatree_openclose_fn openclose = nullptr;
    jdatatree_click_fn click = nullptr;
    jdatatree_click_fn dblclick = nullptr;
    jdatatree_select_fn select = nullptr;
    jdatatree_gettext_fn gettext = nullptr;
    jdatatree_gettextstyle_fn gettextstyle = nullptr;
    jdatatree_gettextcolor_fn gettextcolor = nullptr;
    jdatatree_paint_fn paint = nullptr;
    jdatatree_subitems_fn subitems = nullptr;
};

struct t_jdatatree {
    t_object ob;
    t_object *owner;
    t_jdatatreeitem *root;  // attached; forgotten when it goes
    DataTreeComponent *component;  // of the last view made visible
    jdatatree_callbacks callbacks;
};

void jdatatree_initclass();
// An item with its tree item; null when it cannot be had.
t_jdatatreeitem *jdatatreeitem_new(struct symbol *name, void *data);
t_jdatatree *jdatatree_new();
// Makes the tree's component for the view, asks the owner ("populate") for
// its items and gives the component the root and the callbacks.
void jdatatree_patchervis(t_jdatatree *tree, t_object *patcherview);
// Adds the item as the last sub-item of the parent's tree item.
void jdatatreeitem_addchild(t_jdatatreeitem *parent, t_jdatatreeitem *child);

#endif

// The tree component a "jdatatreetest" box (or its object) shows in its
// last view made visible, or null.
DataTreeComponent *jdatatreetest_component(t_object *box);
