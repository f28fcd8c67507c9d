// The menu bar, toolbars, toolbar items, controls, command groups and
// toolbar groups read from the interface file (the window layer's toolbars
// are built from them). They last for the run. Main thread only.
#ifndef KIV_APP_JMENUBAR_H
#define KIV_APP_JMENUBAR_H

#include <vector>

#include "shell/menus/jmenu_internal.h"

struct t_jmenubar {
    t_symbol *id = nullptr;
    std::vector<t_jmenu *> menus;
};

struct t_jcontrol {
    t_symbol *id = nullptr;
    t_symbol *label = nullptr;
    t_symbol *classname = nullptr;
    t_symbol *updatemessage = nullptr;
    t_symbol *target = nullptr;
    t_symbol *extra = nullptr;
    long length = 100;
    long minlength = 100;
    double initial = 0.0;
    double min = 0.0;
    double max = 1.0;
    t_symbol *enabler = nullptr;
    t_jcommand *enablercommand = nullptr;  // looked up on the first status query
    t_symbol *color = nullptr;
    long flags = 0;
};

// A toolbar item stands for a command, else a menu (and its default
// command), else a control.
struct t_jtoolbaritem {
    t_symbol *name = nullptr;
    t_jcommand *command = nullptr;
    t_jmenu *menu = nullptr;
    t_symbol *dragrole = nullptr;
    t_jcontrol *control = nullptr;
};

struct t_jtoolbar {
    t_symbol *id = nullptr;
    std::vector<t_jtoolbaritem *> items;
    long flags = 0;
};

struct t_jtoolbargroup {
    t_symbol *id;
    t_symbol *toolbar;
    t_symbol *toptoolbar;
    t_symbol *lefttoolbar;
    t_symbol *righttoolbar;
};

struct t_jcommandgroup {
    t_symbol *id = nullptr;
    std::vector<t_symbol *> commands;
};

// The menus of the list key (its platform forms) go into the native bar
// unless the key begins with "_".
t_jmenubar *jmenubar_fromdictionary(t_object *d, t_symbol *id, const char *listkey);
t_jmenubar *jmenubar_new(t_symbol *id, long insert, long ac, t_atom *av);
void jmenubar_addmenu(t_jmenubar *bar, t_jmenu *menu, long position);
void jmenubar_free(t_jmenubar *bar);
// The application's bar read from the interface file, or null.
t_jmenubar *jmenubar_getapplicationbar(void);

t_jtoolbar *jtoolbar_new(t_symbol *id, long ac, t_atom *av);
void jtoolbar_free(t_jtoolbar *bar);
t_jtoolbar *jtoolbar_lookup(t_symbol *name);
void jtoolbar_funall(t_jtoolbar *bar, void (*fn)(t_jtoolbaritem *, void *), void *arg);
t_jtoolbaritem *jtoolbaritem_new(t_symbol *name);
t_symbol *jtoolbaritem_getname(t_jtoolbaritem *item);
t_symbol *jtoolbaritem_getlabel(t_jtoolbaritem *item);
// Fills the wanted answers (null: not wanted); an item without command
// leaves both untouched. 0.
long jtoolbaritem_getstatus(t_jtoolbaritem *item, t_object *target, long *state, long *enabled);
void jtoolbaritem_processclick(t_jtoolbaritem *item, t_object *window, t_object *target, long popup, long x,
                               long y);
t_jtoolbargroup *jtoolbargroup_new(t_symbol *id, t_symbol *toolbar, t_symbol *top, t_symbol *left,
                                   t_symbol *right);
t_jtoolbargroup *jtoolbargroup_lookup(t_symbol *name);
t_jcontrol *jcontrol_new(const t_jcontrol &fields);
t_jcontrol *jcontrol_lookup(t_symbol *id);
t_jcommandgroup *jcommandgroup_new(t_symbol *id, long ac, t_atom *av);
// 1 when the group holds the command; 0, also for an unknown group.
long jcommandgroup_contains(t_symbol *group, t_symbol *command);

#endif
