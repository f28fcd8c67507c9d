// Patch cords: making one from a record or from atoms, plugging it into
// its outlet and inlet, telling both objects and the views, keeping its
// numbers up to date when its boxes change, and freeing it.
//
// There is no canvas yet: when no class-registration hook has given the
// class "completeconnection", a cord with both ends checks its inlet and
// plugs itself in; the other canvas messages are sent only to a class that
// has them.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/inlet.h"
#include "kiv/jbogus.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/cords/jpatchlineroute.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "patcher/psyms.h"

namespace {

// The cord class (made at start-up on the main thread).
struct CordClassState {
    t_kivclass *klass = nullptr;
    // The class's "appendtodictionary" as made here.
    method append = nullptr;
};

CordClassState s_cordclass;

// Sends the cord a canvas message when a hook gave the class one.
void canvas(t_jpatchline *x, t_symbol *s)
{
    if (zgetfn(jpatchline_obj(x), s))
        object_method(x, s);
}

bool is_number(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

// The box an end names in this patcher: a box object of the patcher, or a
// symbol looked up through the paste's id-remap, as a box id, then as a
// scripting name. A box of another patcher is no end: its cords would
// outlive it.
t_object *end_box(t_jpatcher *p, const t_atom *a)
{
    t_object *patcher = jpatcher_obj(p);
    t_object *box = nullptr;
    if (atom_gettype(a) == A_SYM) {
        t_symbol *name = jpatcher_getnamechange(patcher, atom_getsym(a));
        box = jpatcher_getboxfromid(patcher, name);
        if (!box)
            box = jpatcher_getnamedbox(patcher, name);
    } else if (atom_gettype(a) == A_OBJ) {
        box = static_cast<t_object *>(atom_getobj(a));
    }
    if (!box || object_isnogood(box) || !class_is_ui(object_class(box)) || jbox_of(box)->patcher != patcher)
        return nullptr;
    return box;
}

struct End {
    t_object *box = nullptr;
    long number = 0;
};

// Two atoms (fewer: no end).
End read_end(t_jpatcher *p, long ac, const t_atom *av)
{
    End e;
    if (ac < 2 || !av || !is_number(av + 1))
        return e;
    e.box = end_box(p, av);
    t_atom_long n = atom_getlong(av + 1);
    e.number = static_cast<long>(n);
    return e;
}

t_dictionary *record_argument(long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return nullptr;
    auto *d = static_cast<t_object *>(atom_getobj(av));
    return d && !object_isnogood(d) && object_classname(d) == psyms().dictionary ? reinterpret_cast<t_dictionary *>(d)
                                                                                : nullptr;
}

End record_end(t_jpatcher *p, t_dictionary *d, t_symbol *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != 0)
        return End{};
    return read_end(p, ac, av);
}

// An end of a record as the file gives it ("obj-1 outlet 0"), and what is
// wrong with it when it names no box of the patcher (empty when it does).
void describe_end(t_dictionary *d, const char *key, const End &e, std::string &text, std::string &wrong)
{
    long ac = 0;
    t_atom *av = nullptr;
    const bool source = key[0] == 's';
    if (dictionary_getatoms(d, gensym(key), &ac, &av) != 0 || ac < 2 || !av) {
        text = "nothing";
        wrong = source ? "no source" : "no destination";
        return;
    }
    char id[256];
    long size = sizeof id;
    char *given = id;
    id[0] = 0;
    atom_gettext(1, av, &size, &given, ATOMTEXT_NOESCAPE);
    text = std::string(id) + (source ? " outlet " : " inlet ") + std::to_string(atom_getlong(av + 1));
    wrong = e.box ? "" : std::string("no box ") + id;
}

// A record whose ends do not both name boxes of the patcher would make a
// cord hanging from one box, which a save writes back without its other
// end: it is refused, saying which cord, from which file, and why.
bool record_ends_found(t_dictionary *d, const End &src, const End &dst)
{
    if (src.box && dst.box)
        return true;
    std::string from, to, wrongfrom, wrongto;
    describe_end(d, "source", src, from, wrongfrom);
    describe_end(d, "destination", dst, to, wrongto);
    std::string wrong = wrongfrom.empty() ? wrongto : wrongto.empty() ? wrongfrom : wrongfrom + ", " + wrongto;
    t_symbol *file = loader_currentfile();
    error("%s%spatchcord from %s to %s: %s: deleting patchcord", file ? file->s_name : "", file ? ": " : "",
          from.c_str(), to.c_str(), wrong.c_str());
    return false;
}

bool quop(t_jpatcher *p) { return p->classnamespace == KIV_SYM("quop"); }

// Whether the box has, or as a placeholder may grow, number n.
bool within(t_object *box, long n, bool outlet)
{
    t_jbox *b = jbox_of(box);
    if (b->bogus)
        return n < JBOGUS_MAXIO;
    return n < (outlet ? jbox_numoutlets(b) : jbox_numinlets(b));
}

void post_out_of_range(t_object *box, bool outlet)
{
    const char *text = outlet ? "patchcord outlet out of range: deleting patchcord"
                              : "patchcord inlet out of range: deleting patchcord";
    object_error(box, "%s", str_tr(text));
}

// The canvas completes a cord; without it the cord checks its inlet and
// plugs itself in. Non-zero: the cord cannot be made.
long complete(t_jpatchline *x)
{
    t_symbol *msg = KIV_SYM("completeconnection");
    if (zgetfn(jpatchline_obj(x), msg))
        return reinterpret_cast<t_ptr_int>(
            object_method(x, msg, x->box2, reinterpret_cast<void *>(static_cast<t_ptr_int>(x->inletnum))));
    if (!within(x->box2, x->inletnum, false)) {
        post_out_of_range(x->box2, false);
        return -1;
    }
    return jpatchline_plugin(x);
}

void set_from_record(t_jpatchline *x, t_dictionary *d)
{
    // Each key with the attribute it sets, looked up once: every cord read asks.
    static const std::pair<t_symbol *, t_symbol *> keys[] = {{gensym("hidden"), gensym("hidden")},
                                                            {gensym("color"), gensym("patchlinecolor")},
                                                            {gensym("midpoints"), gensym("midpoints")},
                                                            {gensym("disabled"), gensym("disabled")}};
    // Most records hold the two ends alone: the record's keys, taken once,
    // spare asking it for each of these (keys that could not be taken are
    // not known to be absent, and each is asked for).
    DictionaryKeys held(d);
    auto holds = [&held](t_symbol *key) {
        if (held.size() == 0)
            return true;
        for (t_symbol *k : held)
            if (k == key)
                return true;
        return false;
    };
    for (const auto &[key, attr] : keys) {
        long ac = 0;
        t_atom *av = nullptr;
        if (!holds(key) || dictionary_getatoms(d, key, &ac, &av) != 0 || ac <= 0)
            continue;
        object_attr_setvalueof(x, attr, ac, av);
    }
}

void add_recorded_watchpoint(t_jpatchline *x, t_dictionary *d)
{
    t_atom_long id = 0, flags = 0;
    if (!dictionary_hasentry(d, KIV_SYM("watchpoint_id")) || !dictionary_hasentry(d, KIV_SYM("watchpoint_flags")))
        return;
    dictionary_getlong(d, gensym("watchpoint_id"), &id);
    dictionary_getlong(d, gensym("watchpoint_flags"), &flags);
    t_symbol *msg = gensym("addwiretap");
    if (zgetfn(jpatchline_obj(x), msg))
        object_method(x, msg, reinterpret_cast<void *>(static_cast<t_ptr_int>(id)),
                      reinterpret_cast<void *>(static_cast<t_ptr_int>(flags)));
}

// Fills a new cord (step by step as a record or atoms give it).
void fill(t_jpatchline *x, t_jpatcher *p, const End &src, const End &dst)
{
    x->patcher = jpatcher_obj(p);
    x->box1 = src.box;
    x->outletnum = src.number;
    x->box2 = dst.box;
    x->inletnum = dst.number;
    x->outlet = src.box ? static_cast<t_object *>(jbox_getoutlet(jbox_of(src.box), src.number)) : nullptr;
    x->inlet = dst.box ? static_cast<t_object *>(jbox_getinlet(jbox_of(dst.box), dst.number)) : nullptr;
    x->straightthresh = 6;
    x->patchlinecolor = jpatcher_cordcolor(p);
    x->order = -1;
    // No midpoints block until the cord has midpoints: most never do.
    x->points = nullptr;
    if (x->outlet && quop(p))
        outlet_enable(x->outlet, 0);
}

void *make(t_jpatcher *p, t_dictionary *record, const End &src, const End &dst)
{
    if (src.box && !within(src.box, src.number, true))
        post_out_of_range(src.box, true);
    if ((src.box && src.number < 0) || (!src.box && !dst.box) || (dst.box && dst.number < 0))
        return nullptr;
    t_kivclass *c = jpatchline_class();
    auto *x = c ? static_cast<t_jpatchline *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    fill(x, p, src, dst);
    if (src.box && dst.box && complete(x) != 0) {
        object_free(x);
        return nullptr;
    }
    if (record)
        set_from_record(x, record);
    canvas(x, KIV_SYM("initpaintmethod"));
    if (!jpatcher_addline(p, jpatchline_obj(x))) {
        // A cord in no list of its patcher would outlive it, its connection
        // with it: out of memory, it goes at once.
        error("jpatchline_new: out of memory, a cord is left out");
        object_free(x);
        return nullptr;
    }
    x->linked = 1;
    jpatchline_tellviews(x, psyms().newobject);
    if (record)
        add_recorded_watchpoint(x, record);
    return x;
}

void jpatchline_free(t_jpatchline *x)
{
    canvas(x, KIV_SYM("cancelanimations"));
    canvas(x, KIV_SYM("eventprobe_stop"));
    if (x->connected && x->box1 && x->box2) {
        canvas(x, KIV_SYM("endprobe"));
        jpatchline_unplug(x);
    }
    if (x->linked) {
        jpatchline_tellviews(x, psyms().free);
        jpatcher_unlinkline(x->patcher, jpatchline_obj(x));
    }
    sysmem_freeptr(x->points);
    x->points = nullptr;
    jpatchline_releasedrawing(x, true);
    patcher_release(x->wiretap);
}

// Calls the object's "patchlineupdate" when it has one.
void tell_object(t_object *o, t_jpatchline *x, long kind)
{
    t_symbol *msg = KIV_SYM("patchlineupdate");
    if (!o || object_isnogood(o) || !zgetfn(o, msg))
        return;
    object_method(o, msg, x, reinterpret_cast<void *>(static_cast<t_ptr_int>(kind)), jbox_get_object(x->box1),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(x->outletnum)), jbox_get_object(x->box2),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(x->inletnum)));
}

}  // namespace

