// Editing a patcher by messages: the "script" message with its table of
// sub-commands, boxes made from box text or attribute text, and sending
// atoms as a message. Boxes are named by their scripting names in the
// patcher that received "script" (no nesting); name paths are resolved in
// jpatcherpath.cpp.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/classfactory.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherscript.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// Attribute text of a new box is read from at most this many characters;
// the text of a box stops two short of it so the closing quote and the end
// still fit.
constexpr size_t kAttrTextMax = 4096;
constexpr size_t kQuotedMax = kAttrTextMax - 2;
// At most this many arguments go with "sendpatchline".
constexpr long kPatchlineArgsMax = 251;

struct ScriptSyms {
    t_symbol *hidden = gensym("hidden");
    t_symbol *remove = gensym("remove");
    t_symbol *duplicate = gensym("duplicate");
    t_symbol *begintransaction = gensym("begintransaction");
    t_symbol *canceltransaction = gensym("canceltransaction");
    t_symbol *dummy = gensym("dummy");
    t_symbol *list = gensym("list");
    t_symbol *intsym = gensym("int");
    t_symbol *floatsym = gensym("float");
};

const ScriptSyms &ssyms()
{
    static const ScriptSyms made;
    return made;
}

// True when there are at least as many atoms as types and the first ones
// have exactly those types.
bool script_validate_args(long ac, const t_atom *av, std::initializer_list<long> types)
{
    if (ac < static_cast<long>(types.size()) || (types.size() && !av))
        return false;
    long i = 0;
    for (long t : types)
        if (atom_gettype(av + i++) != t)
            return false;
    return true;
}

t_object *named(t_jpatcher *p, const t_atom *a) { return jpatcher_getnamedbox(jpatcher_obj(p), atom_getsym(a)); }

// The box takes the name; another box holding it gives it up first.
void script_name_box(t_jpatcher *p, t_object *box, t_symbol *name)
{
    if (!box || !name)
        return;
    t_object *holder = jpatcher_getnamedbox(jpatcher_obj(p), name);
    if (holder && holder != box)
        jbox_set_varname(holder, psyms().empty);
    jbox_set_varname(box, name);
}

// Text with every double quote preceded by a backslash, stopping when out
// reaches the limit.
void append_escaped(std::string &out, const char *text, size_t limit)
{
    for (const char *c = text; *c && out.size() < limit; ++c) {
        if (*c == '"') {
            if (out.size() + 2 > limit)
                break;
            out += '\\';
        }
        out += *c;
    }
}

