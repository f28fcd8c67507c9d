// Making, removing and replacing boxes by message: "newobject" from a box
// record, "newpatchline" from a cord record, placeholders for classes that
// cannot be made, "remove", "deleteobj" and "replace"; and the two messages
// by which a patcher learns its box ("imbed") and lets its abstraction be
// edited ("allowmod").
//
// A made box is moved by the patcher's new-object offset, becomes its last
// new object, enters the new-object log and is hidden while "hidenew" is
// set. "#P" and the default path are bound to the patcher while a box is
// made and always given back.
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/classlookup.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherquery.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/translate.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

t_dictionary *dictionary_of(const t_atom *a)
{
    return a && atomisdictionary(const_cast<t_atom *>(a)) ? static_cast<t_dictionary *>(atom_getobj(a)) : nullptr;
}

t_dictionary *subdictionary(t_dictionary *d, t_symbol *key)
{
    t_object *sub = nullptr;
    if (!d || dictionary_getdictionary(d, key, &sub) != 0 || !sub)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(sub);
}

bool is_box_of(t_jpatcher *p, t_object *x)
{
    return x && !object_isnogood(x) && class_is_ui(object_class(x)) && jbox_of(x)->patcher == jpatcher_obj(p);
}

// ---- Making a box from its record ------------------------------------------------------------

// A record without "patching_rect" but with "patching_position" is meant
// at that position, 100 by 20.
void position_to_rect(t_dictionary *record)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_hasentry(record, psyms().patching_rect) ||
        dictionary_getatoms(record, psyms().patching_position, &ac, &av) != 0 || ac < 2)
        return;
    t_atom rect[4];
    atom_setfloat(rect, atom_getfloat(av));
    atom_setfloat(rect + 1, atom_getfloat(av + 1));
    atom_setfloat(rect + 2, 100);
    atom_setfloat(rect + 3, 20);
    dictionary_appendatoms(record, psyms().patching_rect, 4, rect);
}

// Each key of "replaced_args" takes back the value the record held before
// the patcher's arguments replaced it, so the record saves as it was read.
void restore_replaced(t_dictionary *record)
{
    t_dictionary *replaced = subdictionary(record, psyms().replaced_args);
    if (!replaced)
        return;
    dictionary_copy_to_existing(replaced, record);
    dictionary_deleteentry(record, psyms().replaced_args);
}

// The box of the class the record names, or null. A class made from
// dictionaries gets the record alone (with "#P" for the time it is made);
// any other the patcher and the record. What is made must be a box of this
// patcher: any other object is freed again, since nothing would own it.
t_object *box_from_record(t_jpatcher *p, t_kivclass *c, t_dictionary *record)
{
    t_atom av[2];
    void *made = nullptr;
    ModernUiScope look;
    if (c->c_flags & KIV_CLASS_FLAG_NEWDICTIONARY) {
        dictionary_appendobject_flags(record, psyms().P, jpatcher_obj(p), DICTIONARY_FLAG_REFERENCE);
        atom_setobj(av, record);
        {
            BoxDefaultsScope defaults(record);
            made = object_new_typed(p->classnamespace, c->c_sym, 1, av);
        }
        dictionary_chuckentry(record, psyms().P);
    } else {
        atom_setobj(av, jpatcher_obj(p));
        atom_setobj(av + 1, record);
        made = object_new_typed(p->classnamespace, c->c_sym, 2, av);
    }
    // Every class: the record may be a parsed file kept for the rest of the
    // load, and the next box made from it must see the file's own values,
    // not this box's arguments.
    restore_replaced(record);
    auto *box = static_cast<t_object *>(made);
    if (box && !is_box_of(p, box)) {
        object_free(box);
        box = nullptr;
    }
    return box;
}

t_object *newbox(t_jpatcher *p, t_dictionary *record, t_symbol *name)
{
    JboxCarriedRecords carried(record);
    // The record's own keys come first: making the box adds the class's
    // defaults after them.
    long own = static_cast<long>(dictionary_getentrycount(record));
    t_kivclass *c = class_findbyname_casefree(p->classnamespace, name);
    t_object *box = c ? box_from_record(p, c, record) : nullptr;
    if (!box) {
        position_to_rect(record);
        box = jpatcher_makejuibogus(jpatcher_obj(p), name, record);
    }
    if (!box)
        return nullptr;
    // A placeholder keeps its record as made from it, before the paste
    // offset moves it: moved, it writes its new place.
    if (jbox_of(box)->bogus)
        jbox_keeprecord(jbox_of(box), record, own, carried);
    jpatcher_offsetobject(jpatcher_obj(p), box);
    return box;
}