// ---- Shared with the other cord files ---------------------------------------------------

bool jpatchline_is(t_object *x)
{
    return x && !object_isnogood(x) && s_cordclass.klass && object_class(x) == s_cordclass.klass;
}

t_kivclass *jpatchline_class()
{
    patcher_classes_ensure();
    return s_cordclass.klass;
}

method jpatchline_own_append() { return s_cordclass.append; }

void jpatchline_tellviews(t_jpatchline *x, t_symbol *what)
{
    // Every change of a cord is told: the kept spans of its patcher follow
    // it, or forget themselves for a cord coming or going.
    if (what == psyms().free || what == psyms().newobject)
        boxspan_forget();
    else
        boxspan_cord_changed(jpatcher_if(x->patcher), jpatchline_obj(x));
    jpatcher_linenotify(x->patcher, jpatchline_obj(x), what);
}

bool jpatchline_ends(t_object *line, t_object **box1, long *outlet, t_object **box2, long *inlet)
{
    if (!jpatchline_is(line))
        return false;
    t_jpatchline *x = jpatchline_of(line);
    *box1 = x->box1;
    *outlet = x->outletnum;
    *box2 = x->box2;
    *inlet = x->inletnum;
    return true;
}

void jpatchline_update(t_object *line)
{
    if (!jpatchline_is(line))
        return;
    t_jpatchline *x = jpatchline_of(line);
    jpatchline_updateinletnum(x, 0);
    jpatchline_updateoutletnum(x, 0);
    if (x->connected && x->outlet && x->box1) {
        jbox_sort_outlet(jbox_of(x->box1), x->outlet);
        jpatchline_patchlineupdate(x, 2);
    }
    jpatchline_dostraighten(x, 0);
    jpatchline_notifychanged(x);
}