std::string atoms_as_text(long ac, t_atom *av)
{
    char *text = nullptr;
    long size = 0;
    if (ac <= 0 || atom_gettext(ac, av, &size, &text, 0) != 0 || !text)
        return std::string();
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

// Sends {"box": record} to the patcher's "newobject"; the box, or null.
t_object *newobject_fromrecord(t_object *x, t_dictionary *record)
{
    if (!record)
        return nullptr;
    t_dictionary *wrap = dictionary_new();
    if (!wrap) {
        object_free(record);
        return nullptr;
    }
    dictionary_appenddictionary(wrap, psyms().box, reinterpret_cast<t_object *>(record));
    t_atom a, rv;
    atom_setobj(&a, wrap);
    atom_setobj(&rv, nullptr);
    t_object *box = nullptr;
    if (object_method_typed(x, psyms().newobject, 1, &a, &rv) == KIV_ERR_NONE)
        box = static_cast<t_object *>(atom_getobj(&rv));
    object_free(wrap);
    return box;
}

// ---- Sub-commands ------------------------------------------------------------------------------
//
// Each gets the atoms after the sub-command word and whether "hidden" came
// before it.

struct Script {
    t_jpatcher *p;
    long ac;
    t_atom *av;
    bool hidden;
};

void script_new(const Script &s)
{
    t_jpatcher *p = s.p;
    t_atom_long savedhide = p->hidenew;
    t_object *made = nullptr;
    {
        CreationScope scope(p);
        if (s.hidden)
            p->hidenew = 1;
        p->lastnewobject = nullptr;
        g_kiv_newest = nullptr;
        made = static_cast<t_object *>(
            typedmess(jpatcher_obj(p), atom_getsym(s.av + 1), static_cast<short>(s.ac - 2), s.av + 2));
        if (!made)
            made = p->lastnewobject;
    }
    p->hidenew = savedhide;
    if (!made)
        return;
    t_symbol *name = atom_getsym(s.av);
    if (object_isnogood(made)) {
        object_error(jpatcher_obj(p), "instantiating object via scripting: name=%s", name->s_name);
        return;
    }
    script_name_box(p, reinterpret_cast<t_object *>(jbox_of_object(made)), name);
}

void script_newobject(const Script &s)
{
    std::string text = atoms_as_text(s.ac, s.av);
    if (!text.empty())
        newobject_fromboxtext(jpatcher_obj(s.p), text.c_str());
}

// "newdefault": name [x y] class ...; at says where the class begins.
void script_newdefault(const Script &s, bool position)
{
    std::string text = "@kivclass newobj @varname ";
    text += atom_getsym(s.av)->s_name;
    text += s.hidden ? " @hidden 1" : " @hidden 0";
    long rest = 1;
    if (position) {
        char pos[96];
        std::snprintf(pos, sizeof pos, " @patching_position %f %f", atom_getfloat(s.av + 1), atom_getfloat(s.av + 2));
        text += pos;
        rest = 3;
    }
    if (rest < s.ac) {
        text += " @text \"";
        append_escaped(text, atoms_as_text(s.ac - rest, s.av + rest).c_str(), kQuotedMax);
        text += '"';
    }
    newobject_sprintf(jpatcher_obj(s.p), "%s", text.c_str());
}

bool same_atoms(long ac, const t_atom *a, long bc, const t_atom *b)
{
    if (ac != bc)
        return false;
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(a + i) != atom_gettype(b + i))
            return false;
        switch (atom_gettype(a + i)) {
        case A_LONG:
            if (atom_getlong(a + i) != atom_getlong(b + i))
                return false;
            break;
        case A_FLOAT:
            if (atom_getfloat(a + i) != atom_getfloat(b + i))
                return false;
            break;
        case A_SYM:
            if (atom_getsym(a + i) != atom_getsym(b + i))
                return false;
            break;
        default:
            if (atom_getobj(a + i) != atom_getobj(b + i))
                return false;
        }
    }
    return true;
}

t_symbol *box_classname(t_object *box)
{
    t_object *o = jbox_get_object(box);
    return o ? object_classname(o) : nullptr;
}

void script_class(const Script &s)
{
    t_symbol *cls = atom_getsym(s.av + 1);
    t_object *found = nullptr;
    patcher_find<t_object>(s.p->boxlist, [&](t_object *box) {
        t_atombuf *ab = jbox_of(box)->boxatoms;
        if (box_classname(box) == cls && ab &&
            same_atoms(static_cast<long>(ab->a_argc), ab->a_argv, s.ac - 1, s.av + 1))
            found = box;
        return found != nullptr;
    });
    script_name_box(s.p, found, atom_getsym(s.av));
}

void script_nth(const Script &s)
{
    t_symbol *cls = atom_getsym(s.av + 1);
    t_atom_long n = atom_getlong(s.av + 2);
    t_object *found = nullptr;
    patcher_find<t_object>(s.p->boxlist, [&](t_object *box) {
        if (box_classname(box) == cls && --n == 0)
            found = box;
        return found != nullptr;
    });
    script_name_box(s.p, found, atom_getsym(s.av));
}

struct Ends {
    t_object *src;
    long outlet;
    t_object *dst;
    long inlet;
};

bool connect_ends(const Script &s, Ends *e)
{
    e->src = named(s.p, s.av);
    e->dst = named(s.p, s.av + 2);
    e->outlet = static_cast<long>(atom_getlong(s.av + 1));
    e->inlet = static_cast<long>(atom_getlong(s.av + 3));
    return e->src && e->dst;
}

// The patcher's "connect" with the boxes and the fifth atom when given.
t_kiv_err connect_boxes(const Script &s, const Ends &e, const t_atom *fifth)
{
    t_atom av[5];
    atom_setobj(av, e.src);
    atom_setlong(av + 1, e.outlet);
    atom_setobj(av + 2, e.dst);
    atom_setlong(av + 3, e.inlet);
    long ac = 4;
    if (fifth)
        av[ac++] = *fifth;
    return jpatcher_connect(jpatcher_obj(s.p), gensym("connect"), ac, av);
}

