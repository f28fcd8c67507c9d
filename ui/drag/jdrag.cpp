// The shared drag: one "jdrag" object for the whole run, made on first use
// and reset for every new drag, naming itself to the toolkit by its "%p"
// text. Its items carry the dragged objects; its actions are what the
// receiver under the pointer offers for a drop.
#include "ui/drag/jdrag_internal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"

namespace {

// The live drag and the buffers behind the texts handed out: jdrag_tostring answers description,
// while jdrag_getitemstring and jdrag_getitemsymbol answer itemname. A returned pointer holds its
// text only until the next call that writes the same buffer, so a caller that needs it longer must
// copy it.
struct JdragState {
    t_jdrag *shared = nullptr;
    char description[kJdragDescriptionSize] = {0};
    char itemname[kJdragItemNameSize] = {0};
};

JdragState s_jdrag;

t_symbol *sym(const char *s) { return gensym(s); }

// Releases the dragged object as its ownership bits say, then the record itself. The borrowed bits
// are tested first: with ownership 5 (bits 0 and 2) the object is left alone.
void freeitem(t_dragitem *item)
{
    if (!item)
        return;
    if (item->object) {
        if (item->ownership & 3) {
            // borrowed
        } else if (item->ownership & 4) {
            sysmem_freeptr(item->object);
        } else {
            object_free(item->object);
        }
    }
    delete item;
}

// The list holds plain records, so each one is freed by hand before linklist_chuck lets go of the
// list.
void freeitems(t_linklist *items)
{
    if (!items)
        return;
    const long n = static_cast<long>(linklist_getsize(items));
    for (long i = 0; i < n; ++i)
        freeitem(static_cast<t_dragitem *>(linklist_getindex(items, i)));
    linklist_chuck(items);
}

t_linklist *newlist()
{
    t_linklist *l = linklist_new();
    if (l)
        linklist_flags(l, LINKLIST_FLAG_DATA);
    return l;
}

void freeroles(t_jdrag *x)
{
    delete x->roles;
    x->roles = nullptr;
}

void jdrag_free(t_jdrag *x)
{
    freeroles(x);
    freeitems(x->items);
    jdrag_freeactions(x->actions);
    x->items = x->actions = nullptr;
    // Forgets the shared pointer, so that jdrag_asdrag and jdrag_fromstring answer null instead of
    // a freed drag and the next jdrag_new makes another.
    if (s_jdrag.shared == x)
        s_jdrag.shared = nullptr;
}

// Looks the class up by name, so jdrag_initclass must have run before; jdrag_new calls it first.
void *jdrag_make()
{
    t_kivclass *c = class_findbyname(sym("nobox"), sym("jdrag"));
    if (!c)
        return nullptr;
    auto *x = static_cast<t_jdrag *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->items = newlist();
    x->actions = newlist();
    x->roles = nullptr;
    x->key = nullptr;
    x->boxlocation = nullptr;
    x->forcemenu = 0;
    x->selectdropped = 0;
    return x;
}

// Empties the drag in place: its address, and with it its "%p" text, stays the same from one drag
// to the next. Owned objects are freed and borrowed ones survive, but item and action pointers
// taken from the earlier drag are dead afterwards.
void jdrag_reset(t_jdrag *x)
{
    freeitems(x->items);
    jdrag_freeactions(x->actions);
    x->items = newlist();
    x->actions = newlist();
    freeroles(x);
    x->key = nullptr;
    x->forcemenu = 0;
}

t_jdrag *asdrag(t_object *o) { return jdrag_asdrag(o); }

// The bounds check behind the item calls: a foreign object, a negative index or one past the end
// gives null.
t_dragitem *itemat(t_object *drag, long index)
{
    t_jdrag *d = asdrag(drag);
    if (!d || !d->items || index < 0 || index >= static_cast<long>(linklist_getsize(d->items)))
        return nullptr;
    return static_cast<t_dragitem *>(linklist_getindex(d->items, index));
}

// ---- Methods of "jdrag" (direct calls) ----

void jdrag_setglobalcoords(t_jdrag *x, long sx, long sy)
{
    x->screenx = static_cast<int>(sx);
    x->screeny = static_cast<int>(sy);
}

long jdrag_matchdragrole_m(t_jdrag *x, t_symbol *role, long flags)
{
    return jdrag_matchdragrole(&x->ob, role, flags);
}

t_object *jdrag_getobject_m(t_jdrag *x, long index) { return jdrag_getobject(&x->ob, index); }

}  // namespace

