// The box part of every user-interface object: its class set-up, making a
// box from its record, finishing it, freeing it, its own notifications and
// its scripting name.
#include <cstdio>
#include <cstring>
#include <exception>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/jpatchereditor.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

extern "C" {
// Set at the end of jbox_ready, so it names a box that is finished rather than one still being
// made. jbox_free clears it when that same box goes; it does not fall back to an earlier box.
t_object *g_kiv_newest_box = nullptr;
}

namespace {

// Process-wide count of boxes (main thread).
struct BoxState {
    long instances = 0;
};

BoxState s_box;

// The developer debug values of boxes; the byte count is worked out only
// while debugging is on.
void report_instances()
{
    if (!kivdebug_isenabled())
        return;
    kivdebug_setformat(gensym("jbox_instances"), "l", static_cast<t_atom_long>(s_box.instances));
    // Counts the t_jbox part alone: the fields a class adds after it and the buffers a box owns
    // are not in the figure.
    kivdebug_setformat(gensym("jbox_bytecount"), "l",
                       static_cast<t_atom_long>(s_box.instances * static_cast<long>(sizeof(t_jbox))));
}

constexpr t_jrgba kWhite{1, 1, 1, 1};

t_symbol *empty() { return psyms().empty; }

// Null for a null pointer, for an object that is no longer good and for an object of another
// class, so the cast is made only after the class name matches.
t_dictionary *as_dictionary(t_object *x)
{
    return x && !object_isnogood(x) && object_classname(x) == psyms().dictionary ? reinterpret_cast<t_dictionary *>(x)
                                                                                    : nullptr;
}

// The patcher and record of a new box: from a creation dictionary (its
// "#P") for classes made from dictionaries, else the patcher and an
// optional record. False when a dictionary-made box has no patcher.
bool find_patcher(t_jbox *b, long argc, t_atom *argv, t_object **patcher, t_dictionary **d)
{
    t_kivclass *c = object_class(b);
    if (c && (c->c_flags & KIV_CLASS_FLAG_NEWDICTIONARY)) {
        *d = object_dictionaryarg(argc, argv);
        t_object *p = nullptr;
        // The record alone is not enough here: the patcher has to travel inside it under "#P", and
        // a null entry counts as missing.
        if (!*d || dictionary_getobject(*d, psyms().P, &p) != 0 || !p) {
            error("no patcher in box dictionary constructor");
            return false;
        }
        *patcher = p;
        return true;
    }
    // The positional form: argv[0] is the patcher and argv[1] the record. An argument that is not
    // an object is passed over, so the patcher may stay null and the box is then made without one.
    if (argc > 0 && argv && atom_gettype(argv) == A_OBJ)
        *patcher = static_cast<t_object *>(atom_getobj(argv));
    if (argc > 1 && argv && atom_gettype(argv + 1) == A_OBJ)
        *d = as_dictionary(static_cast<t_object *>(atom_getobj(argv + 1)));
    // With no record given, the class prototype serves as the record. The caller can therefore see
    // a dictionary although none was passed, and null only when the class has no prototype either.
    if (!*d)
        *d = dictionary_prototypefromclass(c);
    return true;
}

void fill_flags(t_jbox *b, long flags)
{
    b->drawfirstin = (flags & JBOX_FLAG_DRAWFIRSTIN) ? 1 : 0;
    // The one inverted flag: the caller asks for no border, the field says that there is one.
    b->drawborder = (flags & JBOX_FLAG_NOBORDER) ? 0 : 1;
    b->drawinlast = (flags & JBOX_FLAG_DRAWINLAST) ? 1 : 0;
    b->nogrow = (flags & JBOX_FLAG_NOGROW) ? 1 : 0;
    b->growy = (flags & JBOX_FLAG_GROWY) ? 1 : 0;
    b->growboth = (flags & JBOX_FLAG_GROWBOTH) ? 1 : 0;
    b->ignoreclick = (flags & JBOX_FLAG_IGNORECLICK) ? 1 : 0;
    // The conditional covers the whole "or": the flag or the presence of a nextfocus attribute is
    // enough on its own.
    b->canhilite = (flags & JBOX_FLAG_HILITE) || object_attr_get(b, psyms().nextfocus) ? 1 : 0;
    b->background = (flags & JBOX_FLAG_BACKGROUND) ? 1 : 0;
    b->mousedragdelta = (flags & JBOX_FLAG_MOUSEDRAGDELTA) ? 1 : 0;
    b->drawiolocked = (flags & JBOX_FLAG_DRAWIOLOCKED) ? 1 : 0;
    b->drawbackground = (flags & JBOX_FLAG_DRAWBACKGROUND) ? 1 : 0;
    b->inspectboxonly = (flags & JBOX_FLAG_INSPECTBOXONLY) ? 1 : 0;
}

// A box made from a record gets its atoms when the record is read (its text,
// or none), not an empty buffer first that the text then replaces.
void fill_record(t_jbox *b, t_jpatcher *p, long flags, bool record)
{
    b->patcher = jpatcher_obj(p);
    b->hidden = p && p->hidenew ? 1 : 0;
    // The names start as the empty symbol, not null, because give_id and jbox_setname compare
    // against empty() to tell whether there is a name.
    b->varname = b->id = b->prototypename = empty();
    fill_flags(b, flags);
    b->color = kWhite;
    b->useimagebuffer = 1;
    // From here the patcher's text settings are the box's starting values, with Arial 12 when
    // there is no patcher. They must be filled in before the record is read, so that what the
    // record says can replace them.
    b->fontname = p ? p->fontname : gensym("Arial");
    b->fontsize = p ? p->fontsize : 12.0;
    b->fontface = static_cast<char>(p ? p->fontface : 0);
    b->textjustification = p ? p->textjustification : 0;
    if ((flags & JBOX_FLAG_BOXATOMS) && !record)
        jbox_make_emptyatoms(b);
    // With no patcher or no visible view, layout is put off. Plain assignment is enough, as
    // jbox_new has just zeroed the state; jbox_ready later adds its own bit and keeps this one.
    if (!p || __atomic_load_n(&p->visviews, __ATOMIC_ACQUIRE) < 1)
        b->boxstate = JBOX_STATE_DEFERLAYOUT;
}

// The record's id when no other box of the patcher has it, else a fresh
// one (the change is recorded for the paste under way).
void give_id(t_jbox *b, t_jpatcher *p, t_symbol *wanted)
{
    // The look-up comes before the box gets any id, so a hit is another box. If a pasted record
    // asks for an id already in use, the box gets a new one and the pair old, new is noted; a
    // record without an id gets a new one with nothing to note.
    if (wanted && wanted != empty() && !jpatcher_getboxfromid(jpatcher_obj(p), wanted)) {
        jpatcher_setboxid(p, b, wanted);
        return;
    }
    t_symbol *id = jpatcher_newobjid(jpatcher_obj(p));
    if (wanted && wanted != empty())
        jpatcher_appendnamechange(jpatcher_obj(p), wanted, id);
    jpatcher_setboxid(p, b, id);
}

void make_textfield(t_jbox *b)
{
    t_symbol *nobox = psyms().nobox;
    // Asks only for a class that is already loaded. Otherwise textfield stays null, which
    // jbox_ready and jbox_notify test for.
    if (class_getifloaded(nobox, psyms().textfield_cls))
        b->textfield = static_cast<t_object *>(object_new(nobox, psyms().textfield_cls, b));
}

// Registers the box under a fresh unique symbol, so two boxes cannot clash. The three classes
// named first leave early and so skip the attachment below as well.
void register_box(t_jbox *b)
{
    t_symbol *cls = object_classname(b);
    if (cls == psyms().newobj || cls == psyms().message || cls == psyms().comment)
        return;
    object_register(psyms().box, symbol_unique(), b);
    t_kivclass *c = object_class(b);
    // The box becomes its own listener. This is how its attribute changes reach jbox_notify with
    // the box itself as sender.
    if (c && (c->c_flags & KIV_CLASS_FLAG_NEWDICTIONARY))
        object_attach_byptr(b, b);
}

void freeze_pending(t_jbox *b)
{
    t_object *list = nullptr;
    t_symbol *key = psyms().frozen_pendingattrs;
    if (object_obex_lookup(b, key, &list) != 0 || !list)
        return;
    // Taken out of the box before the walk, so the list belongs to this function alone and is
    // freed once, and a look-up of the key during the callbacks finds nothing.
    object_obex_chuck(b, key);
    patcher_each<t_symbol>(reinterpret_cast<t_linklist *>(list),
                           [b](t_symbol *name) { jbox_process_frozen_pendingattrs_cb(name, b); });
    object_free(list);
}

void free_frozen_text(t_jbox *b)
{
    t_symbol *name = psyms().frozen_text;
    if (!object_attr_get(b, name))
        return;
    t_object *text = object_attr_getobj(b, name);
    // The attribute is cleared before the object is freed, so nothing can reach a freed text
    // through it.
    object_attr_setobj(b, name, nullptr);
    if (text && !object_isnogood(text))
        object_free(text);
}

// The scripting name as wanted, or the first name[N] no other box holds.
t_symbol *free_name(t_jbox *b, t_symbol *wanted, bool *unchanged)
{
    *unchanged = false;
    t_object *holder = jpatcher_getnamedbox(b->patcher, wanted);
    // A name held by this very box counts as free, and the caller is told that there is nothing to
    // change.
    if (!holder || holder == jbox_obj(b)) {
        *unchanged = holder == jbox_obj(b);
        return wanted;
    }
    char base[512];
    std::snprintf(base, sizeof base, "%s", wanted->s_name);
    size_t len = std::strlen(base);
    // A trailing bracket part is dropped so that suffixes do not pile up: "dial[3]" becomes
    // "dial", and the search goes on with dial[1], dial[2] and so on. The content is not checked
    // for digits, so "dial[left]" also becomes "dial".
    if (len && base[len - 1] == ']') {
        if (char *open = std::strrchr(base, '['))
            *open = 0;
    }
    t_symbol *stem = gensym(base);
    for (long n = 1;; ++n) {
        t_symbol *candidate = patcher_numbered_name(stem, n);
        holder = jpatcher_getnamedbox(b->patcher, candidate);
        // Meeting its own name ends the search. If this box is dial[1] and asks for "dial", which
        // another box holds, the first candidate is its present name and it keeps it.
        if (holder == jbox_obj(b)) {
            *unchanged = true;
            return candidate;
        }
        if (!holder)
            return candidate;
    }
}

}  // namespace

