// The menu bar, toolbars and their items, controls, command groups and
// toolbar groups of the interface file, and the one-shot popup of plain
// names.
#include <cstring>
#include <map>

#include "shell/menus/jmenu_internal.h"
#include "shell/menus/jmenubar.h"
#include "shell/menus/kivmenumodel.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/message.h"
#include "kiv/post.h"

namespace {

// Keeps the toolbars, toolbar groups, controls and command groups in maps by id symbol, along with
// the application's menu bar, and runs a popup that picks from an array of names. The section
// readers near the end turn dictionaries into calls of the public constructors, which register the
// object in s_bar for the lookups. A toolbar item resolves its name to a command, menu or control
// when it is made, so what it names must exist before it. The popup wires a short-lived command
// and menu to a proxy object and takes them down before it returns.
struct BarState {
    std::map<t_symbol *, t_jtoolbar *> toolbars;
    std::map<t_symbol *, t_jtoolbargroup *> toolbargroups;
    std::map<t_symbol *, t_jcontrol *> controls;
    std::map<t_symbol *, t_jcommandgroup *> commandgroups;
    t_jmenubar *appbar = nullptr;
    // Definitions replaced by a new one of the same id: the toolbars built
    // from them still point at their items, so they stay until the end.
    std::vector<t_jtoolbar *> replaced;
    // The definitions live as long as the program; they go with it.
    ~BarState()
    {
        for (auto &[id, bar] : toolbars)
            jtoolbar_free(bar);
        // A replaced bar has already lost its place in the map to the new one, so no bar is freed
        // twice.
        for (t_jtoolbar *bar : replaced)
            jtoolbar_free(bar);
        for (auto &[id, group] : toolbargroups)
            delete group;
        for (auto &[id, control] : controls)
            delete control;
        for (auto &[id, group] : commandgroups)
            delete group;
    }
};

BarState s_bar;

t_kivclass *s_proxy_class = nullptr;

t_symbol *empty() { return gensym(""); }

t_dictionary *dict(t_object *d) { return reinterpret_cast<t_dictionary *>(d); }

t_symbol *dsym(t_object *d, const char *key, t_symbol *def) { return jmenu_dictsym(d, key, def, false); }

// The default is put back after a failed read, so nothing the getter may have left in v reaches
// the caller.
double dfloat(t_object *d, const char *key, double def)
{
    double v = def;
    if (dictionary_getfloat(dict(d), gensym(key), &v) != 0)
        v = def;
    return v;
}

long dlong(t_object *d, const char *key, long def)
{
    t_atom_long v = def;
    if (dictionary_getlong(dict(d), gensym(key), &v) != 0)
        v = def;
    return static_cast<long>(v);
}

// ---- The name popup's proxy --------------------------------------------------------------

struct t_jmenu_proxy {
    // First, so that the object pointer bound to the symbol and the proxy's own pointer are the
    // same address.
    t_object ob;
    long count;
    // The caller's array, borrowed: it has to last until the popup returns.
    t_symbol **names;
    // Index into names from 0, or -1 while nothing is chosen.
    long chosen;
};

// Answers the "enumerate" message of the temporary command by adding one entry per name. "-"
// becomes a separator, and a leading "(" is cut off and makes the item disabled: "(Paste" shows as
// a grey "Paste".
void jmenu_proxy_enumerate(t_jmenu_proxy *x, t_jmenu *menu, t_jcommand *cmd)
{
    for (long i = 0; i < x->count; ++i) {
        t_symbol *name = x->names[i];
        if (name == gensym("-"))
            jmenu_addseparator(menu);
        else if (name->s_name[0] == '(')
            jmenu_addenum3(menu, cmd, gensym(name->s_name + 1), nullptr, 0);
        else
            jmenu_addenum2(menu, cmd, name, nullptr);
    }
}

// Receives the chosen item's name and turns it back into an index. Symbols are unique per text, so
// comparing pointers compares names. With duplicates the first wins: choosing the last of A, B, A
// gives 0.
void jmenu_proxy_invoke(t_jmenu_proxy *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return;
    for (long i = 0; i < x->count; ++i)
        if (x->names[i] == atom_getsym(av)) {
            x->chosen = i;
            return;
        }
}

}  // namespace

