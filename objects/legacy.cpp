// The legacy objects that old text-format patchers make through the object
// maker "#N": "float" (also "f"), "swap" and "fswap", and "opened", which
// hears of the files the application opens. They are built with the older
// class-building calls on first use; their creation entries are the object
// maker's words of the same names.
#include <mutex>

#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/inlet.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "objects/legacy.h"
#include "objects/stdobj.h"

namespace {

// ---- float ------------------------------------------------------------------------------

struct t_real {
    t_object ob;
    double value;
};

// One class pointer for each kind, null at first. Its address goes to box_obj_new together with
// the function that builds the class, so nothing is built before the first object is made.
struct LegacyState {
    t_messlist *real = nullptr;
    t_messlist *swap = nullptr;
    t_messlist *opened = nullptr;
};

LegacyState s_legacy;

void *real_outlet(t_real *x) { return outlet_nth(&x->ob, 0); }

void real_bang(t_real *x) { outlet_float(real_outlet(x), x->value); }

void real_int(t_real *x, t_atom_long n)
{
    x->value = static_cast<double>(n);
    real_bang(x);
}

void real_float(t_real *x, double f)
{
    x->value = f;
    real_bang(x);
}

// Serves both "set" and "in1", the message into which real_new's second inlet turns a float. It
// stores without sending, unlike real_int and real_float.
void real_set(t_real *x, double f) { x->value = f; }

// Sends the value straight to the object bound to the given name, not through the outlet. An
// optional second argument replaces the stored value first; one that is neither a long nor a float
// leaves it as it was. With no such target, nothing is stored either.
void real_send(t_real *x, t_symbol *, long ac, t_atom *av)
{
    t_symbol *name = stdobj_sendname(&x->ob, ac, av);
    t_object *target = name ? stdobj_bound(name) : nullptr;
    if (!target)
        return;
    if (ac > 1) {
        // A long is taken at the precision of the number box it came from.
        if (atom_gettype(av + 1) == A_LONG)
            x->value = static_cast<double>(static_cast<float>(atom_getlong(av + 1)));
        else if (atom_gettype(av + 1) == A_FLOAT)
            x->value = atom_getfloat(av + 1);
    }
    t_atom a;
    atom_setfloat(&a, x->value);
    typedmess(target, gensym("float"), 1, &a);
}

void real_assist(t_real *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" bang Outputs Value, int Sets and Outputs Value", " Set Value Without Output"},
                       {" Value"});
}

void c_real()
{
    using build = classbuild<t_real>;
    build::c_new<nullptr>(gensym("float"), 0, 0);
    build::c_addmess<real_bang>(gensym("bang"));
    build::c_addmess<real_int, A_LONG>(gensym("int"));
    build::c_addmess<real_float, A_FLOAT>(gensym("float"));
    build::c_addmess<real_set, A_FLOAT>(gensym("in1"));
    build::c_addmess<real_set, A_FLOAT>(gensym("set"));
    build::c_addmess<real_send, A_GIMME>(gensym("send"));
    build::c_addmess<real_assist, A_CANT>(gensym("assist"));
    build::c_addmess<stdinletinfo, A_CANT>(gensym("inletinfo"));
}

// ---- swap and fswap ----------------------------------------------------------------------

struct t_swap {
    t_object ob;
    t_atom left;    // A_LONG, or A_FLOAT when leftfloat
    t_atom right;   // A_LONG, or A_FLOAT when rightfloat
    void *rightout;
    short leftfloat;
    short rightfloat;
};

// Sends the stored pair crosswise, the right outlet first: with 3 on the left and 5 on the right,
// 3 leaves the right outlet and then 5 the left one. The flags choose the atom accessor, so they
// must agree with the types held in the atoms.
void swap_bang(t_swap *x)
{
    if (x->leftfloat)
        outlet_float(x->rightout, atom_getfloat(&x->left));
    else
        outlet_int(x->rightout, atom_getlong(&x->left));
    void *leftout = outlet_nth(&x->ob, 0);
    if (x->rightfloat)
        outlet_float(leftout, atom_getfloat(&x->right));
    else
        outlet_int(leftout, atom_getlong(&x->right));
}

// The left value keeps the type fixed at creation, so an int is converted for fswap and a float is
// cut to a long for swap. Both handlers store first and then let swap_bang send.
void swap_int(t_swap *x, t_atom_long n)
{
    if (x->leftfloat)
        atom_setfloat(&x->left, static_cast<double>(n));
    else
        atom_setlong(&x->left, n);
    swap_bang(x);
}

void swap_float(t_swap *x, double f)
{
    if (x->leftfloat)
        atom_setfloat(&x->left, f);
    else
        atom_setlong(&x->left, stdobj_truncate(f));
    swap_bang(x);
}

// The right inlet's int; swap_ft1 takes its float. Both convert to the type the creation argument
// fixed and send nothing, so the new value waits for the next left input or bang.
void swap_in1(t_swap *x, t_atom_long n)
{
    if (x->rightfloat)
        atom_setfloat(&x->right, static_cast<double>(n));
    else
        atom_setlong(&x->right, n);
}