bool can_connect(const Ends &e)
{
    return e.outlet >= 0 && e.inlet >= 0 &&
           jbox_outletcanconnecttoinlet(jbox_of(e.dst), jbox_of(e.src), e.outlet, e.inlet);
}

void script_connect(const Script &s)
{
    Ends e{};
    if (!connect_ends(s, &e))
        return;
    t_atom hide;
    atom_setlong(&hide, -1);
    bool made = can_connect(e) && connect_boxes(s, e, s.hidden ? &hide : nullptr) == KIV_ERR_NONE;
    if (made) {
        if (!jbox_getoutlet(jbox_of(e.src), e.outlet))
            object_error(jpatcher_obj(s.p), "script connect: NULL outlet returned");
        return;
    }
    if (!jpatcher_getpatchline(jpatcher_obj(s.p), e.src, e.outlet, e.dst, e.inlet))
        post("script connect: can't make connection (%s %ld -> %s %ld)", atom_getsym(s.av)->s_name, e.outlet,
             atom_getsym(s.av + 2)->s_name, e.inlet);
}

void script_connectcolor(const Script &s)
{
    Ends e{};
    if (connect_ends(s, &e) && can_connect(e))
        connect_boxes(s, e, s.av + 4);
}

t_object *script_line(const Script &s)
{
    Ends e{};
    if (!connect_ends(s, &e))
        return nullptr;
    return jpatcher_getpatchline(jpatcher_obj(s.p), e.src, e.outlet, e.dst, e.inlet);
}

void script_disconnect(const Script &s)
{
    t_object *line = msg_debug_intraceloop() ? nullptr : script_line(s);
    if (!line) {
        object_error(jpatcher_obj(s.p), "script disconnect: connection not found");
        return;
    }
    object_free(line);
}

void script_sendpatchline(const Script &s)
{
    if (msg_debug_intraceloop())
        return;
    if (t_object *line = script_line(s)) {
        long args = s.ac - 5 < kPatchlineArgsMax ? s.ac - 5 : kPatchlineArgsMax;
        typedmess(line, atom_getsym(s.av + 4), static_cast<short>(args), s.av + 5);
    }
}

// The whole removal goes through the patcher's "remove", which runs on the
// main thread (queued from any other): the views read the box while they
// hear of its end, and the name table must not keep the box meanwhile.
void script_delete(const Script &s)
{
    t_object *box = named(s.p, s.av);
    if (!box)
        return;
    t_atom id;
    atom_setsym(&id, jbox_of(box)->id);
    object_method_typed(jpatcher_obj(s.p), ssyms().remove, 1, &id, nullptr);
}

void script_send(const Script &s, bool tobox)
{
    t_object *box = named(s.p, s.av);
    if (!box)
        return;
    t_object *target = tobox ? nullptr : jbox_get_object(box);
    jpatcher_sendmessage(target ? target : box, s.ac - 1, s.av + 1);
}

void script_move(const Script &s)
{
    if (t_object *box = named(s.p, s.av)) {
        t_pt pt{static_cast<double>(atom_getlong(s.av + 1)), static_cast<double>(atom_getlong(s.av + 2))};
        jbox_set_patching_position(box, &pt);
    }
}

void script_offset(const Script &s)
{
    if (t_object *box = named(s.p, s.av)) {
        t_rect r{};
        jbox_get_patching_rect(box, &r);
        t_pt pt{r.x + static_cast<double>(atom_getlong(s.av + 1)), r.y + static_cast<double>(atom_getlong(s.av + 2))};
        jbox_set_patching_position(box, &pt);
    }
}

void script_flag(const Script &s, t_kiv_err (*set)(t_object *, char), char value)
{
    if (t_object *box = named(s.p, s.av))
        set(box, value);
}

void script_order(const Script &s, t_kiv_err (*move)(t_jbox *))
{
    if (t_object *box = named(s.p, s.av))
        move(jbox_of(box));
}

void script_size(const Script &s)
{
    if (t_object *box = named(s.p, s.av)) {
        t_size size{static_cast<double>(atom_getlong(s.av + 1)), static_cast<double>(atom_getlong(s.av + 2))};
        jbox_set_patching_size(box, &size);
    }
}

