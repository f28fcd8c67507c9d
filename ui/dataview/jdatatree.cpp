/*
 * Keeps a model of named items in step with the tree components that draw them, and supplies a box
 * that fills such a tree with the folders and files of the default path. When a view appears,
 * jdatatree_patchervis makes a component, puts it in the view, has the box list its folders into
 * items, and hands over the root and the callbacks. The tree and the box learn of an item's end
 * through attachment and "free" notices, which also release the box's records. The classes are
 * built on first use, so the creating functions ensure them first.
 */
#include "ui/dataview/jdatatree.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/jpatcher.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/dataview/DataTreeComponent.h"
#include "ui/toolbars/toolbarboxes.h"

namespace {

t_kivclass *s_item_class = nullptr;
t_kivclass *s_tree_class = nullptr;
t_kivclass *s_test_class = nullptr;

// ---- Items and trees ----------------------------------------------------------------------

void *item_new_unused(t_symbol *) { return nullptr; }
// Nothing is released here: the name is a symbol, and the data belongs to the owner, which deletes
// it when it hears the item's "free" notice.
void item_free(t_jdatatreeitem *) {}

// The tree item goes: the item goes with it.
void item_free_cb(t_jdatatreeitem *x)
{
    post("freeing jdatatreeitem (callback from Component)");
    // Cleared before object_free, as the tree item is already on its way out and whatever hears of
    // the item's end must not reach it through this pointer.
    x->treeitem = nullptr;
    object_free(x);
}

void *tree_new_unused() { return nullptr; }

// Detaching ends the notices from the root; the item itself is not freed. With no root it does
// nothing, so its callers need not ask first.
void tree_forget_root(t_jdatatree *x)
{
    if (x->root)
        object_detach_byptr(x, x->root);
    x->root = nullptr;
}

void tree_free(t_jdatatree *x) { tree_forget_root(x); }

t_kiv_err tree_notify(t_jdatatree *x, t_symbol *, t_symbol *, void *sender, void *)
{
    // Whatever the root item says (it says only "free"), it is forgotten.
    if (sender && sender == x->root)
        tree_forget_root(x);
    return KIV_ERR_NONE;
}

// ---- The test box -------------------------------------------------------------------------

// What the test box keeps of each item.
struct ItemRecord {
    char folder;
    // For a folder this is the folder itself, for a file the folder that holds it: populate_folder
    // passes sub or path accordingly.
    short path;
    t_symbol *name;
};

struct t_jdatatreetest {
    // Must stay first: the tree's owner pointer is the box's object, and jdatatree_patchervis
    // casts it back to the whole struct.
    t_jbox box;
    void *outlet;
    t_jdatatree *tree;
    // Owned by the box and lent to the root item as its data. test_notify deletes it and clears
    // this pointer if it hears the root go; otherwise test_free deletes it.
    ItemRecord *rootrecord;
};

const char *name_of(t_jdatatreeitem *item) { return item && item->name ? item->name->s_name : ""; }

void test_openclose(t_jdatatree *, t_jdatatreeitem *item, unsigned char open)
{
    post("jdatatreetest: openclose callback for %s (%d)", name_of(item), static_cast<int>(open));
}
void test_click(t_jdatatree *, t_jdatatreeitem *item, int x, int y)
{
    post("jdatatreetest: click callback for %s (%d %d)", name_of(item), x, y);
}
void test_dblclick(t_jdatatree *, t_jdatatreeitem *item, int x, int y)
{
    post("jdatatreetest: dblclick callback for %s (%d %d)", name_of(item), x, y);
}
void test_select(t_jdatatree *, t_jdatatreeitem *item, unsigned char selected)
{
    post("jdatatreetest: select callback for %s (%d)", name_of(item), static_cast<int>(selected));
}
void test_gettext(t_jdatatree *, t_jdatatreeitem *, char **, long *) {}
void test_gettextcolor(t_jdatatree *, t_jdatatreeitem *item, t_jrgba *c)
{
    const std::string name = name_of(item);
    if (name == "child1")
        c->red = 1.0;
    else if (name == "child2")
        c->green = 1.0, c->blue = 0.5;
    post("jdatatreetest: gettextcolor callback for %s (%d)", name_of(item), 0);
}
void test_gettextstyle(t_jdatatree *, t_jdatatreeitem *item, long *style, long *justification)
{
    const std::string name = name_of(item);
    if (name == "root")
        *style = 1, *justification = 4;
    else if (name == "child3")
        *style = 6, *justification = 2;
    post("jdatatreetest: gettextstyle callback for %s (%d)", name_of(item), 0);
}

// Whether the folder holds an entry whose name does not begin with ".".
bool has_visible_entry(short path)
{
    t_folderstate *f = path_openfolder_flags(path, 0x4);
    if (!f)
        return false;
    char name[4096];
    t_fourcc type = 0;
    bool found = false;
    // The first match ends the loop, so a large folder need not be read through; the folder is
    // closed below on both outcomes.
    while (!found && path_foldernextfile(f, &type, name, 0))
        found = name[0] != '.';
    path_closefolder(f);
    return found;
}

void test_subitems(t_jdatatree *, t_jdatatreeitem *item, unsigned char *has)
{
    auto *r = static_cast<ItemRecord *>(item ? item->data : nullptr);
    // The answer is written on a yes alone, so the caller must set its own no beforehand. A file's
    // record has folder 0 and is answered without opening anything.
    if (r && r->folder && has_visible_entry(r->path))
        *has = 1;
    post("jdatatreetest: subitem callback for %s", name_of(item));
}

// The item of a record (a new one unless given: the root's is the box's).
t_jdatatreeitem *test_item(t_jdatatreetest *x, char folder, short path, t_symbol *name, ItemRecord *given = nullptr)
{
    auto *r = given ? given : new ItemRecord{folder, path, name};
    t_jdatatreeitem *item = jdatatreeitem_new(name, r);
    if (!item) {
        // A given record stays its owner's even on failure; the one made here is deleted.
        if (!given)
            delete r;
        return nullptr;
    }
    // The attachment is what brings the item's "free" notice to test_notify, and with it the
    // deletion of the record.
    object_attach_byptr_register(x, item, KIV_SYM("nobox"));
    return item;
}

// The folder's real place, to know a folder met again through a link.
std::string real_place(short path)
{
    char pathname[4096] = "";
    if (path_toabsolutesystempath(path, "", pathname) != 0)
        return {};
    char resolved[PATH_MAX];
    return realpath(pathname, resolved) ? std::string(resolved) : std::string(pathname);
}

// Lists one folder under parent and calls itself for subfolders. The set holds the real places
// from the root down to this folder, not all those seen: with /a listed, a link to /a in /a/b is
// shown but not entered, while two links to /c side by side are both listed.
void populate_folder(t_jdatatreetest *x, t_jdatatreeitem *parent, short path, std::set<std::string> &inside)
{
    t_folderstate *f = path_openfolder(path);
    if (!f)
        return;
    char name[4096];
    t_fourcc type = 0;
    while (path_foldernextfile(f, &type, name, 0)) {
        if (name[0] == '.')
            continue;
        const bool folder = type == 0x666f6c64;  // 'fold'
        short sub = path;
        if (folder && path_getpath(path, name, &sub) != 0)
            continue;
        t_jdatatreeitem *item = test_item(x, folder ? 1 : 0, folder ? sub : path, gensym(name));
        if (!item)
            continue;
        jdatatreeitem_addchild(parent, item);
        if (folder) {
            // A link back to a folder already being listed is shown but not
            // listed again: it would never end.
            const std::string place = real_place(sub);
            // A folder whose place is unknown is shown without its contents, since a loop through
            // it could not be noticed.
            if (!place.empty() && inside.insert(place).second) {
                populate_folder(x, item, sub, inside);
                inside.erase(place);
            }
        }
    }
    path_closefolder(f);
}

t_jdatatreeitem *test_populate(t_jdatatreetest *x)
{
    if (!x->rootrecord)
        return nullptr;
    t_jdatatreeitem *root = test_item(x, 1, x->rootrecord->path, x->rootrecord->name, x->rootrecord);
    if (!root)
        return nullptr;
    std::set<std::string> inside;
    const std::string place = real_place(x->rootrecord->path);
    // The root's own place goes in first, or a link back to it would be listed once more before
    // being noticed.
    if (!place.empty())
        inside.insert(place);
    populate_folder(x, root, x->rootrecord->path, inside);
    return root;
}

void test_newpatcherview(t_jdatatreetest *x, t_object *view) { jdatatree_patchervis(x->tree, view); }

void test_freepatcherview(t_jdatatreetest *x, t_object *)
{
    // The box stops listening to the root first, so a later end of that item does not reach
    // test_notify and rootrecord is kept for the next view's test_populate.
    if (x->tree->root)
        object_detach_byptr(x, x->tree->root);
    tree_forget_root(x->tree);
    x->tree->component = nullptr;
}

void test_showroot(t_jdatatreetest *x, t_atom_long show)
{
    if (x->tree->component)
        x->tree->component->setRootItemVisible(show != 0);
}

void test_paint(t_jdatatreetest *, t_object *) {}

t_kiv_err test_notify(t_jdatatreetest *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    if (msg == KIV_SYM("free") && sender && s_item_class && object_class(sender) == s_item_class) {
        auto *item = static_cast<t_jdatatreeitem *>(sender);
        object_detach_byptr(x, item);
        auto *r = static_cast<ItemRecord *>(item->data);
        // The box's own pointer is cleared before the delete, or test_free would delete the same
        // record twice.
        if (r == x->rootrecord)
            x->rootrecord = nullptr;
        delete r;
        item->data = nullptr;
        post("jdatatreetest: free called for %s", name_of(item));
        return KIV_ERR_NONE;
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

void *test_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_test_class)
        return nullptr;
    auto *x = static_cast<t_jdatatreetest *>(object_alloc(s_test_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0x147, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    x->outlet = outlet_new(x, nullptr);
    x->tree = jdatatree_new();
    if (x->tree) {
        // jdatatree_patchervis compares this owner's class to recognise the box and ask it for
        // items.
        x->tree->owner = &x->box.ob;
        jdatatree_callbacks &c = x->tree->callbacks;
        c.openclose = test_openclose;
        c.click = test_click;
        c.dblclick = test_dblclick;
        c.select = test_select;
        c.gettext = test_gettext;
        c.gettextstyle = test_gettextstyle;
        c.gettextcolor = test_gettextcolor;
        c.subitems = test_subitems;
    }
    char name[4096] = "";
    const short path = path_getdefault();
    path_getname(path, name, nullptr);
    x->rootrecord = new ItemRecord{1, path, gensym(name)};
    jbox_ready(&x->box);
    return x;
}

void test_free(t_jdatatreetest *x)
{
    // The views let go of their components (and so of the items) while the
    // box goes; the records go with the items' "free" notices.
    jbox_free(&x->box);
    // The tree goes after jbox_free, because test_freepatcherview still reads x->tree while the
    // views are let go.
    if (x->tree)
        object_free(x->tree);
    x->tree = nullptr;
    delete x->rootrecord;
    x->rootrecord = nullptr;
}

}  // namespace

// ---- Shared -------------------------------------------------------------------------------

t_jdatatreeitem *jdatatreeitem_new(t_symbol *name, void *data)
{
    if (!s_item_class)
        jdatatree_initclass();  // the classes are built on first use
    if (!s_item_class)
        return nullptr;
    auto *x = static_cast<t_jdatatreeitem *>(object_alloc(s_item_class));
    if (!x)
        return nullptr;
    x->name = name;
    x->data = data;
    // The tree item is given x to report back to; when it goes, item_free_cb clears this pointer
    // and frees the item.
    x->treeitem = new DataTreeItemComponent(x, name, data);
    return x;
}

t_jdatatree *jdatatree_new()
{
    if (!s_tree_class)
        jdatatree_initclass();
    return s_tree_class ? static_cast<t_jdatatree *>(object_alloc(s_tree_class)) : nullptr;
}

void jdatatreeitem_addchild(t_jdatatreeitem *parent, t_jdatatreeitem *child)
{
    if (parent && child && parent->treeitem && child->treeitem)
        parent->treeitem->addSubItem(child->treeitem);
}

void jdatatree_patchervis(t_jdatatree *tree, t_object *view)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!tree || !view)
        return;
    auto *c = new DataTreeComponent();
    c->tree = tree;
    tree->component = c;
    object_method(view, KIV_SYM("setcontainedcomponent"), tree->owner, c);
    // An earlier view's root is let go here, not freed, so the tree listens to one root at a time.
    tree_forget_root(tree);
    t_jdatatreeitem *root = nullptr;
    if (tree->owner && s_test_class && object_class(tree->owner) == s_test_class)
        root = test_populate(reinterpret_cast<t_jdatatreetest *>(tree->owner));
    if (root && root->treeitem) {
        c->setRootItem(root->treeitem);
        tree->root = root;
        object_attach_byptr_register(tree, root, KIV_SYM("nobox"));
    }
    // Given last: while setRootItem runs, the component does not yet hold the owner's callbacks.
    c->callbacks = tree->callbacks;
}

