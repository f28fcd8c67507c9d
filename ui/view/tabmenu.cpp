// The action menu of a patcher window's tab. The menu definition
// "tab_actionmenu" lists its commands: a static one adds one item; a
// dynamic one asks the view for its list by the command's list message
// (the list and a header come back) and adds the header and an item per
// element. One table of entries, in the order added, tells the choice
// what to send; it lasts until the next menu is built.
#include "ui/view/tabmenu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "graphics/menu/popupmenu.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/strutil.h"
#include "shell/menus/jmenu.h"
#include "ui/windows/jwind.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

struct Entry {
    t_symbol *text = nullptr;        // the label, a header's text or "-"
    t_object *element = nullptr;     // the dynamic list's element, or none
    long flags = 0;
    t_jcommand *command = nullptr;   // none for separators and headers
};

struct {
    Entry entries[kTabMenuEntries];
    long count = 0;
} s_table;

// Adds the entry: its id, or 0 when the table is full (the entry and its
// item are left out).
long add_entry(const Entry &e)
{
    if (s_table.count >= kTabMenuEntries)
        return 0;
    s_table.entries[s_table.count] = e;
    return ++s_table.count;
}

t_symbol *element_sym(t_object *element, const char *key)
{
    t_symbol *s = nullptr;
    auto *d = reinterpret_cast<t_dictionary *>(element);
    if (!d || dictionary_getsym(d, sym(key), &s) != 0 || !s || !s->s_name[0])
        return nullptr;
    return s;
}

bool is_separator(t_jmenuitem *item) { return item && item->kind == JMENUITEM_SEPARATOR; }

// Moves the elements of the list into the one handed out.
void gather(t_linklist *into, t_linklist *from)
{
    while (linklist_getsize(from) > 0) {
        void *o = linklist_getindex(from, 0);
        linklist_chuckindex(from, 0);
        linklist_append(into, o);
    }
    object_free(from);
}

void add_dynamic(t_object *view, t_jcommand *cmd, t_jpopupmenu *menu, t_linklist *&out)
{
    t_linklist *list = nullptr;
    t_symbol *header = nullptr;
    object_method(view, cmd->enummsg, &list, &header);
    if (header && header->s_name[0] && add_entry({header, nullptr, 0x200, nullptr}))
        jpopupmenu_addheader(menu, header->s_name);
    if (!list)
        return;
    const long n = static_cast<long>(linklist_getsize(list));
    for (long i = 0; i < n; ++i) {
        auto *element = static_cast<t_object *>(linklist_getindex(list, i));
        const long id = add_entry({nullptr, element, 0, cmd});
        if (!id)
            break;
        char text[600];
        tabmenu_elementtext(element, text, sizeof text);
        jpopupmenu_additem(menu, static_cast<int>(id), text, nullptr, 0, 0, nullptr);
    }
    if (!out)
        out = list;
    else
        gather(out, list);
}

// ---- The view's side -----------------------------------------------------------------------

void view_tabmenu(t_object *view, char *tabname, t_jpopupmenu *menu, t_object **list)
{
    tabmenu_popup(view, tabname, menu, list);
}

void view_tabmenu_result(t_object *view, char *tabname, t_jpopupmenu *menu, t_atom_long id)
{
    tabmenu_result(view, tabname, menu, static_cast<long>(id));
}

struct Listing {
    t_linklist *list;
};

// The patcher a window shows: its owner, or the patcher of the view that
// owns it.
t_object *patcher_of(t_object *owner)
{
    if (owner && object_classname(owner) == sym("patcherview"))
        owner = patcherview_get_patcher(owner);
    return owner && jpatcher_is_patcher(owner) ? owner : nullptr;
}

bool listed(t_linklist *list, t_object *patcher)
{
    const auto address = static_cast<t_atom_long>(reinterpret_cast<intptr_t>(patcher));
    for (long i = 0, n = static_cast<long>(linklist_getsize(list)); i < n; ++i) {
        t_atom_long at = 0;
        if (dictionary_getlong(static_cast<t_dictionary *>(linklist_getindex(list, i)), sym("patcher"), &at) == 0 &&
            at == address)
            return true;
    }
    return false;
}

long list_patcher(t_object *owner, void *arg, t_object *window)
{
    auto *listing = static_cast<Listing *>(arg);
    owner = patcher_of(owner);
    if (!owner || jpatcher_get_parentpatcher(owner) || !object_attr_getlong(window, sym("visible")) ||
        listed(listing->list, owner))
        return 0;
    t_dictionary *d = dictionary_new();
    if (!d)
        return 0;
    // Named as its window is: a document opened from a file has no title
    // of its own, its window shows its name.
    t_symbol *title = object_attr_getsym(window, sym("title"));
    if (!title || !title->s_name[0])
        title = jpatcher_get_windowtitle(owner, nullptr);
    dictionary_appendsym(d, sym("name"), title ? title : sym(""));
    dictionary_appendsym(d, sym("kind"), sym("patcher"));
    // Told by its address: the choice fronts it only while it is still open.
    dictionary_appendlong(d, sym("patcher"), static_cast<t_atom_long>(reinterpret_cast<intptr_t>(owner)));
    linklist_insertindex(listing->list, d, 0);
    return 0;
}