void jmenubar_registerclasses(void)
{
    auto b = classbuild<t_jmenu_proxy>::make<nullptr, nullptr>("menu_proxy");
    // A_CANT makes this a direct-call method, the kind jmenu_enumerate insists on, since it passes
    // the menu and command as raw pointers. "invoke" takes ordinary atoms.
    b.addmethod<jmenu_proxy_enumerate, A_CANT>("enumerate");
    b.addmethod<jmenu_proxy_invoke>("invoke");
    b.registerclass("nobox");
    s_proxy_class = b.klass();
}

// ---- Menu bars ------------------------------------------------------------------------------

t_jmenubar *jmenubar_new(t_symbol *id, long insert, long ac, t_atom *av)
{
    auto *bar = new t_jmenubar;
    bar->id = id;
    for (long i = 0; i < ac; ++i) {
        t_symbol *s = jmenu_entrysym(av + i);
        t_jmenu *menu = s ? jmenu_lookup(s) : nullptr;
        // Unknown names are skipped without leaving a gap. The native position is the list's size
        // after the push, thus from 1: with "file", an unknown name and "edit", "edit" goes to
        // position 2.
        if (!menu)
            continue;
        bar->menus.push_back(menu);
        if (insert)
            sysmenu_insert(menu->native, static_cast<long>(bar->menus.size()));
    }
    return bar;
}

// The list takes the menu at its end whatever the native position, so it tells which menus were
// added, not the order they show in.
void jmenubar_addmenu(t_jmenubar *bar, t_jmenu *menu, long position)
{
    bar->menus.push_back(menu);
    sysmenu_insert(menu->native, position);
}

// The menus are only pointed at and outlive the bar.
void jmenubar_free(t_jmenubar *bar) { delete bar; }

t_jmenubar *jmenubar_fromdictionary(t_object *d, t_symbol *id, const char *listkey)
{
    long ac = 0;
    t_atom *av = nullptr;
    // A missing list still gives a bar, just an empty one, so callers need not test for null here.
    if (jmenu_platform_getatomarray(d, listkey, &ac, &av) != 0)
        ac = 0;
    return jmenubar_new(id ? id : dsym(d, "id", empty()), listkey[0] != '_', ac, av);
}

void jmenubar_fromdictionary_app(t_object *d)
{
    // The first dictionary wins; later ones are ignored until the bar is reset.
    if (!s_bar.appbar)
        s_bar.appbar = jmenubar_fromdictionary(d, nullptr, "menus");
}

t_jmenubar *jmenubar_getapplicationbar(void)
{
    jmenu_interface_ensure();
    return s_bar.appbar;
}

// ---- Toolbars ---------------------------------------------------------------------------

t_jtoolbaritem *jtoolbaritem_new(t_symbol *name)
{
    // The name is resolved once, here: command first, then menu, then control. A name that is both
    // a command and a menu therefore gets no menu and cannot pop up.
    auto *item = new t_jtoolbaritem;
    item->name = name;
    item->dragrole = gensym("object");
    if ((item->command = jcommand_lookup(name)))
        return item;
    if ((item->menu = jmenu_lookup(name))) {
        // A menu item also carries its default command, so a plain click has something to run
        // while a popup click shows the menu.
        if (item->menu->defaultcommand)
            item->command = jcommand_lookup(item->menu->defaultcommand);
        return item;
    }
    // May be null: an item whose name matches nothing stays in the bar with an empty label, and
    // clicking it only posts an error.
    item->control = jcontrol_lookup(name);
    return item;
}

t_jtoolbar *jtoolbar_new(t_symbol *id, long ac, t_atom *av)
{
    jmenu_interface_ensure();
    auto *bar = new t_jtoolbar;
    bar->id = id;
    for (long i = 0; i < ac; ++i)
        if (t_symbol *s = jmenu_entrysym(av + i))
            bar->items.push_back(jtoolbaritem_new(s));
    auto found = s_bar.toolbars.find(id);
    if (found != s_bar.toolbars.end())
        s_bar.replaced.push_back(found->second);
    s_bar.toolbars[id] = bar;
    return bar;
}