void jdrag_initclass()
{
    // Only a class already made counts: a search by name would look for a
    // plug-in file called "jdrag" along the search folders at every start.
    if (class_getifloaded(sym("nobox"), sym("jdrag")))
        return;
    auto b = classbuild<t_jdrag>::make<jdrag_make, jdrag_free, A_CANT>("jdrag");
    b.addmethod<jdrag_setglobalcoords, A_CANT>("setglobalcoords");
    b.addmethod<jdrag_matchdragrole_m, A_CANT>("matchdragrole");
    b.addmethod<jdrag_getobject_m, A_CANT>("getobject");
    // Exposes the one-byte field by its offset; when it is set, jdrag_process_drop shows the menu
    // without the option key.
    class_addattr(b.klass(), attr_offset_new("forcemenu", sym("char"), 0, nullptr, nullptr, offsetof(t_jdrag, forcemenu)));
    b.registerclass("nobox");
}

namespace {
void jdrag_startup() { jdrag_initclass(); }
}  // namespace
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 31, jdrag_startup);

t_jdrag *jdrag_shared() { return s_jdrag.shared; }

void jdrag_collectroles(t_jdrag *drag)
{
    // A second call keeps the roles gathered so far; only jdrag_reset or jdrag_free drops them.
    if (drag && !drag->roles)
        drag->roles = new std::vector<t_droprole>();
}

bool jdrag_iscollectingroles(const t_jdrag *drag) { return drag && drag->roles; }

void jdrag_addrole(t_jdrag *drag, t_symbol *role, t_symbol *data)
{
    if (drag && drag->roles && role)
        drag->roles->push_back({role, data ? data : gensym("")});
}

t_jdrag *jdrag_asdrag(t_object *o)
{
    // Only the shared drag is a drag: anything else passed in by a
    // plug-in is not looked into.
    return (o && reinterpret_cast<t_jdrag *>(o) == s_jdrag.shared) ? s_jdrag.shared : nullptr;
}

t_jdrag *jdrag_new()
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_jdrag.shared) {
        // Harmless when the start-up step has already run, since it returns at once for a loaded
        // class.
        jdrag_initclass();
        s_jdrag.shared = static_cast<t_jdrag *>(jdrag_make());
        return s_jdrag.shared;
    }
    jdrag_reset(s_jdrag.shared);
    return s_jdrag.shared;
}

// Ownership 1 marks the object as borrowed: the drag never frees it, so it must stay alive as long
// as the item is used.
void jdrag_addsource(t_jdrag *drag, t_object *object, void *data)
{
    if (!drag || !drag->items)
        return;
    linklist_append(drag->items, new t_dragitem{object, data, 1});
}

// Takes the object over in every case: it is freed at once when there is no list to hold it, so
// the caller must not free it either way.
void jdrag_addowned(t_jdrag *drag, t_object *object)
{
    if (!drag || !drag->items) {
        object_free(object);
        return;
    }
    linklist_append(drag->items, new t_dragitem{object, nullptr, 0});
}

const char *jdrag_tostring(t_jdrag *drag)
{
    std::snprintf(s_jdrag.description, sizeof s_jdrag.description, "%p", static_cast<void *>(drag));
    return s_jdrag.description;
}