void script_offsetfrom(const Script &s)
{
    t_object *box = named(s.p, s.av);
    t_object *ref = named(s.p, s.av + 1);
    if (!box || !ref)
        return;
    t_rect r{};
    jbox_get_patching_rect(ref, &r);
    t_pt pt{r.x, r.y};
    if (atom_getlong(s.av + 2)) {
        pt.x += r.width;
        pt.y += r.height;
    }
    pt.x += static_cast<double>(atom_getlong(s.av + 3));
    pt.y += static_cast<double>(atom_getlong(s.av + 4));
    jbox_set_patching_position(box, &pt);
}

// Appends {"box": record} to the paste list, which takes the record; false
// (the record freed) when it cannot.
bool append_record(t_atomarray *list, t_dictionary *record)
{
    t_dictionary *wrap = dictionary_new();
    if (!wrap) {
        object_free(record);
        return false;
    }
    dictionary_appenddictionary(wrap, psyms().box, reinterpret_cast<t_object *>(record));
    t_atom a;
    atom_setobj(&a, wrap);
    atomarray_appendatom(list, &a);
    return true;
}

// A paste dictionary {"boxes": [{"box": record}, ...]} with an empty list
// for the caller to fill; null when it cannot be made.
t_dictionary *paste_new(t_atomarray **list)
{
    t_dictionary *paste = dictionary_new();
    *list = atomarray_new(0, nullptr);
    if (!paste || !*list) {
        patcher_release(paste);
        patcher_release(*list);
        *list = nullptr;
        return nullptr;
    }
    atomarray_flags(*list, ATOMARRAY_FLAG_FREECHILDREN);
    dictionary_appendatomarray(paste, gensym("boxes"), reinterpret_cast<t_object *>(*list));
    return paste;
}

// The boxes the new-object log holds, written as a paste dictionary; null
// when nothing could be written.
t_dictionary *logged_boxes(long count, t_atom *boxes)
{
    t_atomarray *list = nullptr;
    t_dictionary *paste = paste_new(&list);
    if (!paste)
        return nullptr;
    for (long i = 0; i < count; ++i) {
        auto *box = static_cast<t_object *>(atom_getobj(boxes + i));
        if (t_dictionary *record = dictionary_new()) {
            jbox_appendtodictionary(jbox_of(box), record);
            append_record(list, record);
        }
    }
    return paste;
}

void replace_with(t_jpatcher *p, t_dictionary *paste, t_object *old)
{
    t_atom av[2];
    atom_setobj(av, paste);
    atom_setobj(av + 1, old);
    object_method_typed(jpatcher_obj(p), gensym("replace"), 2, av, nullptr);
}

// The single box record an old-format creation message prepares, taken
// from the prepared atoms (which are freed); null when the message is
// refused or prepares anything else.
t_dictionary *prepared_record(t_jpatcher *p, t_symbol *msg, long ac, t_atom *av)
{
    t_symbol *cls = msg;
    long n = 0;
    t_atom *args = nullptr;
    if (jpatcher_newinstance_prepareargs(jpatcher_obj(p), &cls, ac, av, &n, &args) != KIV_ERR_NONE)
        return nullptr;
    auto *record = n >= 1 && atomisdictionary(args) ? static_cast<t_dictionary *>(atom_getobj(args)) : nullptr;
    if (record && n != 1) {
        object_free(record);
        record = nullptr;
    }
    sysmem_freeptr(args);
    return record;
}

// An old-format creation message that prepares a box record replaces the
// named box by that record alone: no model box is made. False when the
// message is not one of those or prepares no single record.
bool replace_by_record(t_jpatcher *p, t_object *old, t_symbol *name, t_symbol *msg, long ac, t_atom *av)
{
    if (!jpatcher_is_creation_message(msg))
        return false;
    t_dictionary *record = nullptr;
    {
        CreationScope scope(p, false);
        record = prepared_record(p, msg, ac, av);
    }
    if (!record)
        return false;
    // The patcher was lent to the record for preparing; the pasted box
    // finds its patcher itself.
    dictionary_chuckentry(record, psyms().P);
    dictionary_appendsym(record, psyms().kivclass, psyms().newobj);
    dictionary_appendsym(record, psyms().varname, name);
    jbox_set_varname(old, psyms().empty);
    // An old-format "newobj" record adopts the newest object as its own:
    // here nothing was made for it, and an older one belongs elsewhere.
    g_kiv_newest = nullptr;
    t_atomarray *list = nullptr;
    t_dictionary *paste = paste_new(&list);
    if (!paste) {
        object_free(record);
        return true;
    }
    if (append_record(list, record))
        replace_with(p, paste, old);
    object_free(paste);
    return true;
}