// Frees the items but not the commands, menus or controls they point at. The bar is not taken out
// of the maps, so the caller must be dropping its registration as well.
void jtoolbar_free(t_jtoolbar *bar)
{
    for (t_jtoolbaritem *item : bar->items)
        delete item;
    delete bar;
}

t_jtoolbar *jtoolbar_lookup(t_symbol *name)
{
    jmenu_interface_ensure();
    auto found = s_bar.toolbars.find(name);
    return found == s_bar.toolbars.end() ? nullptr : found->second;
}

// The items are walked in place, so fn must not add to or remove from the bar.
void jtoolbar_funall(t_jtoolbar *bar, void (*fn)(t_jtoolbaritem *, void *), void *arg)
{
    for (t_jtoolbaritem *item : bar->items)
        fn(item, arg);
}

t_symbol *jtoolbaritem_getname(t_jtoolbaritem *item)
{
    // For a menu item the name is that of the command a plain click runs, not the menu's own.
    if (item->menu)
        return item->menu->defaultcommand ? item->menu->defaultcommand : empty();
    return item->name;
}

t_symbol *jtoolbaritem_getlabel(t_jtoolbaritem *item)
{
    // Tested before the command, because a menu item may hold its default command too and would
    // otherwise show that command's label.
    if (item->menu)
        return item->menu->label;
    if (item->command)
        return item->command->label;
    if (item->control && item->control->label)
        return item->control->label;
    return empty();
}

long jtoolbaritem_getstatus(t_jtoolbaritem *item, t_object *target, long *state, long *enabled)
{
    t_jcommand *cmd = item->command;
    // A control has no command of its own; its enabler command answers for it. The lookup is kept
    // once it succeeds, and a failed one is tried again on the next query.
    if (!cmd && item->control) {
        t_jcontrol *c = item->control;
        if (!c->enablercommand && c->enabler != empty())
            c->enablercommand = jcommand_lookup(c->enabler);
        cmd = c->enablercommand;
    }
    if (!cmd)
        return 0;
    if (enabled) {
        long answer = jcommand_getenable(cmd, target);
        // An answer of -1 means no opinion: the caller's value in *enabled stands.
        if (answer != -1)
            *enabled = answer != 0;
    }
    if (state)
        *state = cmd->state;
    return 0;
}

void jtoolbaritem_processclick(t_jtoolbaritem *item, t_object *window, t_object *target, long popup, long x, long y)
{
    if (popup && item->menu) {
        // Enumerated items are rebuilt for this target before the menu shows. This happens even
        // with JMENU_NOPOPUP, where no popup follows.
        jmenu_invalidate(item->menu, target);
        if (!(item->menu->flags & JMENU_NOPOPUP))
            jmenu_popup(item->menu, window, x, y, item->name);
        return;
    }
    if (!item->command) {
        error("click, but no command object!");
        return;
    }
    // Runs the item registered under the command's own id, as if it had been chosen from a menu.
    jmenuitem_process(item->command, jmenuitem_fromid(item->command->id), item->command->id, window);
}

t_jtoolbargroup *jtoolbargroup_new(t_symbol *id, t_symbol *toolbar, t_symbol *top, t_symbol *left, t_symbol *right)
{
    jmenu_interface_ensure();
    // Filled by position, so the arguments must keep the order of the struct's fields.
    auto *g = new t_jtoolbargroup{id, toolbar, top, left, right};
    auto found = s_bar.toolbargroups.find(id);
    if (found != s_bar.toolbargroups.end())
        delete found->second;
    s_bar.toolbargroups[id] = g;
    return g;
}

t_jtoolbargroup *jtoolbargroup_lookup(t_symbol *name)
{
    jmenu_interface_ensure();
    auto found = s_bar.toolbargroups.find(name);
    return found == s_bar.toolbargroups.end() ? nullptr : found->second;
}

