// print: every message it receives becomes one console line. Each inlet
// has a name of its own that the console shows as the line's source; a
// small companion object ("printobj") stands for the inlet towards the
// console, answering its questions about the source of a line. A line may
// begin with the scheduler time, go out at a chosen alert level, show in a
// bubble beside the box, or be a whole dictionary.
#include <cstdio>
#include <string>

#include "kernel/object/classbuild.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/dictionary.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "objects/stdobj.h"

namespace {

// print_new and printobj_new allocate from these, and print_initclass sets both.
struct PrintState {
    t_kivclass *print = nullptr;
    t_kivclass *printobj = nullptr;
};

PrintState s_print;

struct t_print;

// The companion of one inlet.
struct t_printobj {
    t_object ob;
    // A plain back pointer: the print owns its companions and frees them in print_free, so the
    // owner outlives them.
    t_print *owner;
    t_atom name;      // a symbol or a number
    // Owned by the companion's print, which creates and frees it in print_popup_set and frees what
    // is left in print_free.
    t_object *bubble;  // none unless popup is on
};

struct t_print {
    t_object ob;
    t_printobj **companions;  // one per inlet
    t_atom_long count;        // inlets, at least 1
    // Inlet 0 is the box itself, so the proxy of inlet i sits at index i - 1.
    void **proxies;           // count - 1 of them
    long inletnum;
    char popup;
    char time;
    char deltatime;
    // The clock time in milliseconds of the last line that had a time prefix. Lines printed with
    // both time options off do not move it.
    double lasttime;
    t_atom_long floatprecision;  // 0 regular, 1 low, 2 high
    t_atom_long level;           // 0 Print, 1 Warn, 2 Error, 3 Bug
};

// The console kinds of the alert levels.
constexpr long kLevelKinds[] = {0, 2, 1, 3};

// The console's numbering differs from the attribute's: level 1 (Warn) gives kind 2 and level 2
// (Error) gives kind 1. A level outside 0 to 3 is treated as plain Print instead of reading past
// the table.
long level_kind(const t_print *x) { return x->level >= 0 && x->level <= 3 ? kLevelKinds[x->level] : 0; }

// The name of a companion as text, and as a symbol (a number as its text).
std::string name_text(const t_atom *name)
{
    // With a null pointer and size 0 the text is allocated by atom_gettext, so it has to be freed
    // here once it is copied into the string.
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(1, const_cast<t_atom *>(name), &size, &text, ATOMTEXT_NOQUOTE) != 0 || !text)
        return "";
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

t_symbol *name_symbol(const t_atom *name)
{
    // A name given as the number 3 becomes the symbol "3", so the console gets a symbol in either
    // case.
    return atom_gettype(name) == A_SYM ? atom_getsym(name) : gensym(name_text(name).c_str());
}

// ---- The companion --------------------------------------------------------------------

void printobj_postname(t_printobj *x, t_symbol **out)
{
    if (out)
        *out = name_symbol(&x->name);
}

void printobj_postreference(t_printobj *x, t_object **out)
{
    // Answers with the print itself, not the companion, so that a line leads back to the object in
    // the patcher.
    if (out)
        *out = &x->owner->ob;
}

void printobj_enumerate(t_printobj *, long *count, t_symbol ***items)
{
    // The count is set to 0 before the allocation, so the caller sees an empty menu if that fails.
    // On success the array is left to the caller.
    if (!count || !items)
        return;
    *count = 0;
    *items = reinterpret_cast<t_symbol **>(sysmem_newptr(sizeof(t_symbol *)));
    if (!*items)
        return;
    (*items)[0] = gensym_tr("Show Output");
    *count = 1;
}

// The index is ignored because the menu has a single item.
void printobj_itemchosen(t_printobj *x, long) { kivcore_kivwindow_showoutput(&x->owner->ob); }

// The box's context menu asks the print itself: it lists and acts as its
// companions do, so "Show Output" is offered on the box.
void print_enumerate(t_print *x, long *count, t_symbol ***items) { printobj_enumerate(x->companions[0], count, items); }
// Using companion 0 is sound since print_new does not return an object without one.
void print_itemchosen(t_print *x, long index) { printobj_itemchosen(x->companions[0], index); }

// Returns null when the allocation fails, and print_new then gives up the whole print. The name
// atom is copied, so the creation arguments need not last.
t_printobj *printobj_new(t_print *owner, const t_atom *name)
{
    auto *c = static_cast<t_printobj *>(object_alloc(s_print.printobj));
    if (!c)
        return nullptr;
    c->owner = owner;
    c->name = *name;
    // The console finds the patcher of a line through the companion.
    t_object *patcher = nullptr;
    object_obex_lookup(owner, gensym("#P"), &patcher);
    if (patcher)
        object_obex_store(c, gensym("#P"), patcher);
    return c;
}

// ---- Posting ---------------------------------------------------------------------------

t_printobj *companion_of_inlet(t_print *x)
{
    // An inlet number out of range falls back to the first companion, so callers get a valid one
    // without testing.
    long inlet = proxy_getinlet(&x->ob);
    if (inlet < 0 || inlet >= x->count)
        inlet = 0;
    return x->companions[inlet];
}

// The time prefix: now, and the time since the last line, as asked.
std::string time_prefix(t_print *x)
{
    if (!x->time && !x->deltatime)
        return "";
    double now = 0;
    clock_getftime(&now);
    char text[96];
    // If the last prefixed line came at 1000 ms and it is now 1250 ms, both options give "1250.0
    // ms 250.0 ms - ", time alone "1250.0 ms - " and deltatime alone "250.0 ms - ".
    if (x->time && x->deltatime)
        std::snprintf(text, sizeof text, "%.1f ms %.1f ms - ", now, now - x->lasttime);
    else
        std::snprintf(text, sizeof text, "%.1f ms - ", x->time ? now : now - x->lasttime);
    // Moved forward after the text is made, since the difference above needs the old value.
    x->lasttime = now;
    return text;
}

// All incoming messages end up here as finished text. The companion of the receiving inlet is the
// line's source in the console, and the time prefix is added for the console alone, not for the
// bubble.
void print_line(t_print *x, const std::string &line)
{
    t_printobj *c = companion_of_inlet(x);
    std::string text = time_prefix(x) + line;
    kivcore_object_poststring(&c->ob, level_kind(x), 7, text.c_str());
    // The bubble is tested as well as the attribute, because its creation may have given none.
    if (!x->popup || !c->bubble)
        return;
    t_symbol *name = name_symbol(&c->name);
    // With several inlets the bubble has to tell which one spoke: in "print a b", a 5 in the right
    // inlet shows as "b: 5". With one inlet, or an empty name, just the line is shown.
    std::string shown = x->count > 1 && name != stdobj_syms().empty ? name_text(&c->name) + ": " + line : line;
    t_object *box = nullptr;
    object_obex_lookup(x, gensym("#B"), &box);
    kivcore_popup_show(c->bubble, box, shown.c_str());
}

// Atoms as the line shows them: never quoted, floats at the chosen
// precision with trailing zeros removed.
std::string atoms_text(t_print *x, long ac, t_atom *av)
{
    if (ac <= 0)
        return "";
    long flags = ATOMTEXT_NOQUOTE;
    // Any precision other than 1 or 2 adds no flag and gives the regular form.
    if (x->floatprecision == 1)
        flags |= ATOMTEXT_LOWPREC;
    else if (x->floatprecision == 2)
        flags |= ATOMTEXT_HIGHPREC;
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(ac, av, &size, &text, flags) != 0 || !text)
        return "";
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

void print_bang(t_print *x) { print_line(x, "bang"); }

void print_int(t_print *x, t_atom_long n)
{
    // The longest 64-bit number takes 20 characters with its sign, so 32 leave room for the end
    // mark.
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    print_line(x, text);
}

void print_float(t_print *x, double f)
{
    // Goes through an atom so that a single float follows the same precision setting as floats in
    // a list.
    t_atom a;
    atom_setfloat(&a, f);
    print_line(x, atoms_text(x, 1, &a));
}

void print_list(t_print *x, t_symbol *, long ac, t_atom *av) { print_line(x, atoms_text(x, ac, av)); }

void print_anything(t_print *x, t_symbol *s, long ac, t_atom *av)
{
    std::string line = s ? s->s_name : "";
    // The space is added just when arguments follow, so a lone word has no trailing blank.
    if (ac > 0)
        line += " " + atoms_text(x, ac, av);
    print_line(x, line);
}

// The line names the dictionary; its contents follow when one is
// registered under the name.
void print_dictionary(t_print *x, t_symbol *name)
{
    t_printobj *c = companion_of_inlet(x);
    auto *d = static_cast<t_dictionary *>(object_findregistered(gensym("dictionary"), name));
    // The reference keeps the dictionary alive until its contents are posted. If it cannot be
    // taken, the print carries on as if none were registered and shows the name line alone.
    if (d && object_retain(d) != 0)
        d = nullptr;
    print_line(x, std::string("dictionary ") + name->s_name);
    if (!d)
        return;
    // The contents go to the console under the same companion and level as the name line; the
    // bubble shows just the name line.
    object_postdictionary(&c->ob, d, level_kind(x));
    // Balances the object_retain above; the early return is taken when no reference is held.
    object_release(d);
}

void print_dblclick(t_print *) { kivcore_kivwindowcontroller_showstandalone(); }

void print_postname(t_print *x, t_symbol **out)
{
    // The box as a whole goes by the name of its first inlet.
    if (out)
        *out = name_symbol(&x->companions[0]->name);
}

void print_assist(t_print *x, void *, long kind, long index, char *text)
{
    if (kind != STDOBJ_ASSIST_INLET || index < 0 || index >= x->count)
        return;
    const t_atom *name = &x->companions[index]->name;
    char buffer[SPRINTF_TR_MAX];
    // The name is added in brackets when it is a symbol other than the default "print"; a number
    // name is left out.
    if (atom_gettype(name) == A_SYM && atom_getsym(name) != gensym("print"))
        sprintf_tr(buffer, " Anything to be Printed in Kiv Window (%s)", atom_getsym(name)->s_name);
    else
        sprintf_tr(buffer, " Anything to be Printed in Kiv Window");
    stdobj_assist(text, "%s", buffer);
}

// Bubbles come and go with the attribute.
t_kiv_err print_popup_set(t_print *x, t_object *, long ac, t_atom *av)
{
    // No atoms means off, and any nonzero number means on.
    char on = ac > 0 && av && atom_getlong(av) != 0;
    // Setting the same value again leaves the existing bubbles alone.
    if (on == x->popup)
        return KIV_ERR_NONE;
    x->popup = on;
    // Reads each companion without testing it for null, so the attribute must not be set before
    // print_new has made them all.
    for (t_atom_long i = 0; i < x->count; ++i) {
        t_printobj *c = x->companions[i];
        if (on && !c->bubble)
            c->bubble = kivcore_popup_new();
        else if (!on && c->bubble) {
            kivcore_popup_free(c->bubble);
            // Cleared so that print_line skips the bubble and print_free does not free it a second
            // time.
            c->bubble = nullptr;
        }
    }
    return KIV_ERR_NONE;
}

// Also runs on a print that print_new gave up halfway, hence the tests for missing arrays,
// companions and proxies.
void print_free(t_print *x)
{
    if (x->companions) {
        for (t_atom_long i = 0; i < x->count; ++i) {
            t_printobj *c = x->companions[i];
            if (!c)
                continue;
            // The bubble goes first because the pointer to it is held in the companion.
            if (c->bubble)
                kivcore_popup_free(c->bubble);
            object_free(c);
        }
    }
    stdobj_freearray(x->companions);
    for (t_atom_long i = 0; x->proxies && i + 1 < x->count; ++i)
        if (x->proxies[i])
            object_free(x->proxies[i]);
    stdobj_freearray(x->proxies);
}

void *print_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_print *>(object_alloc(s_print.print));
    if (!x)
        return nullptr;
    auto args = static_cast<short>(ac > 32767 ? 32767 : ac);
    // The number of arguments in front of the attributes, each of which names an inlet: "print a b
    // @popup 1" gives 2, and so two inlets.
    long plain = attr_args_offset(args, av);
    x->count = plain > 0 ? plain : 1;
    x->companions = stdobj_newarray<t_printobj *>(x->count);
    // Zero entries for a single inlet, so a null result matters just when count is above 1.
    x->proxies = stdobj_newarray<void *>(x->count - 1);
    if (!x->companions || (x->count > 1 && !x->proxies)) {
        object_free(x);
        return nullptr;
    }
    t_atom fallback;
    atom_setsym(&fallback, gensym("print"));
    for (t_atom_long i = 0; i < x->count; ++i) {
        // The fallback is used when there are no plain arguments; count is then 1, so the one
        // inlet is named "print".
        x->companions[i] = printobj_new(x, plain > 0 ? av + i : &fallback);
        if (!x->companions[i]) {
            object_free(x);
            return nullptr;
        }
    }
    // Made from right to left, the order in which inlets are added.
    for (t_atom_long i = x->count - 1; i >= 1; --i)
        x->proxies[i - 1] = proxy_new(x, static_cast<long>(i), &x->inletnum);
    // Has to come last: popup among the attributes runs print_popup_set, which walks through all
    // the companions.
    attr_args_process(x, args, av);
    return x;
}