void swap_ft1(t_swap *x, double f)
{
    if (x->rightfloat)
        atom_setfloat(&x->right, f);
    else
        atom_setlong(&x->right, stdobj_truncate(f));
}

void swap_assist(t_swap *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" Sets Value for Right Outlet, Causes Output", " Sets Value for Left Outlet"},
                       {" Value From Right Inlet", " Value From Left Inlet"});
}

// There is no class of its own for fswap: both words make objects of this one, and only leftfloat
// tells them apart.
void c_swap()
{
    using build = classbuild<t_swap>;
    build::c_new<nullptr>(gensym("swap"), 0, 0);
    build::c_addmess<swap_int, A_LONG>(gensym("int"));
    build::c_addmess<swap_float, A_FLOAT>(gensym("float"));
    build::c_addmess<swap_bang>(gensym("bang"));
    build::c_addmess<swap_in1, A_LONG>(gensym("in1"));
    build::c_addmess<swap_ft1, A_FLOAT>(gensym("ft1"));
    build::c_addmess<swap_assist, A_CANT>(gensym("assist"));
    build::c_addmess<stdinletinfo, A_CANT>(gensym("inletinfo"));
}

// Shared constructor of both words. Only the first argument is used; further ones bring a warning,
// and the object is still made.
void *xswap_new(long ac, t_atom *av, short leftfloat)
{
    auto *x = static_cast<t_swap *>(box_obj_new(&s_legacy.swap, stdobj_fn(c_swap)));
    if (!x)
        return nullptr;
    if (ac > 1)
        object_warn(&x->ob, "swap: too many arguments");
    x->leftfloat = leftfloat;
    if (leftfloat)
        atom_setfloat(&x->left, 0);
    else
        atom_setlong(&x->left, 0);
    // The type of the first argument fixes the type of the right value for good: "swap 5.0" holds
    // the float 5.0 and "swap 5" the long 5. With no argument, or with a symbol, it holds the long
    // 0.
    x->rightfloat = ac > 0 && atom_gettype(av) == A_FLOAT ? 1 : 0;
    if (x->rightfloat)
        atom_setfloat(&x->right, atom_getfloat(av));
    else
        atom_setlong(&x->right, ac > 0 && atom_gettype(av) == A_LONG ? atom_getlong(av) : 0);
    const char *type = x->rightfloat ? "float" : "int";
    // The right outlet is made first, because a later outlet goes to its left. The one made at the
    // end therefore becomes outlet 0, which swap_bang looks up by position; only the right one
    // needs a stored pointer.
    x->rightout = outlet_new(&x->ob, type);
    if (x->rightfloat)
        floatin(&x->ob, 1);
    else
        intin(&x->ob, 1);
    outlet_new(&x->ob, type);
    return x;
}

void *swap_new(t_symbol *, long ac, t_atom *av) { return xswap_new(ac, av, 0); }
void *fswap_new(t_symbol *, long ac, t_atom *av) { return xswap_new(ac, av, 1); }

// ---- opened -----------------------------------------------------------------------------

constexpr t_fourcc kAnyType = fileformat_fourcc("----");

struct t_opened {
    t_object ob;
    // Runs opened_report later, so that opened_open does not send from within the caller's call.
    t_qelem *report;
    t_symbol *pathname;
    t_symbol *filename;
    t_symbol *type;
    void *typeout;
    void *nameout;
    void *pathout;
    // Four characters packed with the first in the highest byte; kAnyType takes every file.
    t_fourcc filter;
    t_symbol *patcher;
    t_opened *next;
};

// Every opened object, newest first (main thread).
t_opened *s_opened_head = nullptr;

t_symbol *fourcc_symbol(t_fourcc type)
{
    // The highest byte comes first: 0x54455854 becomes "TEXT". The fifth char ends the string, and
    // a zero byte inside the code ends it sooner.
    char text[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
                    static_cast<char>(type), 0};
    return gensym(text);
}

// The oldest opened object reports, whichever was asked.
void opened_report(t_opened *)
{
    t_opened *oldest = s_opened_head;
    if (!oldest)
        return;
    // New objects go in at the head, so the last link is the oldest one.
    while (oldest->next)
        oldest = oldest->next;
    // The outlets fire from right to left: type, file name, then path name at the leftmost.
    t_atom a;
    atom_setsym(&a, oldest->type);
    outlet_anything(oldest->typeout, gensym("symbol"), 1, &a);
    atom_setsym(&a, oldest->filename);
    outlet_anything(oldest->nameout, gensym("symbol"), 1, &a);
    atom_setsym(&a, oldest->pathname);
    outlet_anything(oldest->pathout, gensym("symbol"), 1, &a);
}

void opened_bang(t_opened *x) { opened_report(x); }