// ---- Controls and command groups -----------------------------------------------------

t_jcontrol *jcontrol_new(const t_jcontrol &fields)
{
    jmenu_interface_ensure();
    // The map owns this copy, so the caller may pass a local, as jcontrol_fromdictionary does.
    auto *c = new t_jcontrol(fields);
    auto found = s_bar.controls.find(c->id);
    if (found != s_bar.controls.end())
        delete found->second;
    s_bar.controls[c->id] = c;
    return c;
}

t_jcontrol *jcontrol_lookup(t_symbol *id)
{
    jmenu_interface_ensure();
    auto found = s_bar.controls.find(id);
    return found == s_bar.controls.end() ? nullptr : found->second;
}

t_jcommandgroup *jcommandgroup_new(t_symbol *id, long ac, t_atom *av)
{
    jmenu_interface_ensure();
    // A group keeps the commands' names rather than pointers, so it may name commands that are not
    // defined and is unaffected when one is replaced.
    auto *g = new t_jcommandgroup;
    g->id = id;
    for (long i = 0; i < ac; ++i)
        if (t_symbol *s = jmenu_entrysym(av + i))
            g->commands.push_back(s);
    auto found = s_bar.commandgroups.find(id);
    if (found != s_bar.commandgroups.end())
        delete found->second;
    s_bar.commandgroups[id] = g;
    return g;
}

long jcommandgroup_contains(t_symbol *group, t_symbol *command)
{
    jmenu_interface_ensure();
    auto found = s_bar.commandgroups.find(group);
    if (found == s_bar.commandgroups.end())
        return 0;
    for (t_symbol *s : found->second->commands)
        if (s == command)
            return 1;
    return 0;
}

// ---- The sections of the interface file ---------------------------------------------------