// On failure boxatoms is null and an error is posted, but the making of the box goes on.
void jbox_make_emptyatoms(t_jbox *b)
{
    if (!(b->boxatoms = atombuf_new(0, nullptr)))
        object_error(jbox_obj(b), "out of memory, the box's text is left out");
}

// ---- Class set-up -----------------------------------------------------------------------

extern "C" t_kiv_err jbox_initclass(t_kivclass *c, long flags) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!c)
        return KIV_ERR_INVALID_PTR;
    class_set_ui(c);
    if (flags & JBOX_FLAG_MULTITOUCH)
        class_set_multitouch(c);
    // Tells the class where in the structure the obex pointer lies; the object_obex calls on a box
    // depend on this offset.
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jbox, obex)));
    // The function is noexcept, so an exception leaving it would end the program; it is turned
    // into an error code here.
    try {
        jbox_class_addattributes(c, flags);
    } catch (const std::exception &) {
        return KIV_ERR_OUT_OF_MEM;
    }
    jbox_class_addmethods(c, flags);
    // Kept for the hooks, which decide on the box-view messages by it.
    class_extra_storeflags(c, psyms().jboxflags, reinterpret_cast<t_object *>(static_cast<t_ptr_int>(flags)),
                           HASHTAB_FLAG_DATA);
    // Runs last, so the registration finds the attributes, the methods and the stored flags in
    // place.
    patcher_run_class_registration(c, "jbox");
    return KIV_ERR_NONE;
}