// ---- Attributes ---------------------------------------------------------------------

struct PrintAttr {
    const char *name;
    const char *type;
    // The byte offset of the field in t_print. The type named beside it has to match the field
    // there, char or long.
    long offset;
    const char *label;
    const char *style;
    const char *enumvals;  // null: none
};

void print_addattr(t_kivclass *c, const PrintAttr &a, method set)
{
    t_object *attr = attr_offset_new(a.name, gensym(a.type), 0, nullptr, set, a.offset);
    // On success the attribute belongs to the class. One that could not be added is freed here,
    // and the class goes on without it.
    if (!attr || class_addattr(c, attr) != 0) {
        if (attr)
            object_free(attr);
        return;
    }
    auto addsym = [&](const char *what, t_symbol *value) {
        t_atom v;
        atom_setsym(&v, value);
        class_attr_addattr_atoms(c, a.name, what, gensym("symbol"), 0, 1, &v);
    };
    addsym("label", gensym_tr(a.label));
    addsym("style", gensym(a.style));
    addsym("category", gensym_tr("Behavior"));
    class_attr_addattr_parse(c, a.name, "basic", gensym("long"), 0, "1");
    // One default of 0 suits the whole table: switches off, regular precision and level Print.
    class_attr_addattr_parse(c, a.name, "default", gensym(a.type), 0, "0");
    if (!a.enumvals)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    // Splits the words into a newly allocated array, freed below. Their order matters, since the
    // attribute holds the index: in "regular low high", low is 1, the value atoms_text tests for.
    atom_setparse(&ac, &av, a.enumvals);
    // Each word is replaced by its translation in place, so the menu follows the language while
    // the stored index stays the same.
    for (long i = 0; i < ac; ++i)
        atom_setsym(av + i, symbol_tr(atom_getsym(av + i)));
    if (ac > 0)
        class_attr_addattr_atoms(c, a.name, "enumvals", gensym("atom"), 0, ac, av);
    if (av)
        sysmem_freeptr(av);
}