namespace {

void jcontrol_fromdictionary(t_object *d)
{
    t_jcontrol c;
    c.id = dsym(d, "id", nullptr);
    c.classname = dsym(d, "classname", nullptr);
    // Without an id or a class the entry is skipped, and an earlier control of that id stays.
    if (!c.id || !c.classname)
        return;
    c.label = dsym(d, "label", nullptr);
    c.updatemessage = dsym(d, "updatemessage", gensym("update"));
    c.target = dsym(d, "target", gensym("owner"));
    c.extra = dsym(d, "extra", empty());
    c.length = dlong(d, "length", 100);
    c.minlength = dlong(d, "minlength", 100);
    c.initial = dfloat(d, "initial", 0.0);
    c.min = dfloat(d, "min", 0.0);
    c.max = dfloat(d, "max", 1.0);
    // Must be empty() and not null when missing, since jtoolbaritem_getstatus compares with
    // empty() to see that there is no enabler.
    c.enabler = dsym(d, "enabler", empty());
    c.color = dsym(d, "color", nullptr);
    c.flags = dlong(d, "flags", 0);
    jcontrol_new(c);
}

void jcommandgroup_fromdictionary(t_object *d)
{
    t_symbol *id = dsym(d, "id", nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    if (!id)
        return;
    // A group without a command list is still registered, and then contains nothing.
    if (dictionary_getatoms(dict(d), gensym("commands"), &ac, &av) != 0)
        ac = 0;
    jcommandgroup_new(id, ac, av);
}

void jtoolbar_fromdictionary(t_object *d)
{
    long ac = 0;
    t_atom *av = nullptr;
    // A toolbar without entries is not made, so it cannot replace an earlier one of the same id.
    if (jmenu_platform_getatomarray(d, "commands", &ac, &av) != 0 || ac == 0)
        return;
    t_jtoolbar *bar = jtoolbar_new(dsym(d, "id", empty()), ac, av);
    bar->flags = dlong(d, "flags", 0);
}

void jtoolbargroup_fromdictionary(t_object *d)
{
    t_symbol *id = dsym(d, "id", nullptr);
    if (id)
        jtoolbargroup_new(id, dsym(d, "toolbar", nullptr), dsym(d, "toptoolbar", nullptr),
                          dsym(d, "lefttoolbar", nullptr), dsym(d, "righttoolbar", nullptr));
}

}  // namespace

void jmenubar_sections_fromdictionary(t_object *interface_dict)
{
    // Controls come before toolbars because jtoolbaritem_new looks them up while the bar is built;
    // in the other order the items would keep a null control. Toolbar groups hold only names, so
    // their place is free.
    jmenu_each_dictionary(interface_dict, "controls", jcontrol_fromdictionary);
    jmenu_each_dictionary(interface_dict, "commandgroups", jcommandgroup_fromdictionary);
    jmenu_each_dictionary(interface_dict, "toolbars", jtoolbar_fromdictionary);
    jmenu_each_dictionary(interface_dict, "toolbargroups", jtoolbargroup_fromdictionary);
}

// ---- The name popup ------------------------------------------------------------------------

long jmenu_proxy_popup(long count, t_symbol **names, t_object *x, long px, long py) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *window = x ? static_cast<t_object *>(object_method(x, gensym("getwind"))) : nullptr;
    // No window or a bad array ends here with -1, the same answer as nothing chosen. A count of 0
    // may come with null names.
    if (!window || count < 0 || (count && !names))
        return -1;
    // Registers the classes, without which s_proxy_class could still be null.
    jmenu_init();
    auto *proxy = static_cast<t_jmenu_proxy *>(object_alloc(s_proxy_class));
    if (!proxy)
        return -1;
    proxy->count = count;
    proxy->names = names;
    proxy->chosen = -1;
    t_symbol *proxyname = gensym("__jmenu_proxy__");
    t_object *previous = proxyname->s_thing;
    // Commands find their target and enumeration target through a symbol's s_thing, so binding the
    // proxy to this name makes it the receiver of both messages. The earlier binding is put back
    // at the end.
    proxyname->s_thing = &proxy->ob;
    JmenuState &st = jmenu_state();
    // The temporary command must not replace (or be mistaken for) a command
    // of that name from the interface file.
    t_jcommand *stashed = jcommand_lookup(gensym("invoke"));
    st.commands.erase(gensym("invoke"));
    t_jcommand *cmd = jcommand_new(gensym("invoke"), gensym("Inv"), proxyname, proxyname, gensym("enumerate"),
                                   empty(), empty(), empty(), 0, 0, nullptr, nullptr, nullptr, nullptr, empty(),
                                   empty(), 0, nullptr);
    t_jmenu *menu = jmenu_new(gensym("proxypop"), gensym("proxypop"), empty(), nullptr, nullptr, nullptr, nullptr,
                              nullptr, 0, 0, 0, nullptr);
    if (cmd && menu) {
        jmenu_add(menu, cmd);
        jmenu_popup(menu, window, px, py, nullptr);
    }
    // The menu goes first, as its items point at the command.
    jmenu_free(menu);
    // Taken out of the table before it is freed, so no lookup can reach a dead command; only then
    // does the stashed one return.
    st.commands.erase(gensym("invoke"));
    if (cmd)
        object_free(cmd);
    if (stashed)
        st.commands[gensym("invoke")] = stashed;
    proxyname->s_thing = previous;
    // Read out before the proxy that holds it is freed.
    long chosen = proxy->chosen;
    object_free(proxy);
    return chosen;
}

// ---- Test-only reset ------------------------------------------------------------------------

void jmenubar_reset_for_tests(void)
{
    jmenu_interface_forget();
    for (auto &e : s_bar.toolbars)
        jtoolbar_free(e.second);
    for (t_jtoolbar *bar : s_bar.replaced)
        jtoolbar_free(bar);
    for (auto &e : s_bar.toolbargroups)
        delete e.second;
    for (auto &e : s_bar.controls)
        delete e.second;
    for (auto &e : s_bar.commandgroups)
        delete e.second;
    jmenubar_free(s_bar.appbar);
    // Assignment does not run the old state's destructor, so the objects freed above are not freed
    // again; it only leaves the maps empty and the bar null.
    s_bar = BarState{};
}