// Any other creation message makes a box that is only the model of the one
// put in: its record replaces the named box and the model goes.
void replace_by_model(t_jpatcher *p, t_object *old, t_symbol *name, t_symbol *msg, long ac, t_atom *av)
{
    bool logging = p->newobjectslog != nullptr;
    if (!logging)
        jpatcher_beginlognewobjects(jpatcher_obj(p));
    {
        CreationScope scope(p);
        g_kiv_newest = nullptr;
        typedmess(jpatcher_obj(p), msg, static_cast<short>(ac), av);
    }
    long count = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getnewobjects(jpatcher_obj(p), &count, &boxes) == KIV_ERR_NONE && count > 0) {
        auto *first = static_cast<t_object *>(atom_getobj(boxes));
        jbox_set_varname(old, psyms().empty);
        jbox_set_varname(first, name);
        t_dictionary *paste = logged_boxes(count, boxes);
        for (long i = 0; i < count; ++i)
            jpatcher_unlognewobject(p, static_cast<t_object *>(atom_getobj(boxes + i)));
        object_free(first);
        if (paste) {
            replace_with(p, paste, old);
            object_free(paste);
        }
    }
    sysmem_freeptr(boxes);
    jpatcher_endlognewobjects(jpatcher_obj(p));
    if (logging)
        jpatcher_beginlognewobjects(jpatcher_obj(p));
}

// The named box gives its place (cords, position, id) to the box the
// creation message describes, and the new box takes its name.
void script_replace(const Script &s)
{
    t_object *old = named(s.p, s.av);
    if (!old)
        return;
    t_symbol *name = atom_getsym(s.av);
    t_symbol *msg = atom_getsym(s.av + 1);
    if (!replace_by_record(s.p, old, name, msg, s.ac - 2, s.av + 2))
        replace_by_model(s.p, old, name, msg, s.ac - 2, s.av + 2);
}

// "duplicate" is the controller's: without one that answers it nothing is
// made.
void script_duplicate(const Script &s)
{
    t_object *controller = s.p->controller;
    if (!controller || !zgetfn(controller, ssyms().duplicate))
        return;
    long n = 0;
    t_atom *found = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(s.ac) * sizeof(t_atom)));
    if (!found)
        return;
    for (long i = 0; i < s.ac; ++i)
        if (atom_gettype(s.av + i) == A_SYM)
            if (t_object *box = named(s.p, s.av + i))
                atom_setobj(found + n++, box);
    if (n > 0) {
        t_atom name;
        atom_setsym(&name, ssyms().dummy);
        object_method_typed(controller, ssyms().begintransaction, 1, &name, nullptr);
        object_method_typed(controller, ssyms().duplicate, n, found, nullptr);
        object_method_typed(controller, ssyms().canceltransaction, 0, nullptr, nullptr);
    }
    sysmem_freeptr(found);
}

// "pastereplace": the named box is the model the others are replaced by.
void script_pastereplace(const Script &s)
{
    t_object *model = named(s.p, s.av);
    if (!model)
        return;
    t_atom m;
    atom_setobj(&m, model);
    t_dictionary *paste = logged_boxes(1, &m);
    if (!paste)
        return;
    long n = 0;
    t_atom *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(s.ac) * sizeof(t_atom)));
    if (av) {
        atom_setobj(av + n++, paste);
        for (long i = 1; i < s.ac; ++i)
            if (atom_gettype(s.av + i) == A_SYM)
                atom_setobj(av + n++, named(s.p, s.av + i));
        object_method_typed(jpatcher_obj(s.p), gensym("replace"), n, av, nullptr);
        sysmem_freeptr(av);
    }
    object_free(paste);
}

// ---- The table ---------------------------------------------------------------------------------

constexpr long L = A_LONG;
constexpr long F = A_FLOAT;
constexpr long S = A_SYM;

struct SubCommand {
    const char *name;
    bool (*check)(long ac, const t_atom *av);
    void (*run)(const Script &s);
};

template <long... T>
bool args(long ac, const t_atom *av)
{
    return script_validate_args(ac, av, {T...});
}

bool nonempty(long ac, const t_atom *) { return ac >= 1; }