// The whole atom list goes to the creation message it names, less the name
// itself: the old-format creation messages read their own arguments, not
// their name.
t_object *newbox_by_message(t_jpatcher *p, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM || ac - 1 > 32767)
        return nullptr;
    auto *box = static_cast<t_object *>(typedmess(jpatcher_obj(p), atom_getsym(av), static_cast<short>(ac - 1), av + 1));
    return is_box_of(p, box) ? box : nullptr;
}

// ---- Removing boxes ---------------------------------------------------------------------------

void remove_box(t_jpatcher *p, t_object *box)
{
    jpatcher_boxnotify(jpatcher_obj(p), box, psyms().free);
    object_free(box);
}

// Every named box once, resolved before any goes: a box named twice, or
// freed by another one's freeing, is not freed again.
void remove_boxes(t_jpatcher *p, long ac, t_atom *av)
{
    struct Named {
        t_object *box;
        t_symbol *id;
    };
    std::vector<Named> boxes;
    try {
        for (long i = 0; i < ac; ++i) {
            t_object *box = jpatcher_resolve_boxatom(p, av + i);
            bool seen = false;
            for (const Named &n : boxes)
                seen = seen || n.box == box;
            if (box && !seen)
                boxes.push_back(Named{box, jbox_of(box)->id});
        }
    } catch (const std::exception &) {
        return;
    }
    for (const Named &n : boxes)
        if (jpatcher_getboxfromid(jpatcher_obj(p), n.id) == n.box)
            remove_box(p, n.box);
}

void remove_later(t_jpatcher *p, t_symbol *, long ac, t_atom *av) { remove_boxes(p, ac, av); }

t_kiv_err jpatcher_remove(t_jpatcher *p, t_symbol *s, long ac, t_atom *av)
{
    if (msg_debug_intraceloop() || ac <= 0 || !av)
        return KIV_ERR_GENERIC;
    // A box freed here while the main thread's views still draw it, or
    // named by a notification queued for them, would be read after it went:
    // the removal runs where the views run.
    if (!systhread_ismainthread()) {
        defer(p, patcher_fn(remove_later), s, static_cast<short>(ac), av);
        return KIV_ERR_NONE;
    }
    remove_boxes(p, ac, av);
    return KIV_ERR_NONE;
}

void deleteobj_message(t_jpatcher *p, t_object *box) { jpatcher_deleteobj(jpatcher_obj(p), box); }

// ---- Replacing boxes --------------------------------------------------------------------------

// The template record of a paste dictionary: its "boxes" array's first
// element's "box".
t_dictionary *template_of(t_dictionary *paste)
{
    // A "boxes" of one box may be held as that one dictionary, not as an
    // array of one.
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(paste, sym("boxes"), &ac, &av) != 0 || ac < 1)
        return nullptr;
    return subdictionary(dictionary_of(av), psyms().box);
}

bool has_area(t_dictionary *d, t_symbol *key, double *w, double *h)
{
    long ac = 0;
    t_atom *av = nullptr;
    *w = *h = 0;
    if (dictionary_getatoms(d, key, &ac, &av) == 0 && ac >= 4) {
        *w = atom_getfloat(av + 2);
        *h = atom_getfloat(av + 3);
    }
    return *w != 0 && *h != 0;
}

void put_rect(t_dictionary *d, t_symbol *key, double x, double y, double w, double h)
{
    t_atom r[4];
    atom_setfloat(r, x);
    atom_setfloat(r + 1, y);
    atom_setfloat(r + 2, w);
    atom_setfloat(r + 3, h);
    dictionary_appendatoms(d, key, 4, r);
}

void put_point(t_dictionary *d, t_symbol *key, double x, double y)
{
    t_atom r[2];
    atom_setfloat(r, x);
    atom_setfloat(r + 1, y);
    dictionary_appendatoms(d, key, 2, r);
}

void copy_text_attr(t_dictionary *tmpl, const char *key, const char *value)
{
    if (value && *value)
        dictionary_appendsym(tmpl, sym(key), sym(value));
}