void opened_free(t_opened *x)
{
    // Walking with a pointer to the link, not to the object, lets the head and the inner entries
    // be unlinked the same way. An object left in the list would be reached by opened_load and
    // opened_report after it was freed.
    for (t_opened **p = &s_opened_head; *p; p = &(*p)->next) {
        if (*p == x) {
            *p = x->next;
            break;
        }
    }
    if (x->report)
        qelem_free(x->report);
}

void opened_assist(t_opened *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" bang Reports Opened Filename and Type"},
                       {" Pathname", " Filename", " Four-character Type Code"});
}

void c_opened()
{
    using build = classbuild<t_opened>;
    build::c_new<opened_free>(gensym("opened"), 0, 0);
    build::c_addmess<opened_bang>(gensym("bang"));
    build::c_addmess<opened_assist, A_CANT>(gensym("assist"));
}

// Records the file, brings up the patcher named at creation if there is one, and queues the
// report. The three symbols hold one file only, so a second file opened before the report runs
// replaces the first.
void opened_open(t_opened *x, const char *name, short path, t_fourcc type)
{
    x->filename = gensym(name);
    char full[KIV_PATH_CHARS] = {};
    path_topathname(path, name, full);
    x->pathname = gensym(full);
    x->type = fourcc_symbol(type);
    if (x->patcher && x->patcher->s_name[0]) {
        char file[KIV_PATH_CHARS];
        // The search and the load share this local buffer, so the symbol's own text is never
        // handed over for writing. A name longer than the buffer is cut.
        std::snprintf(file, sizeof file, "%s", x->patcher->s_name);
        short found = 0;
        t_fourcc foundtype = 0;
        t_fourcc types[] = {fileformat_fourcc("kivb"), fileformat_fourcc("TEXT")};
        if (locatefile_extended(file, &found, &foundtype, types, 2) != 0) {
            object_error(&x->ob, "can't open %s", x->patcher->s_name);
        } else if (t_object *p = fileload(file, found)) {
            object_method(p, gensym("front"));
        }
    }
    // Reached even when the patcher could not be found or loaded: the opened file is reported all
    // the same.
    qelem_set(x->report);
}

}  // namespace

extern "C" void *real_new(double f)
{
    auto *x = static_cast<t_real *>(box_obj_new(&s_legacy.real, stdobj_fn(c_real)));
    if (!x)
        return nullptr;
    outlet_new(&x->ob, "float");
    // A float arriving at this inlet becomes "in1", which real_set stores without output.
    inlet4(&x->ob, &x->ob, "float", "in1");
    x->value = f;
    return x;
}

extern "C" void *opened_new(t_symbol *type, t_symbol *patcher)
{
    auto *x = static_cast<t_opened *>(box_obj_new(&s_legacy.opened, stdobj_fn(c_opened)));
    if (!x)
        return nullptr;
    // Made in the order type, name, path, so the path outlet ends up leftmost, as the assist texts
    // list them.
    x->typeout = outlet_new(&x->ob, nullptr);
    x->nameout = outlet_new(&x->ob, nullptr);
    x->pathout = outlet_new(&x->ob, nullptr);
    x->report = qelem_new(x, stdobj_fn(opened_report));
    // The first four characters, the first in the highest byte; a shorter
    // name leaves zero bytes.
    const char *t = type && type->s_name[0] ? type->s_name : "----";
    t_fourcc filter = 0;
    for (int i = 0; i < 4; ++i) {
        // The pointer stops at the end of the string, so the remaining rounds shift in zeros:
        // "abc" gives 0x61626300.
        filter = (filter << 8) | static_cast<unsigned char>(*t);
        if (*t)
            ++t;
    }
    x->filter = filter;
    x->patcher = patcher ? patcher : gensym("");
    x->pathname = x->filename = x->type = gensym("");
    // Linked in at the head, which keeps the list newest first; opened_report relies on that order
    // to find the oldest.
    x->next = s_opened_head;
    s_opened_head = x;
    return x;
}

extern "C" long opened_load(const char *name, short path, t_fourcc type)
{
    // The empty type name turns into "----" in opened_new, so the object made here takes files of
    // every type. It stays in the list, and later calls find it there instead of making another.
    if (!s_opened_head && !opened_new(gensym(""), gensym("")))
        return 0;
    long took = 0;
    // Every object that suits gets the file, not just the first. Loading a patcher in opened_open
    // may make further opened objects; they go in at the head, behind this walk, and do not get
    // this file.
    for (t_opened *x = s_opened_head; x; x = x->next) {
        if (x->filter == type || x->filter == kAnyType) {
            opened_open(x, name ? name : "", path, type);
            took = 1;
        }
    }
    return took;
}

// The object maker's words for the objects of this file.
void legacy_words_init()
{
    // The braces clear the whole structure, so any word not set below is passed on as null.
    objectmaker_words w{};
    w.real = real_new;
    w.swap = swap_new;
    w.fswap = fswap_new;
    w.opened = opened_new;
    objectmaker_set_words(&w);
}