// ---- Making, finishing and freeing -----------------------------------------------------

extern "C" t_kiv_err jbox_new(t_jbox *b, long flags, long argc, t_atom *argv) noexcept
{
    if (!b)
        return KIV_ERR_INVALID_PTR;
    // A box made inside another object's creation must not change what that
    // creation reports as its newest object.
    t_object *newest = g_kiv_newest;
    // Clears from the patcher field to the end of the t_jbox and nothing else. The header before
    // it stays as allocated, and so do a class's own fields after it: juibogus_new relies on this,
    // since it sets its saved record before calling here.
    std::memset(reinterpret_cast<char *>(b) + offsetof(t_jbox, patcher), 0, sizeof(t_jbox) - offsetof(t_jbox, patcher));
    t_object *patcher = nullptr;
    t_dictionary *d = nullptr;
    if (!find_patcher(b, argc, argv, &patcher, &d)) {
        g_kiv_newest = newest;
        return KIV_ERR_GENERIC;
    }
    t_jpatcher *p = jpatcher_if(patcher);
    t_dictionary *proto = dictionary_prototypefromclass(object_class(b));
    // Lets code that holds the object find its box under this key, as jbogus_helpname does.
    object_obex_store(b, psyms().B, jbox_obj(b));
    fill_record(b, p, flags, d != nullptr);
    jbox_style_init(jbox_obj(b), d);
    t_symbol *id = nullptr, *orderbefore = nullptr;
    t_atom_long orderfront = 0;
    // The first of two passes over the record. It hands back the id and the order values, which
    // are used further down, once there is a patcher entry to apply them to.
    if (d)
        jbox_dictionary_read_early(b, d, proto, (flags & JBOX_FLAG_BOXATOMS) != 0, &id, &orderbefore, &orderfront);
    if (p)
        give_id(b, p, id);
    if (d)
        jbox_dictionary_read_late(b, d, proto);
    if (flags & JBOX_FLAG_TEXTFIELD)
        make_textfield(b);
    // Comes after make_textfield, so that a text field, if the box has one, already exists when
    // the text is applied.
    if (d)
        jbox_dictionary_apply_text(b, d, proto);
    if (p && !jpatcher_addbox(p, jbox_obj(b))) {
        // A box in no list of its patcher would outlive it: out of memory,
        // whoever made it frees it at once (jbox_free, which gives its id
        // back to the patcher).
        g_kiv_newest = newest;
        // Counted although the call fails, because the jbox_free that follows takes one off.
        ++s_box.instances;
        return KIV_ERR_OUT_OF_MEM;
    }
    // The order values were read early but wait until now, when the box has been added to its
    // patcher.
    if (p)
        jbox_dictionary_read_order(b, orderbefore, orderfront);
    g_kiv_newest = newest;
    register_box(b);
    ++s_box.instances;
    report_instances();
    return KIV_ERR_NONE;
}