// Steps 2 to 5: the template takes the old box's identity and place.
void take_place(t_jpatcher *p, t_jbox *old, t_dictionary *tmpl, bool keep)
{
    const PatcherSyms &k = psyms();
    dictionary_appendsym(tmpl, k.id, old->id);
    if (old->varname && old->varname != k.empty)
        dictionary_appendsym(tmpl, k.varname, old->varname);
    if (keep) {
        copy_text_attr(tmpl, "annotation", old->annotation);
        copy_text_attr(tmpl, "hint", old->hint);
        dictionary_appendlong(tmpl, k.background, old->background);
        dictionary_appendlong(tmpl, k.hidden, old->hidden);
        dictionary_appendlong(tmpl, k.ignoreclick, old->ignoreclick);
    }
    double w = 0, h = 0;
    const t_rect &r = old->patching_rect;
    if (has_area(tmpl, k.patching_rect, &w, &h))
        put_rect(tmpl, k.patching_rect, r.x, r.y, w, h);
    else
        put_point(tmpl, k.patching_position, r.x, r.y);
    if (old->presentation) {
        const t_rect &pr = old->presentation_rect;
        double pw = 0, ph = 0;
        if (!has_area(tmpl, k.presentation_rect, &pw, &ph) && (w != 0 && h != 0)) {
            pw = w;
            ph = h;
        }
        if (pw != 0 && ph != 0)
            put_rect(tmpl, k.presentation_rect, pr.x, pr.y, pw, ph);
        else
            put_point(tmpl, k.presentation_position, pr.x, pr.y);
        dictionary_appendlong(tmpl, k.presentation, 1);
    } else {
        dictionary_deleteentry(tmpl, k.presentation);
        dictionary_deleteentry(tmpl, k.presentation_rect);
    }
    dictionary_deleteentry(tmpl, k.orderbefore);
    dictionary_deleteentry(tmpl, k.orderfront);
    long index = linklist_objptr2index(p->boxlist, old);
    auto *front = index >= 0 ? static_cast<t_jbox *>(linklist_getindex(p->boxlist, index + 1)) : nullptr;
    if (front)
        dictionary_appendsym(tmpl, k.orderbefore, front->id);
    else
        dictionary_appendlong(tmpl, k.orderfront, 1);
}

// Step 7: the old box goes and the paste makes the new one, under the old
// id, with the old box's cords.
void swap_in(t_jpatcher *p, t_object *old, t_dictionary *paste)
{
    long count = 0;
    t_atom *records = nullptr;
    jpatcher_baglines(jpatcher_obj(p), old, &count, &records);
    remove_box(p, old);
    t_symbol *lines = sym("lines");
    dictionary_deleteentry(paste, lines);
    t_atomarray *array = atomarray_new(count, records);
    if (array) {
        atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
        if (dictionary_appendatomarray(paste, lines, reinterpret_cast<t_object *>(array)) != 0)
            object_free(array);
    } else {
        for (long i = 0; i < count; ++i)
            object_free(static_cast<t_object *>(atom_getobj(records + i)));
    }
    sysmem_freeptr(records);
    patcher_pastefromdictionary(p, paste);
    dictionary_deleteentry(paste, lines);
}

t_kiv_err jpatcher_replace(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    t_dictionary *paste = ac >= 2 && av ? dictionary_of(av) : nullptr;
    t_dictionary *tmpl = paste ? template_of(paste) : nullptr;
    if (!tmpl)
        return KIV_ERR_GENERIC;
    long first = 1;
    bool keep = false;
    if (atom_gettype(av + 1) == A_LONG || atom_gettype(av + 1) == A_FLOAT) {
        keep = atom_getlong(av + 1) != 0;
        first = 2;
    }
    for (long i = first; i < ac; ++i) {
        t_object *old = jpatcher_resolve_boxatom(p, av + i);
        if (!old)
            continue;
        take_place(p, jbox_of(old), tmpl, keep);
        swap_in(p, old, paste);
    }
    return KIV_ERR_NONE;
}

// ---- A patcher in a box --------------------------------------------------------------------------