// In the order they are tried: a row whose check fails falls through to
// the next one of the same name, if any.
const SubCommand kSubCommands[] = {
    {"new", args<S, S>, script_new},
    {"newobject", args<S>, script_newobject},
    {"newdefault", args<S, L, L, S>, [](const Script &s) { script_newdefault(s, true); }},
    {"newdefault", args<S, F, F, S>, [](const Script &s) { script_newdefault(s, true); }},
    {"newdefault", args<S, S>, [](const Script &s) { script_newdefault(s, false); }},
    {"class", args<S, S>, script_class},
    {"nth", args<S, S, L>, script_nth},
    {"connect", args<S, L, S, L>, script_connect},
    {"connectcolor", args<S, L, S, L, L>, script_connectcolor},
    {"disconnect", args<S, L, S, L>, script_disconnect},
    {"sendpatchline", args<S, L, S, L, S>, script_sendpatchline},
    {"delete", args<S>, script_delete},
    {"send", args<S>, [](const Script &s) { script_send(s, false); }},
    {"sendbox", args<S>, [](const Script &s) { script_send(s, true); }},
    {"move", args<S, L, L>, script_move},
    {"offset", args<S, L, L>, script_offset},
    {"hide", args<S>, [](const Script &s) { script_flag(s, jbox_set_hidden, 1); }},
    {"show", args<S>, [](const Script &s) { script_flag(s, jbox_set_hidden, 0); }},
    {"ignoreclick", args<S>, [](const Script &s) { script_flag(s, jbox_set_ignoreclick, 1); }},
    {"respondtoclick", args<S>, [](const Script &s) { script_flag(s, jbox_set_ignoreclick, 0); }},
    {"bringtofront", args<S>, [](const Script &s) { script_order(s, jbox_bringtofront); }},
    {"sendtoback", args<S>, [](const Script &s) { script_order(s, jbox_sendtoback); }},
    {"background", args<S, L>,
     [](const Script &s) { script_flag(s, jbox_set_background, atom_getlong(s.av + 1) != 0); }},
    {"size", args<S, L, L>, script_size},
    {"offsetfrom", args<S, S, L, L, L>, script_offsetfrom},
    {"replace", args<S, S>, script_replace},
    {"pastereplace", args<S>, script_pastereplace},
    {"duplicate", nonempty, script_duplicate},
};

}  // namespace

void jpatcher_class_addscripting(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<jpatcher_script>("script");
}

extern "C" t_kiv_err jpatcher_script(t_object *x, t_symbol *, long ac, t_atom *av) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_NONE;
    Script s{p, ac - 1, av + 1, false};
    t_symbol *cmd = atom_getsym(av);
    if (cmd == ssyms().hidden && s.ac >= 1 && atom_gettype(s.av) == A_SYM) {
        cmd = atom_getsym(s.av);
        s = Script{p, s.ac - 1, s.av + 1, true};
    }
    for (const SubCommand &row : kSubCommands) {
        if (std::strcmp(row.name, cmd->s_name) != 0 || !row.check(s.ac, s.av))
            continue;
        row.run(s);
        break;
    }
    return KIV_ERR_NONE;
}

extern "C" t_object *newobject_fromboxtext(t_object *x, const char *text) noexcept
{
    if (!jpatcher_if(x) || !text)
        return nullptr;
    std::string attrs;
    if (std::strncmp(text, "newobj", 6) == 0) {
        attrs = "@kivclass ";
        attrs.append(text, std::min(std::strlen(text), kAttrTextMax - attrs.size()));
    } else {
        attrs = "@kivclass newobj @text \"";
        append_escaped(attrs, text, kQuotedMax);
        attrs += '"';
    }
    return newobject_fromrecord(x, dictionary_fromtext(attrs.c_str()));
}

extern "C" t_kiv_err jpatcher_sendmessage(t_object *target, long ac, t_atom *av) noexcept
{
    if (!target || ac < 1 || !av)
        return KIV_ERR_GENERIC;
    switch (atom_gettype(av)) {
    case A_SYM:
        return object_method_typed(target, atom_getsym(av), ac - 1, av + 1, nullptr);
    case A_LONG:
        return object_method_typed(target, ac == 1 ? ssyms().intsym : ssyms().list, ac, av, nullptr);
    case A_FLOAT:
        return object_method_typed(target, ac == 1 ? ssyms().floatsym : ssyms().list, ac, av, nullptr);
    default:
        return KIV_ERR_GENERIC;
    }
}