// The second half of making a box. The maker calls it after jbox_new and after setting its own
// fields and attributes, as juibogus_new does, because the patcher is told of the new object from
// here.
extern "C" void jbox_ready(t_jbox *b) noexcept
{
    if (!b)
        return;
    freeze_pending(b);
    jbox_process_saved_attr_attributes(b);
    if (interface_jboxview_can_display_containingview(reinterpret_cast<struct _jbox *>(b)))
        interface_jboxview_restorejboxviewattributes(reinterpret_cast<struct _jbox *>(b));
    jbox_io(b);
    if (b->textfield) {
        // In place while nobody but the field could hear it.
        const TextFieldValue ready{psyms().ready, 1, {1}};
        // The quiet way can be refused; then the attribute is set in the ordinary way.
        if (!textfield_set_unheard(b->textfield, &ready, 1))
            object_attr_setlong(b->textfield, psyms().ready, 1);
    }
    object_obex_autostimulate_set(b, 1);
    jbox_validaterects(b);
    jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().newobject);
    g_kiv_newest_box = jbox_obj(b);
    // Set last and added to the state, so a deferred layout stays marked. While the patcher
    // handles the newobject notice above, this bit is not yet set by this call.
    b->boxstate |= JBOX_STATE_READY;
}

extern "C" t_kiv_err jbox_free(t_jbox *b) noexcept
{
    if (!b)
        return KIV_ERR_INVALID_PTR;
    // Sent first, while the box is still linked into its patcher and its text field, atoms and
    // view still exist for whoever listens.
    jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().free);
    jpatcher_unlinkbox(b->patcher, jbox_obj(b));
    t_object *view = nullptr;
    if (object_obex_lookup(b, psyms().jboxview, &view) == 0 && view) {
        // Removed from the obex before it is freed, so that no later look-up, such as
        // jbox_get_jboxview, returns a dead view.
        object_obex_chuck(b, psyms().jboxview);
        object_free(view);
    }
    free_frozen_text(b);
    // An object box's lists are its object's, which frees them itself.
    if (b->object && b->object != jbox_obj(b)) {
        b->ob.o_inlet = nullptr;
        b->ob.o_outlet = nullptr;
    }
    patcher_release(b->textfield);
    atombuf_free(b->boxatoms);
    b->boxatoms = nullptr;
    sysmem_freeptr(b->annotation);
    b->annotation = nullptr;
    sysmem_freeptr(b->hint);
    b->hint = nullptr;
    if (g_kiv_newest_box == jbox_obj(b))
        g_kiv_newest_box = nullptr;
    --s_box.instances;
    report_instances();
    return KIV_ERR_NONE;
}