void jpatchline_initclass()
{
    if (s_cordclass.klass)
        return;
    auto b = classbuild<t_jpatchline>::make<jpatchline_new, jpatchline_free>("jpatchline");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    jpatchline_class_addattributes(c);
    b.addmethod<jpatchline_insertsegment>("insertsegment");
    b.addmethod<jpatchline_removesegment>("removesegment");
    b.addmethod<jpatchline_setmidpoint>("setmidpoint");
    b.addmethod<jpatchline_offsetmidpoints>("offsetmidpoints");
    b.addmethod<jpatchline_lineup>("lineup");
    b.addmethod<jpatchline_appendtodictionary, A_CANT>("appendtodictionary");
    if (t_messlist *m = class_mess(c, gensym("appendtodictionary")))
        s_cordclass.append = m->m_fun;
    b.addmethod<jpatchline_notify, A_CANT>("notify");
    b.addmethod<jpatchline_defaultattr, A_CANT>("defaultattr");
    b.addmethod<jpatchline_setdefaultattr, A_CANT>("setdefaultattr");
    b.addmethod<jpatchline_plugin, A_CANT>("plugin");
    b.addmethod<jpatchline_unplug, A_CANT>("unplug");
    jpatchline_class_addmessages(c);
    jpatchline_class_addwiretap(c);
    // Routing around boxes.
    jpatchline_class_addroute(c);
    patcher_run_class_registration(c, "jpatchline");
    if (b.registerclass("nobox") == 0)
        s_cordclass.klass = c;
}