namespace {

// Built when a document or a box first asks for a name.
constexpr class_deferred_name kClassNames[] = {
    {"box", "jdatatreetest"}, {"nobox", "jdatatreeitem"}, {"nobox", "jdatatree"}};

void jdatatree_build()
{
    // s_test_class is set last and marks the whole build as done. If a registration failed, a
    // later call tries again and skips the classes that already stand.
    if (s_test_class)
        return;
    if (!s_item_class) {
        auto b = classbuild<t_jdatatreeitem>::make<item_new_unused, item_free, A_SYM>("jdatatreeitem");
        b.addmethod<item_free_cb, A_CANT>("free_cb");
        if (b.registerclass("nobox") == KIV_ERR_NONE)
            s_item_class = b.klass();
    }
    if (!s_tree_class) {
        auto b = classbuild<t_jdatatree>::make<tree_new_unused, tree_free>("jdatatree");
        b.addmethod<tree_notify, A_CANT>("notify");
        if (b.registerclass("nobox") == KIV_ERR_NONE)
            s_tree_class = b.klass();
    }
    auto b = classbuild<t_jdatatreetest>::make<test_new, test_free>("jdatatreetest");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 8192);
    b.addmethod<test_notify, A_CANT>("notify");
    b.addmethod<test_showroot>("showroot");
    b.addmethod<test_paint, A_CANT>("paint");
    b.addmethod<test_newpatcherview, A_CANT>("newpatcherview");
    b.addmethod<test_freepatcherview, A_CANT>("freepatcherview");
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_test_class = c;
}

}  // namespace

void jdatatree_initclass() { class_deferred_ensure(kClassNames, 3, jdatatree_build); }

namespace {
void jdatatree_step() { class_defer_build_once("jdatatree", kClassNames, 3, jdatatree_build); }
// Among the interface's classes in every run.
[[maybe_unused]] const long s_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 29, "jdatatree_initclass", nullptr, 0, jdatatree_step);
}  // namespace

DataTreeComponent *jdatatreetest_component(t_object *o)
{
    auto *x = reinterpret_cast<t_jdatatreetest *>(toolbarboxes_objectof(o, s_test_class));
    return x && x->tree ? x->tree->component : nullptr;
}