void print_attributes(t_kivclass *c)
{
    const PrintAttr attrs[] = {
        {"popup", "char", offsetof(t_print, popup), "Popup When Message Received", "onoff", nullptr},
        {"time", "char", offsetof(t_print, time), "Print Message Time", "onoff", nullptr},
        {"deltatime", "char", offsetof(t_print, deltatime), "Print Time Between Messages", "onoff", nullptr},
        {"floatprecision", "long", offsetof(t_print, floatprecision), "Float Precision", "enumindex",
         "regular low high"},
        {"level", "long", offsetof(t_print, level), "Alert Level", "enumindex", "Print Warn Error Bug"},
    };
    // Comparing the pointers is enough because a refers to an element of this same array. So popup
    // alone gets a setter of its own, which it needs to create and free bubbles.
    for (const PrintAttr &a : attrs)
        print_addattr(c, a, a.name == attrs[0].name ? classbuild<t_print>::setter<print_popup_set>() : nullptr);
}

}  // namespace

void print_initclass()
{
    // No constructor is given because companions are made by printobj_new alone, from within
    // print_new. The class is kept under "nobox", apart from the boxes a patcher can hold.
    auto o = classbuild<t_printobj>::make<nullptr, nullptr>("printobj");
    o.addmethod<printobj_postname, A_CANT>("postname");
    o.addmethod<printobj_postreference, A_CANT>("postreference");
    o.addmethod<printobj_enumerate, A_CANT>("objectspecific_enumerate");
    o.addmethod<printobj_itemchosen, A_CANT>("objectspecific_itemchosen");
    o.registerclass("nobox");
    s_print.printobj = o.klass();

    auto b = classbuild<t_print>::make<print_new, print_free>("print");
    b.addmethod<print_bang>("bang");
    b.addmethod<print_int>("int");
    b.addmethod<print_float>("float");
    b.addmethod<print_list>("list");
    b.addmethod<print_anything>("anything");
    b.addmethod<print_dictionary>("dictionary");
    b.addmethod<print_dblclick, A_CANT>("dblclick");
    b.addmethod<print_postname, A_CANT>("postname");
    b.addmethod<print_assist, A_CANT>("assist");
    b.addmethod<print_enumerate, A_CANT>("objectspecific_enumerate");
    b.addmethod<print_itemchosen, A_CANT>("objectspecific_itemchosen");
    // The attributes are added before the class is registered, so they are in place for the first
    // instance.
    print_attributes(b.klass());
    b.registerclass("box");
    s_print.print = b.klass();
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

// Both names lead to the one init function, since a print cannot be made without the companion
// class.
constexpr class_deferred_name kPrintNames[] = {{"nobox", "printobj"}, {"box", "print"}};

}  // namespace

KIV_BUILTIN_FAMILY("print", 190, print_initclass, kPrintNames);