// A subpatcher is its own box's, not the new box's: it is left alone. A
// box that holds itself (the inlet box) hears it too.
void imbed_contents(t_jpatcher *p, t_object *box)
{
    t_symbol *imbed = sym("imbed");
    patcher_each<t_jbox>(p->boxlist, [&](t_jbox *b) {
        t_object *o = jbox_getobject(b);
        if (o && !jpatcher_is(o) && zgetfn(o, imbed))
            object_method(o, imbed, box);
    });
}

void jpatcher_imbed(t_jpatcher *p, t_object *box)
{
    if (p->box && !p->editedabstraction) {
        error("%s", str_tr("patcher: already in a box"));
        return;
    }
    p->box = box;
    imbed_contents(p, box);
    jpatcher_patchernotify(jpatcher_obj(p), sym("imbed"));
    object_notify(p, sym("imbed"), box);
    t_jpatcher *parent = box && class_is_ui(object_class(box)) ? jbox_patcher(jbox_of(box)) : nullptr;
    if (!parent)
        return;
    if (!p->noedit)
        p->noedit = parent->noedit;
    if (!p->abstraction)
        p->abstraction = parent->abstraction;
    if (!p->editedabstraction)
        p->editedabstraction = parent->editedabstraction;
    if (p->tabholder && !object_isnogood(p->tabholder))
        object_method(p->tabholder, sym("addtab"), parent);
}

long allowmod_fun(t_object *x, void *)
{
    if (t_jpatcher *q = jpatcher_if(x))
        if (!q->path)
            q->editedabstraction = 1;
    return 0;
}

void jpatcher_allowmod(t_jpatcher *p)
{
    t_jpatcher *q = p;
    // Bounded: a parent chain that loops back must not hang the caller.
    for (long depth = 0; q && !q->path && depth < 4096; ++depth)
        q = jpatcher_if(jpatcher_get_parentpatcher(jpatcher_obj(q)));
    if (!q || !q->path)
        return;
    q->editedabstraction = 1;
    jpatcher_traverse(jpatcher_obj(q), allowmod_fun, nullptr, nullptr);
    if (!q->imported)
        return;
    const char *clue = patcher_clue("jpatcher", "allowmodwarning");
    if (clue && *clue)
        kivcore_object_error_obtrusive(jpatcher_obj(q), "%s", clue);
}

}  // namespace

// ---- Shared with the other editing files ------------------------------------------------------------

t_object *jpatcher_resolve_boxatom(t_jpatcher *p, const t_atom *a)
{
    if (!p || !a)
        return nullptr;
    t_object *box = nullptr;
    if (atom_gettype(a) == A_OBJ) {
        auto *o = static_cast<t_object *>(atom_getobj(a));
        box = o && !object_isnogood(o) ? jpatcher_objectformoniker(jpatcher_obj(p), o) : nullptr;
    } else if (atom_gettype(a) == A_SYM) {
        box = jpatcher_getboxfromid(jpatcher_obj(p), atom_getsym(a));
    }
    return is_box_of(p, box) ? box : nullptr;
}

void jpatcher_adopt_newbox(t_jpatcher *p, t_object *box)
{
    p->lastnewobject = box;
    if (!box)
        return;
    jpatcher_lognewobject(p, box);
    if (p->hidenew)
        object_attr_setlong(box, psyms().hidden, 1);
}

CreationScope::CreationScope(t_jpatcher *p, bool anypath)
{
    t_symbol *P = psyms().P;
    savedpatcher_ = P->s_thing;
    savedpath_ = path_getdefault();
    P->s_thing = jpatcher_obj(p);
    if (p->path)
        path_setdefault(static_cast<short>(p->path), 0);
    else if (anypath && !p->creatingpatcher)
        path_setdefault(path_getapppath(), 0);
}

CreationScope::~CreationScope()
{
    psyms().P->s_thing = savedpatcher_;
    path_setdefault(savedpath_, 0);
}

void jpatcher_class_addediting(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<jpatcher_remove>("remove");
    b.addmethod<deleteobj_message, A_CANT>("deleteobj");
    b.addmethod<jpatcher_replace>("replace");
    b.addmethod<jpatcher_imbed, A_CANT>("imbed");
    b.addmethod<jpatcher_allowmod, A_CANT>("allowmod");
    b.addmethod<jpatcher_newobject>("newobject");
    b.addmethod<jpatcher_newpatchline>("newpatchline");
}

// ---- The exported calls ------------------------------------------------------------------------------