// ---- Making ----------------------------------------------------------------------------------

extern "C" void *jpatchline_new(t_symbol *, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *patcher = ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    t_jpatcher *p = jpatcher_if(patcher);
    if (!p) {
        error("jpatchline_new: missing patcher");
        return nullptr;
    }
    if (t_dictionary *d = record_argument(ac - 1, av + 1)) {
        End src = record_end(p, d, KIV_SYM("source"));
        End dst = record_end(p, d, KIV_SYM("destination"));
        return record_ends_found(d, src, dst) ? make(p, d, src, dst) : nullptr;
    }
    End src = read_end(p, ac - 1, av + 1);
    End dst = ac > 3 ? read_end(p, ac - 3, av + 3) : End{};
    return make(p, nullptr, src, dst);
}

// ---- Connecting ------------------------------------------------------------------------------

extern "C" t_kiv_err jpatchline_plugin(t_jpatchline *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x || !x->box1 || !x->box2)
        return KIV_ERR_GENERIC;
    // A second plug-in would clear the fields of a live connection, which
    // then could never be removed.
    if (x->connected)
        return KIV_ERR_NONE;
    x->outlet = x->inlet = nullptr;
    t_jbox *b1 = jbox_of(x->box1), *b2 = jbox_of(x->box2);
    void *outlet = jbox_getoutlet(b1, x->outletnum);
    if (!outlet && b1->bogus)
        outlet = jbogus_makeoutlet(b1, x->outletnum);
    void *inlet = outlet ? jbox_getinlet(b2, x->inletnum) : nullptr;
    if (outlet && !inlet && b2->bogus)
        inlet = jbogus_makeinlet(b2, x->inletnum);
    if (!outlet || !inlet)
        return KIV_ERR_GENERIC;
    if (!x->disabled && outlet_add(outlet, inlet) != 0) {
        char text[SPRINTF_TR_MAX];
        sprintf_tr(text, "error connecting outlet %d to %s inlet %d", static_cast<int>(x->outletnum + 1),
                   object_classname(jbox_getobject(b2))->s_name, static_cast<int>(x->inletnum + 1));
        object_error(jbox_getobject(b1), "%s", text);
        return KIV_ERR_GENERIC;
    }
    x->connected = 1;
    x->outlet = static_cast<t_object *>(outlet);
    x->inlet = static_cast<t_object *>(inlet);
    canvas(x, KIV_SYM("initpaintmethod"));
    if (t_jpatcher *p = jpatcher_if(x->patcher); p && quop(p))
        outlet_enable(outlet, 0);
    jbox_sort_outlet(b1, outlet);
    jpatchline_straightenends(x);
    jpatchline_notifychanged(x);
    jpatchline_patchlineupdate(x, 1);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchline_unplug(t_jpatchline *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return KIV_ERR_NONE;
    if (x->outlet && x->inlet) {
        x->connected = 0;
        jpatchline_patchlineupdate(x, 0);
        if (!x->disabled)
            outlet_rm(x->outlet, x->inlet);
        x->outlet = x->inlet = nullptr;
    }
    jpatchline_notifychanged(x);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchline_patchlineupdate(t_jpatchline *x, long kind) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x || !x->box1 || !x->box2)
        return KIV_ERR_GENERIC;
    if (kind == 2) {
        long order = x->outlet && x->inlet ? outlet_getorder(x->outlet, x->inlet) : -1;
        if (order == x->order)
            return KIV_ERR_NONE;
        x->order = order;
    }
    tell_object(jbox_get_object(x->box1), x, kind);
    tell_object(jbox_get_object(x->box2), x, kind);
    if (kind == 1) {
        jpatchline_tellviews(x, KIV_SYM("lineconnected"));
        if (x->pendingwatch[0] || x->pendingwatch[1]) {
            t_symbol *msg = KIV_SYM("addwiretap");
            if (zgetfn(jpatchline_obj(x), msg))
                object_method(x, msg, reinterpret_cast<void *>(static_cast<t_ptr_int>(x->pendingwatch[0])),
                              reinterpret_cast<void *>(static_cast<t_ptr_int>(x->pendingwatch[1])));
            x->pendingwatch[0] = x->pendingwatch[1] = 0;
        }
    } else if (kind == 0) {
        jpatchline_tellviews(x, KIV_SYM("linedisconnected"));
    }
    if ((kind == 0 || kind == 1) && x->outlet)
        outlet_notify(x->outlet);
    return KIV_ERR_NONE;
}