// ---- The box's own notifications -------------------------------------------------------------

extern "C" t_kiv_err jbox_notify(t_jbox *b, t_symbol *, t_symbol *msg, void *sender, void *data) noexcept
{
    // Only the box's own notices count; those from other objects it may be attached to are
    // ignored.
    if (!b || sender != b)
        return KIV_ERR_NONE;
    if (msg == psyms().attr_modified && data) {
        auto *attr = static_cast<t_object *>(data);
        t_symbol *name = attr_getname(attr);
        // Most attributes have no "paint" of their own: asking the key
        // filters first spares the whole look-up on every change.
        bool paint = !object_attr_surely_absent(attr, psyms().paint) &&
                     object_attr_getlong_found(attr, psyms().paint) != 0;
        // The "paint" mark asks for a redraw by itself; some names below force one even without
        // it. The redraw is done once at the end, after the special handling.
        bool repaint = paint;
        if (name == psyms().viewvisibility) {
            jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().viewvisibilitychanged);
        } else if (name == psyms().locked_bgcolor || name == psyms().bgmode) {
            interface_jboxview_notifybgcolor(reinterpret_cast<struct _jbox *>(b));
            repaint = true;
        } else if (name == psyms().border) {
            jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().inletoutlet);
            repaint = true;
        } else if (name == psyms().enablehscroll || name == psyms().enablevscroll) {
            interface_jboxview_updatescrollbars(reinterpret_cast<struct _jbox *>(b));
        } else if (name == psyms().textcolor) {
            // A new text colour is passed on as a text change only while the field is being
            // edited.
            if (b->textfield && object_attr_getlong(b->textfield, psyms().isediting))
                jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().textchanged);
        }
        if (repaint)
            jbox_redraw(b);
        return KIV_ERR_NONE;
    }
    // These three are handed on to the patcher unchanged; other messages are dropped.
    if (msg == psyms().free || msg == psyms().freecontainedview || msg == psyms().rebuildcontainedview)
        jpatcher_boxnotify(b->patcher, jbox_obj(b), msg);
    return KIV_ERR_NONE;
}

// ---- Accessors -----------------------------------------------------------------------------

extern "C" t_object *jbox_getobject(t_jbox *b) noexcept
{
    if (!b)
        return nullptr;
    // The object field is null until a maker sets it. Until then, and for user-interface objects,
    // the box stands for itself.
    return b->object ? b->object : jbox_obj(b);
}

extern "C" t_object *jbox_get_object(t_object *box) noexcept { return jbox_getobject(jbox_of(box)); }