extern "C" t_kiv_err jpatcher_newobject(t_object *x, t_symbol *, long ac, t_atom *av, t_atom *rv) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (rv)
        atom_setobj(rv, nullptr);
    if (!p || ac < 1 || !av)
        return KIV_ERR_GENERIC;
    t_dictionary *record = nullptr;
    if (atom_gettype(av) == A_OBJ) {
        record = dictionary_of(av);
        if (t_dictionary *inner = subdictionary(record, psyms().box))
            record = inner;
        if (!record)
            return KIV_ERR_GENERIC;
    } else if (atom_gettype(av) != A_SYM) {
        return KIV_ERR_GENERIC;
    }
    t_symbol *name = nullptr;
    if (record && (dictionary_getsym(record, psyms().kivclass, &name) != 0 || !name || name == psyms().empty))
        return KIV_ERR_GENERIC;
    t_object *box = nullptr;
    {
        CreationScope scope(p);
        patcher_loadbang_suspend();
        box = record ? newbox(p, record, name) : newbox_by_message(p, ac, av);
        if (rv)
            atom_setobj(rv, box);
        jpatcher_adopt_newbox(p, box);
        patcher_loadbang_resume();
        if (box)
            interface_jpatcher_workspace_recoveredits(reinterpret_cast<struct _jbox *>(box));
    }
    return box || record ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

extern "C" t_kiv_err jpatcher_newpatchline(t_object *x, t_symbol *, long ac, t_atom *av, t_atom *rv) noexcept
{
    if (rv)
        atom_setobj(rv, nullptr);
    t_dictionary *record = ac >= 1 ? subdictionary(dictionary_of(av), psyms().patchline) : nullptr;
    if (!jpatcher_if(x) || !record)
        return KIV_ERR_NONE;
    t_atom args[2];
    atom_setobj(args, x);
    atom_setobj(args + 1, record);
    auto *line = static_cast<t_object *>(object_new_typed(psyms().nobox, psyms().jpatchline, 2, args));
    if (rv)
        atom_setobj(rv, line);
    return KIV_ERR_NONE;
}

extern "C" t_object *jpatcher_makejuibogus(t_object *x, t_symbol *classname, t_dictionary *record) noexcept
{
    if (!jpatcher_if(x))
        return nullptr;
    t_dictionary *d = record ? dictionary_clone(record) : dictionary_new();
    if (!d)
        return nullptr;
    dictionary_readonly(d, 1);
    dictionary_appendobject_flags(d, psyms().P, x, DICTIONARY_FLAG_REFERENCE);
    dictionary_appendsym(d, psyms().realclass, classname ? classname : psyms().empty);
    t_atom a;
    atom_setobj(&a, d);
    auto *box = static_cast<t_object *>(object_new_typed(psyms().box, sym("juibogus"), 1, &a));
    object_free(d);
    if (!box)
        return nullptr;
    jbox_of(box)->bogus = 1;
    object_error(box, str_tr("%s: no such object"), classname ? classname->s_name : "");
    return box;
}

extern "C" void jpatcher_offsetobject(t_object *x, t_object *box) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !is_box_of(p, box))
        return;
    t_pt o = p->newobjectoffset;
    if (o.x == 0 && o.y == 0)
        return;
    t_jbox *b = jbox_of(box);
    t_rect r = b->patching_rect;
    r.x += o.x;
    r.y += o.y;
    jbox_applyrect(b, &r, false);
    t_rect pr = b->presentation_rect;
    if (pr.width != 0 && pr.height != 0) {
        pr.x += o.x;
        pr.y += o.y;
        jbox_applyrect(b, &pr, true);
    }
}

extern "C" void jpatcher_setoffset(t_object *x, double px, double py) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        p->newobjectoffset = t_pt{px, py};
}

extern "C" void jpatcher_getoffset(t_object *x, t_pt *pt) noexcept
{
    if (!pt)
        return;
    t_jpatcher *p = jpatcher_if(x);
    *pt = p ? p->newobjectoffset : t_pt{};
}

extern "C" t_object *jpatcher_boxfromatom(t_object *x, t_atom *a) noexcept { return jpatcher_resolve_boxatom(jpatcher_if(x), a); }

extern "C" void jpatcher_deleteobj(t_object *x, t_object *box) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (p && is_box_of(p, box))
        remove_box(p, box);
}
