// Links of objects' colour attributes to theme colours. Each object has at
// most one listener, kept in its obex (freed with the object); the listener
// hears the id table and sets every attribute linked to a changed colour
// to that colour's on colour.
#include "graphics/colour/jcolor.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/jpatcherservices.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// The object header comes first, so a listener and its t_object share one address; the obex stores
// the header and listener_of casts it back.
struct t_jcolorlistener {
    t_object ob;
    t_object *owner;
    t_hashtab *links;  // id -> set (1-slot table) of attribute names; both read-only
};

// Main thread.
struct ListenerModule {
    t_kivclass *klass = nullptr;
};

ListenerModule s_listener;

t_symbol *ps_colorlistener() { return gensym("colorlistener"); }

void jcolorlistener_free(t_jcolorlistener *x)
{
    // Detached before the links go, so no notice can reach a listener whose table is already
    // freed. The null test below serves jcolorlistener_new, which frees a listener that got no
    // table.
    jcolor_detach(&x->ob);
    if (x->links)
        object_free(x->links);
}

t_hashtab *readonly_table(long slots)
{
    t_hashtab *t = hashtab_new(slots);
    // Set while the table is still empty; set_of, link and the unlinking call go on storing and
    // removing entries in it afterwards.
    if (t)
        hashtab_readonly(t, 1);
    return t;
}

t_jcolorlistener *jcolorlistener_new(t_object *owner)
{
    // A link may be asked for before the startup step has run, and the allocation below needs the
    // class.
    jcolorlistener_initclass();
    auto *x = static_cast<t_jcolorlistener *>(object_alloc(s_listener.klass));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->links = readonly_table(3);
    if (!x->links) {
        object_free(x);
        return nullptr;
    }
    // Attached last, because jcolorlistener_notify looks into the links without testing for null.
    jcolor_attach(&x->ob);
    return x;
}

t_jcolorlistener *listener_of(t_object *x, bool make)
{
    t_object *found = nullptr;
    if (object_obex_lookup(x, ps_colorlistener(), &found) == 0 && found)
        return reinterpret_cast<t_jcolorlistener *>(found);
    // Unlinking asks without make, so it never creates a listener just to find nothing in it.
    if (!make)
        return nullptr;
    t_jcolorlistener *l = jcolorlistener_new(x);
    // Once stored, the listener belongs to the obex and goes with its owner. If storing fails
    // nobody would hold it, so it is freed here, which also detaches it.
    if (l && object_obex_store(x, ps_colorlistener(), &l->ob) != 0) {
        object_free(l);
        return nullptr;
    }
    return l;
}

t_hashtab *set_of(t_jcolorlistener *l, t_symbol *id, bool make)
{
    void *set = nullptr;
    if (hashtab_lookup(l->links, id, &set) == 0 && set)
        return static_cast<t_hashtab *>(set);
    if (!make)
        return nullptr;
    t_hashtab *made = readonly_table(1);
    if (made)
        hashtab_store(l->links, id, made);
    return made;
}

void set_attributes(t_object *owner, t_hashtab *set, t_jrgba on)
{
    long count = 0;
    t_symbol **names = nullptr;
    // The names are copied out first, so a setter that links or unlinks attributes does not
    // disturb this walk.
    if (hashtab_getkeys(set, &count, &names) == 0)
        for (long i = 0; i < count; ++i)
            object_attr_setcolor(owner, names[i], &on);
    sysmem_freeptr(names);
}

t_kiv_err jcolorlistener_notify(t_jcolorlistener *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    auto *id = static_cast<t_symbol *>(data);
    if (msg != gensym("color_modified") || !id)
        return 0;
    // Looks without making: the notice reaches every listener for every changed id, and ids not
    // linked here must not leave empty sets behind.
    t_hashtab *set = set_of(x, id, false);
    t_jrgba on;
    if (set && hashtab_getsize(set) > 0 && jcolor_getcolor(id, &on, nullptr) == 0)
        set_attributes(x->owner, set, on);
    return 0;
}

void link(t_object *x, t_symbol *id, t_symbol *attrname)
{
    if (!x || !id || !attrname)
        return;
    t_jcolorlistener *l = listener_of(x, true);
    t_hashtab *set = l ? set_of(l, id, true) : nullptr;
    if (!set)
        return;
    // The 1 is only a mark, and the flag tells the table it is plain data and no object to free.
    // Linking the same pair again leaves one entry.
    hashtab_storeflags(set, attrname, reinterpret_cast<void *>(1), HASHTAB_FLAG_DATA);
    // A link to an id without a record is kept: the attribute takes the
    // colour once the record arrives and is announced.
    t_jrgba on;
    // Notices come only with changes, so a colour that already exists has to be applied now.
    if (jcolor_getcolor(id, &on, nullptr) == 0)
        object_attr_setcolor(x, attrname, &on);
}

}  // namespace

void jcolorlistener_initclass()
{
    if (s_listener.klass)
        return;
    auto b = classbuild<t_jcolorlistener>::make<nullptr, jcolorlistener_free>("jcolorlistener");
    b.addmethod<jcolorlistener_notify, A_CANT>("notify");
    b.registerclass("nobox");
    s_listener.klass = b.klass();
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_COLOURS + 1, jcolorlistener_initclass);

void jcolor_linkcolor_fromdynamic(t_object *x, t_symbol *id, t_symbol *attrname) { link(x, id, attrname); }

void jcolor_unlinkcolor_fromdynamic(t_object *x, t_symbol *id, t_symbol *attrname)
{
    t_jcolorlistener *l = x && id && attrname ? listener_of(x, false) : nullptr;
    t_hashtab *set = l ? set_of(l, id, false) : nullptr;
    // This stops later changes only; the attribute keeps the colour it was last given.
    if (set)
        hashtab_chuckkey(set, attrname);
}

extern "C" void jcolor_linkcolor(t_object *x, t_symbol *id, t_symbol *attrname) noexcept { link(x, id, attrname); }