t_jdrag *jdrag_fromstring(const char *text)
{
    if (!text || !s_jdrag.shared)
        return nullptr;
    // Only the shared drag's own text, whole, names it: a description from
    // elsewhere is never read as an address (a number followed by other
    // text, a blank in front, another spelling of the same number).
    char own[sizeof s_jdrag.description];
    std::snprintf(own, sizeof own, "%p", static_cast<void *>(s_jdrag.shared));
    if (std::strcmp(text, own) != 0)
        return nullptr;
    t_object *o = &s_jdrag.shared->ob;
    if (o->o_magic != static_cast<t_ptr_int>(KIV_OBJECT_MAGIC) || object_classname(o) != sym("jdrag"))
        return nullptr;
    return s_jdrag.shared;
}

// A null key never matches, so it always leads to a reset drag.
t_jdrag *jdrag_newhash(t_symbol *key, char *isnew)
{
    t_jdrag *d = s_jdrag.shared;
    if (d && d->key == key && key) {
        if (isnew)
            *isnew = 0;
        return d;
    }
    d = jdrag_new();
    // Must follow jdrag_new, because the reset clears the key.
    if (d)
        d->key = key;
    if (isnew)
        *isnew = 1;
    return d;
}

long jdrag_actioncount(t_object *drag)
{
    t_jdrag *d = asdrag(drag);
    return d && d->actions ? static_cast<long>(linklist_getsize(d->actions)) : 0;
}

// The action stays the drag's: the pointer is good only until the list is cleared or the drag
// reset.
t_dropaction *jdrag_getaction(t_object *drag, long index)
{
    t_jdrag *d = asdrag(drag);
    if (!d || !d->actions || index < 0 || index >= static_cast<long>(linklist_getsize(d->actions)))
        return nullptr;
    return static_cast<t_dropaction *>(linklist_getindex(d->actions, index));
}

// Deletes the records alone; the target and data they point to belong to others.
void jdrag_freeactions(t_linklist *actions)
{
    if (!actions)
        return;
    const long n = static_cast<long>(linklist_getsize(actions));
    for (long i = 0; i < n; ++i)
        delete static_cast<t_dropaction *>(linklist_getindex(actions, i));
    linklist_chuck(actions);
}

// Puts a fresh list in place of the old one, so a list pointer read before this call is dead.
void jdrag_clearactions(t_jdrag *drag)
{
    if (!drag)
        return;
    jdrag_freeactions(drag->actions);
    drag->actions = newlist();
}

// Nothing is freed here: the caller owns the returned list and must put it back or pass it to
// jdrag_freeactions. The drag must not be null.
t_linklist *jdrag_swapactions(t_jdrag *drag, t_linklist *actions)
{
    t_linklist *old = drag->actions;
    drag->actions = actions;
    return old;
}

// ---- The exported item calls ----

long jdrag_itemcount(t_object *drag) noexcept
{
    t_jdrag *d = asdrag(drag);
    return d && d->items ? static_cast<long>(linklist_getsize(d->items)) : 0;
}

t_object *jdrag_getobject(t_object *drag, long index) noexcept
{
    t_dragitem *item = itemat(drag, index);
    return item ? item->object : nullptr;
}

// The object writes its name through the pointer it is given. The answer is never null, so callers
// read s_name without a check.
t_symbol *jdrag_itemname(t_object *drag, long index)
{
    t_object *o = jdrag_getobject(drag, index);
    t_symbol *name = nullptr;
    if (o && object_getmethod(o, sym("getname")))
        object_method(o, sym("getname"), &name);
    return name ? name : sym("");
}

t_symbol *jdrag_itemrole(t_object *drag, long index)
{
    t_object *o = jdrag_getobject(drag, index);
    if (!o)
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_symbol *role = nullptr;
    // Only a symbol counts as a role; an attribute that is missing, empty or of another type
    // leaves it null.
    if (object_attr_getvalueof(o, sym("dragrole"), &ac, &av) == 0 && ac > 0 && atom_gettype(av) == A_SYM)
        role = atom_getsym(av);
    sysmem_freeptr(av);
    return role;
}