// The open top patchers, each an element named by its title, in the
// windows' order.
void view_tabmenu_patchers(t_object *, t_linklist **list, t_symbol **header)
{
    if (header)
        *header = sym("Open Patchers");
    if (!list)
        return;
    *list = linklist_new();
    if (!*list)
        return;
    Listing listing{*list};
    jwind_iterate(list_patcher, &listing);
}

struct Finding {
    t_object *wanted;
    bool found;
};

long find_patcher(t_object *owner, void *arg, t_object *)
{
    auto *f = static_cast<Finding *>(arg);
    if (patcher_of(owner) == f->wanted)
        f->found = true;
    return f->found ? 1 : 0;
}

// Brings the element's patcher to the front when its window is still open.
void view_tabmenu_frontpatcher(t_object *, t_symbol *, long ac, t_atom *av)
{
    t_object *element = ac > 0 && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    t_atom_long address = 0;
    if (!element || dictionary_getlong(reinterpret_cast<t_dictionary *>(element), sym("patcher"), &address) != 0)
        return;
    Finding f{reinterpret_cast<t_object *>(static_cast<intptr_t>(address)), false};
    jwind_iterate(find_patcher, &f);
    if (f.found)
        object_method(f.wanted, sym("front"));
}

}  // namespace

const char *tabmenu_elementtext(t_object *element, char *buffer, long size)
{
    if (!buffer || size < 1)
        return "";
    buffer[0] = 0;
    t_symbol *name = element_sym(element, "name"), *display = element_sym(element, "displayname");
    t_symbol *detail = element_sym(element, "detail"), *kind = element_sym(element, "kind");
    t_symbol *shown = display ? display : name;
    const char *shown_text = shown ? shown->s_name : "";
    if (!detail)
        std::snprintf(buffer, static_cast<size_t>(size), "%s", shown_text);
    else if (kind == sym("object"))
        std::snprintf(buffer, static_cast<size_t>(size), " %s - %s", shown_text, detail->s_name);
    else
        std::snprintf(buffer, static_cast<size_t>(size), "%s", detail->s_name);
    return buffer;
}

long tabmenu_popup(t_object *view, const char *, t_jpopupmenu *menu, t_object **list)
{
    KIV_ASSERT_MAIN_THREAD();
    if (list)
        *list = nullptr;
    s_table.count = 0;
    t_jmenu *definition = jmenu_lookup(sym("tab_actionmenu"));
    if (!definition || !definition->items || !menu)
        return 0;
    t_linklist *out = nullptr;
    for (t_jmenuitem *item : *definition->items) {
        if (is_separator(item)) {
            if (add_entry({sym("-"), nullptr, 0, nullptr}))
                jpopupmenu_addseparator(menu);
            continue;
        }
        t_jcommand *cmd = item ? item->command : nullptr;
        if (!cmd)
            continue;
        if (!cmd->enummsg || !cmd->enummsg->s_name[0]) {
            const long id = add_entry({cmd->label, nullptr, cmd->flags & 0x200, cmd});
            if (id)
                jpopupmenu_additem(menu, static_cast<int>(id), cmd->label ? cmd->label->s_name : "", nullptr, 0, 0,
                                   nullptr);
        } else if (view) {
            add_dynamic(view, cmd, menu, out);
        }
    }
    if (list)
        *list = reinterpret_cast<t_object *>(out);
    else if (out)
        object_free(out);
    return 0;
}

long tabmenu_result(t_object *view, const char *, t_jpopupmenu *, long id)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!view || id < 1 || id > s_table.count)
        return 0;
    const Entry &e = s_table.entries[id - 1];
    if (!e.command || !e.command->name)
        return 0;
    if (e.element) {
        t_atom a;
        atom_setobj(&a, e.element);
        object_method_typed(view, e.command->name, 1, &a, nullptr);
    } else {
        object_method_typed(view, e.command->name, 0, nullptr, nullptr);
    }
    return 0;
}

void patcherview_addtabmenu(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<view_tabmenu, A_CANT>("tabmenu");
    b.addmethod<view_tabmenu_result, A_CANT>("tabmenu_result");
    b.addmethod<view_tabmenu_patchers, A_CANT>("tabmenu_patchers");
    b.addmethod<view_tabmenu_frontpatcher>("tabmenu_frontpatcher");
}