extern "C" void jpatchline_updateinletnum(t_jpatchline *x, long redraw) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x || !x->box2 || !x->inlet)
        return;
    t_jbox *b = jbox_of(x->box2);
    long n = jbox_numinlets(b);
    bool found = false;
    for (long i = 0; i < n && !found; ++i)
        if (jbox_getinlet(b, i) == x->inlet) {
            x->inletnum = i;
            found = true;
        }
    if (!found)
        error("jpatchline_updateinletnum: inlet not found");
    if (redraw)
        jpatchline_notifychanged(x);
}

extern "C" void jpatchline_updateoutletnum(t_jpatchline *x, long redraw) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x || !x->box1 || !x->outlet)
        return;
    long n = jbox_getoutletindex(jbox_of(x->box1), x->outlet);
    if (n > 0)
        x->outletnum = n - 1;
    else
        error("jpatchline_updateoutletnum: outlet not found");
    if (redraw)
        jpatchline_notifychanged(x);
}

extern "C" t_kiv_err jpatchline_notify(t_jpatchline *x, t_symbol *, t_symbol *msg, void *sender, void *data) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x || msg != psyms().attr_modified || !data || (sender != x && (!x->wiretap || sender != x->wiretap)))
        return KIV_ERR_NONE;
    if (attr_getname(static_cast<t_object *>(data)) == gensym("lastmessage"))
        jpatchline_tellviews(x, gensym("watchpoint_gotmessage"));
    return KIV_ERR_NONE;
}

// ---- The message type of an outlet -------------------------------------------------------------

namespace {

// Nesting of pass-through inlets followed at most (a loop of them must not
// hang the caller).
constexpr int kMaxForwarding = 64;

t_symbol *outlet_type(t_outlet *o, t_object **owner, long *ordinal, int depth)
{
    if (!o || object_isnogood(o) || depth > kMaxForwarding)
        return nullptr;
    if (o->o_type) {
        if (owner)
            *owner = o->o_owner;
        if (ordinal)
            *ordinal = outlet_ordinal(o);
        return o->o_type;
    }
    auto *in = reinterpret_cast<t_inlet *>(o->o_chainedinlet);
    if (!in || object_isnogood(in))
        return nullptr;
    for (t_dll *c = in->i_connections; c; c = c->next)
        if (t_symbol *type = outlet_type(static_cast<t_outlet *>(c->data2), owner, ordinal, depth + 1))
            return type;
    return nullptr;
}

}  // namespace

extern "C" t_symbol *outlet_gets2(void *outlet, t_object **owner, long *ordinal) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return outlet_type(static_cast<t_outlet *>(outlet), owner, ordinal, 0);
}