void jdrag_copybounded(char *dst, size_t size, const char *src)
{
    if (!dst || size == 0)
        return;
    if (!src) {
        dst[0] = 0;
        return;
    }
    size_t n = std::strlen(src);
    // With size 5 and "abcé" (five bytes), n starts at 4, on the second byte of "é"; it steps back
    // to 3 and "abc" is copied, leaving room for the terminator.
    if (n >= size) {
        n = size - 1;
        // Step back over continuation bytes so no character is cut.
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

const char *jdrag_getitemstring(t_object *drag, long index, long quote, long escape) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_jdrag.itemname[0] = 0;
    if (!itemat(drag, index))
        return s_jdrag.itemname;
    const char *name = jdrag_itemname(drag, index)->s_name;
    if (quote) {
        // Quoting grows the name by at most 7 bytes; a name too long for
        // the buffer is cut first.
        char cut[kJdragItemNameSize];
        // The cut keeps at most 2,039 of the 2,048 bytes; 7 more for quoting and the terminator
        // make 2,047, which still fits.
        jdrag_copybounded(cut, sizeof cut - 8, name);
        // When quoting fails, the cut name is given without quotes.
        if (quotestring_copy(cut, s_jdrag.itemname, static_cast<long>(sizeof s_jdrag.itemname), escape) != 0)
            jdrag_copybounded(s_jdrag.itemname, sizeof s_jdrag.itemname, cut);
    } else {
        jdrag_copybounded(s_jdrag.itemname, sizeof s_jdrag.itemname, name);
    }
    return s_jdrag.itemname;
}

// With bit 0 of flags set, one item with the role is enough; otherwise every item must have it,
// and an item without a role fails the match. For two items of which one has the role, flags 1
// gives 1 and flags 0 gives 0. A drag without items gives 0 both ways.
long jdrag_matchdragrole(t_object *drag, t_symbol *role, long flags) noexcept
{
    const long n = jdrag_itemcount(drag);
    if (n <= 0)
        return 0;
    const bool any = (flags & 1) != 0;
    for (long i = 0; i < n; ++i) {
        t_symbol *r = jdrag_itemrole(drag, i);
        if (any && r && r == role)
            return 1;
        if (!any && (!r || r != role))
            return 0;
    }
    return any ? 0 : 1;
}

// The item's name without its folders and without one known suffix, in any letter case:
// "/a/b/Foo.KIVHELP" gives "Foo", and "x.pat.json" gives "x.pat".
const char *jdrag_getitemsymbol(t_object *drag, long index)
{
    const char *full = jdrag_getitemstring(drag, index, 0, 0);
    // Copied out because the result is written back into the very buffer that full points to.
    std::string name = full;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    static const char *const kSuffixes[] = {".kivpat", ".kivhelp", ".pat", ".kvb", ".help", ".json"};
    for (const char *suffix : kSuffixes) {
        const size_t n = std::strlen(suffix);
        // The strict comparison keeps a name that is nothing but a suffix, such as ".pat", from
        // becoming empty.
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0) {
            name.resize(name.size() - n);
            break;
        }
    }
    jdrag_copybounded(s_jdrag.itemname, sizeof s_jdrag.itemname, name.c_str());
    return s_jdrag.itemname;
}

// The results are set to zero and null first, so a drag without items or a failed allocation
// leaves the caller nothing to free.
void jdrag_attribute_getnames(t_object *drag, long *count, t_atom **atoms)
{
    const long n = jdrag_itemcount(drag);
    *count = 0;
    *atoms = nullptr;
    if (n <= 0)
        return;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n * sizeof(t_atom))));
    if (!av)
        return;
    for (long i = 0; i < n; ++i)
        atom_setsym(av + i, jdrag_itemname(drag, i));
    *count = n;
    *atoms = av;
}