extern "C" t_symbol *jbox_getclassname(t_jbox *b) noexcept
{
    return b ? object_classname(jbox_getobject(b)) : empty();
}

extern "C" t_object *jbox_get_jboxview(t_jbox *b) noexcept
{
    t_object *view = nullptr;
    if (b)
        object_obex_lookup(b, psyms().jboxview, &view);
    return view;
}

extern "C" char jbox_get_bogus(t_jbox *b) noexcept { return b ? b->bogus : 0; }

extern "C" void jbox_swapme(t_jbox *b, t_object *other) noexcept
{
    if (!b || !other || !b->patcher)
        return;
    t_atom av[2];
    // The order matters: the newcomer first, then the box it takes the place of.
    atom_setobj(av, other);
    atom_setobj(av + 1, b);
    object_method_typed(b->patcher, gensym("replace"), 2, av, nullptr);
}

extern "C" t_kiv_err jbox_setname(t_jbox *b, t_symbol *name) noexcept
{
    if (!b)
        return KIV_ERR_INVALID_PTR;
    if (!name)
        name = empty();
    // Symbols are unique, so comparing pointers compares names.
    if (name == b->varname)
        return KIV_ERR_NONE;
    bool unchanged = false;
    // The empty name skips the search, because any number of boxes may be unnamed.
    t_symbol *given = name == empty() ? name : free_name(b, name, &unchanged);
    if (unchanged)
        return KIV_ERR_NONE;
    if (given != name)
        jpatcher_appendnamechange(b->patcher, name, given);
    // Sent before varname changes, so listeners can still read the old name from the box;
    // varname_set follows once the new one is in place. An unnamed box has no old name to
    // withdraw.
    if (b->varname && b->varname != empty())
        jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().varname_unset);
    b->varname = given;
    jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().varname_set);
    return KIV_ERR_NONE;
}

// Documents before the modern look leave out the attributes whose old
// default differs from today's; those get their old defaults back.
extern "C" void jbox_processlegacydefaults(t_jbox *b, t_dictionary *d, long flags) noexcept
{
    if (!b || !d)
        return;
    if (jpatcher_dictionary_modernui(nullptr))
        return;
    auto *table = static_cast<t_hashtab *>(class_extra_lookup(object_class(b), KIV_SYM("legacydefaults")));
    if (!table)
        return;
    // Every box of an old document asks: its record's keys are read in
    // place and each attribute is found once.
    t_symbol *const legacydefault = KIV_SYM("legacydefault");
    t_symbol *const legacyexception = KIV_SYM("legacyexception");
    // The low bit lets the caller declare the record old. Otherwise one key is enough to show it:
    // a key naming an attribute that has a legacydefault and no legacyexception set.
    bool oldstyle = (flags & 0x1) != 0;
    if (!oldstyle) {
        DictionaryKeys recordkeys(d);
        for (t_symbol *key : recordkeys) {
            t_object *attr = object_attr_get(b, key);
            if (attr && object_attr_get(attr, legacydefault) && !object_attr_getlong(attr, legacyexception)) {
                oldstyle = true;
                break;
            }
        }
    }
    if (!oldstyle)
        return;
    long count = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(table, &count, &keys);
    // The defaults go into the record, not the box, so they take effect only if the record is read
    // afterwards. The table leads from attribute name to record key, and a key already in the
    // record keeps its value.
    for (long i = 0; i < count; ++i) {
        t_symbol *dictkey = nullptr;
        if (hashtab_lookupsym(table, keys[i], &dictkey) != 0 || !dictkey || dictionary_hasentry(d, dictkey))
            continue;
        // Both are reset on each turn; otherwise a failed read could free the previous turn's
        // atoms a second time.
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_attr_getvalueof(b, keys[i], legacydefault, &ac, &av) == 0 && ac > 0)
            dictionary_appendatoms(d, dictkey, ac, av);
        sysmem_freeptr(av);
    }
    // Frees the array that hashtab_getkeys allocated; the symbols in it are not owned here.
    sysmem_freeptr(keys);
}
