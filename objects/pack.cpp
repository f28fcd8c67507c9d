// pack (alias list) combines the values of its inlets into one list;
// unpack splits a list into its elements, right to left. The elements of
// both keep the type they were made with.
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "objects/stdobj.h"

namespace {

// Counts of elements are kept in 16 bits.
constexpr long kMaxElements = 32767;

// Each pointer is filled by its family's initclass function at the end of registration. pack_new
// and unpack_new hand it to object_alloc, so the class has to be registered before the first
// object is made.
struct PackState {
    t_kivclass *pack = nullptr;
    t_kivclass *unpack = nullptr;
};

PackState s_pack;

// The limit makes the cast to the short count in pack_new lossless: 40000 arguments give 32767
// elements and the rest are dropped.
long limit_elements(long ac) { return ac < 0 ? 0 : ac > kMaxElements ? kMaxElements : ac; }

// The element an argument makes: "i" an int 0, "f" a float 0.0, any other
// atom itself.
t_atom element_of(const t_atom *arg)
{
    // The type chosen here is the element's type for good, since later values are converted to it.
    // "pack i f foo" starts as 0, 0.0 and the symbol foo.
    t_atom a = *arg;
    if (atom_gettype(arg) == A_SYM && atom_getsym(arg) == gensym("i"))
        atom_setlong(&a, 0);
    else if (atom_gettype(arg) == A_SYM && atom_getsym(arg) == gensym("f"))
        atom_setfloat(&a, 0.0);
    return a;
}

// The two int elements of an object made without arguments.
const t_atom *default_elements(long *ac)
{
    // Static storage lets the caller go on using the pointer after the return. Both callers copy
    // the atoms into their own elements and do not write to them, so sharing the array between
    // objects does no harm.
    static t_atom two[2] = {};
    atom_setlong(&two[0], 0);
    atom_setlong(&two[1], 0);
    *ac = 2;
    return two;
}

// ---- pack ---------------------------------------------------------------------------

struct t_pack {
    t_object ob;
    // Counts elements and inlets alike: element i belongs to inlet i, and inlet 0 is the box
    // itself, which needs no proxy.
    short count;
    t_atom *elements;
    void **proxies;  // count - 1 of them
    void *out;
    long inletnum;
};

// Also has to cope with an object that pack_new gave up halfway, so the proxies array is tested
// before it is read. The proxies go before the array that holds their pointers.
void pack_free(t_pack *x)
{
    for (long i = 0; x->proxies && i + 1 < x->count; ++i)
        if (x->proxies[i])
            object_free(x->proxies[i]);
    stdobj_freearray(x->proxies);
    stdobj_freearray(x->elements);
}

void *pack_new(t_symbol *, long ac, t_atom *av)
{
    const t_atom *args = av;
    if (ac <= 0)
        args = default_elements(&ac);
    ac = limit_elements(ac);
    auto *x = static_cast<t_pack *>(object_alloc(s_pack.pack));
    if (!x)
        return nullptr;
    x->elements = stdobj_newarray<t_atom>(ac);
    // A single element needs no proxies, so this asks for zero entries. A null result counts as a
    // failure below just when ac is above 1.
    x->proxies = stdobj_newarray<void *>(ac - 1);
    if (!x->elements || (ac > 1 && !x->proxies)) {
        object_free(x);
        return nullptr;
    }
    // Set after both arrays are known to exist, because pack_free and pack_store use count as the
    // bound for indexing them.
    x->count = static_cast<short>(ac);
    for (long i = 0; i < ac; ++i)
        x->elements[i] = element_of(args + i);
    // Inlets are added from right to left, so the highest number comes first. With three elements,
    // proxies[1] is made for inlet 2 and then proxies[0] for inlet 1.
    for (long i = ac - 1; i >= 1; --i)
        x->proxies[i - 1] = proxy_new(x, i, &x->inletnum);
    x->out = outlet_new(x, nullptr);
    return x;
}

// Stores a value into an element, which keeps its type: numbers convert,
// anything else gives the type's zero (the empty symbol for a symbol).
void pack_store(t_pack *x, long i, const t_atom *v)
{
    // Guards direct calls from pack_value and pack_anything, which pass the inlet number on
    // unchecked.
    if (i < 0 || i >= x->count)
        return;
    t_atom *e = &x->elements[i];
    long vt = atom_gettype(v);
    bool number = vt == A_LONG || vt == A_FLOAT;
    // The element's type picks the conversion, not the value's. An int element given the symbol
    // foo becomes 0, and a symbol element given 5 becomes the empty symbol. An element of any
    // other type keeps the atom it was made with.
    switch (atom_gettype(e)) {
    case A_LONG:
        atom_setlong(e, number ? atom_toint(v) : 0);
        break;
    case A_FLOAT:
        atom_setfloat(e, number ? atom_tofloat(v) : 0.0);
        break;
    case A_SYM:
        atom_setsym(e, vt == A_SYM ? atom_getsym(v) : stdobj_syms().empty);
        break;
    default:
        break;
    }
}

// A list cannot begin with a symbol without that symbol being taken as the message name, so a
// leading symbol is sent as the selector. Elements foo 1 2 go out as message foo with two
// arguments, elements 1 2 3 as a list of three.
void pack_output(t_pack *x)
{
    if (atom_gettype(x->elements) == A_SYM)
        outlet_anything(x->out, atom_getsym(x->elements), static_cast<short>(x->count - 1), x->elements + 1);
    else
        outlet_list(x->out, stdobj_syms().list, x->count, x->elements);
}

// Stores into the element of the inlet, then outputs when it is the left.
void pack_value(t_pack *x, const t_atom *v)
{
    // Int, float and symbol input all come through here as one atom. Inlets other than the left
    // just update their element, which waits for the next output.
    long i = proxy_getinlet(&x->ob);
    pack_store(x, i, v);
    if (i == 0)
        pack_output(x);
}

void pack_int(t_pack *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    pack_value(x, &a);
}

void pack_float(t_pack *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    pack_value(x, &a);
}

void pack_symbol(t_pack *x, t_symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    pack_value(x, &a);
}

// The atoms go into the elements from the inlet's own onward.
long pack_storeatoms(t_pack *x, long ac, t_atom *av)
{
    long i = proxy_getinlet(&x->ob);
    // Atoms beyond the last element are dropped. In a pack of three, the list 7 8 9 arriving in
    // inlet 1 sets the second element to 7 and the third to 8, and the 9 is lost.
    for (long k = 0; k < ac && i + k < x->count; ++k)
        pack_store(x, i + k, av + k);
    // The inlet is returned so that pack_list can decide about output, while pack_set ignores it.
    return i;
}

void pack_list(t_pack *x, t_symbol *, long ac, t_atom *av)
{
    // The test is on the inlet, not on the number of atoms, so an empty list in the left inlet
    // stores nothing but still sends the current elements.
    if (pack_storeatoms(x, ac, av) == 0)
        pack_output(x);
}

// Shares the storing with pack_list but stays silent, even in the left inlet.
void pack_set(t_pack *x, t_symbol *, long ac, t_atom *av) { pack_storeatoms(x, ac, av); }

// The atoms fill the elements after the inlet's own, which takes the
// selector.
void pack_anything(t_pack *x, t_symbol *s, long ac, t_atom *av)
{
    // A list arriving by this path must not have its selector stored as a symbol, so it is passed
    // on to pack_list.
    if (s == stdobj_syms().list) {
        pack_list(x, s, ac, av);
        return;
    }
    long i = proxy_getinlet(&x->ob);
    // Element i is skipped for the selector, hence the 1 in the index. With three int elements,
    // "foo 1 2" in the left inlet stores 1 and 2 in the last two, then foo turns the first into 0,
    // and 0 1 2 is sent.
    for (long k = 0; k < ac && i + 1 + k < x->count; ++k)
        pack_store(x, i + 1 + k, av + k);
    t_atom a;
    atom_setsym(&a, s);
    pack_store(x, i, &a);
    if (i == 0)
        pack_output(x);
}

void pack_bang(t_pack *x)
{
    // A bang in another inlet is ignored.
    if (proxy_getinlet(&x->ob) == 0)
        pack_output(x);
}

// Elements are numbered from 1 here.
void pack_nth(t_pack *x, t_atom_long n)
{
    // Zero, negative and too large numbers send nothing. For a pack of three the valid range is 1
    // to 3, read from indexes 0 to 2.
    if (n < 1 || n > x->count)
        return;
    const t_atom *e = &x->elements[n - 1];
    if (atom_gettype(e) == A_LONG)
        outlet_int(x->out, atom_getlong(e));
    else if (atom_gettype(e) == A_FLOAT)
        outlet_float(x->out, atom_getfloat(e));
    else if (atom_gettype(e) == A_SYM)
        outlet_anything(x->out, atom_getsym(e), 0, nullptr);
}

// Delivers the elements straight to the object bound to the name, past the outlet, in the same
// form as pack_output: a leading symbol becomes the selector. It does nothing without a name,
// without a bound object, or from an inlet other than the left.
void pack_send(t_pack *x, t_symbol *, long ac, t_atom *av)
{
    t_symbol *name = stdobj_sendname(&x->ob, ac, av);
    t_object *target = name ? stdobj_bound(name) : nullptr;
    if (!target || proxy_getinlet(&x->ob) != 0)
        return;
    if (atom_gettype(x->elements) == A_SYM)
        typedmess(target, atom_getsym(x->elements), static_cast<short>(x->count - 1), x->elements + 1);
    else
        typedmess(target, stdobj_syms().list, x->count, x->elements);
}

// One record for the preset being collected: the object, its class name,
// "list" and the elements.
void pack_preset(t_pack *x)
{
    t_object *buffer = stdobj_bound(gensym("_preset"));
    if (!buffer)
        return;
    // Three atoms lead the record, so up to 13 elements fit in the 16 local atoms.
    long n = x->count + 3;
    t_atom local[16];
    t_atom *record = atom_dynamic_start(local, 16, n);
    if (!record)
        return;
    atom_setobj(record, x);
    atom_setsym(record + 1, object_classname(x));
    atom_setsym(record + 2, stdobj_syms().list);
    for (long i = 0; i < x->count; ++i)
        record[3 + i] = x->elements[i];
    binbuf_insert(buffer, nullptr, n, record);
    // Comes after binbuf_insert has read the record, and takes both pointers because the record
    // need not be the local array.
    atom_dynamic_end(local, record);
}

const char *pack_typename(const t_atom *e)
{
    switch (atom_gettype(e)) {
    case A_LONG:
        return "int";
    case A_FLOAT:
        return "float";
    case A_SYM:
        return "symbol";
    default:
        return "???";
    }
}

// The index counts from 0 but the text from 1, so inlet 1 is described as Element 2. The type
// shown is that of the stored element, which is also the type it converts to.
void pack_assist(t_pack *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "Combined list from Inputs");
    else if (kind == STDOBJ_ASSIST_INLET && index == 0)
        stdobj_assist(text, "%s to be Element 1 In List, Causes Output", pack_typename(x->elements));
    else if (kind == STDOBJ_ASSIST_INLET && index > 0 && index < x->count)
        stdobj_assist(text, "%s to be Element %ld In List", pack_typename(x->elements + index), index + 1);
}

// ---- unpack -----------------------------------------------------------------------

enum : short { UNPACK_INT = A_LONG, UNPACK_FLOAT = A_FLOAT, UNPACK_SYM = A_SYM };

// The kind is fixed at creation and decides what is sent. The last value is kept as it was
// received, so its type may differ from the kind.
struct unpack_element {
    t_atom last;
    short kind;
    void *out;
};

struct t_unpack {
    t_object ob;
    t_atom_long count;
    unpack_element *elements;
};

void unpack_free(t_unpack *x)
{
    stdobj_freearray(x->elements);
}

void *unpack_new(t_symbol *, long ac, t_atom *av)
{
    const t_atom *args = av;
    if (ac <= 0)
        args = default_elements(&ac);
    ac = limit_elements(ac);
    auto *x = static_cast<t_unpack *>(object_alloc(s_pack.unpack));
    if (!x)
        return nullptr;
    x->elements = stdobj_newarray<unpack_element>(ac);
    if (!x->elements) {
        object_free(x);
        return nullptr;
    }
    x->count = ac;
    // Outlets, like inlets, are added from right to left, so going down from the last index puts
    // element 0 at the left.
    for (long i = ac - 1; i >= 0; --i) {
        unpack_element *e = &x->elements[i];
        // The starting value is stored too, so a bang before any input sends the elements the
        // object was made with.
        e->last = element_of(args + i);
        e->kind = static_cast<short>(atom_gettype(&e->last));
        // Int and float elements get a typed outlet. A symbol element gets an untyped one because
        // unpack_hand also sends numbers through it.
        e->out = outlet_new(x, e->kind == UNPACK_INT ? "int" : e->kind == UNPACK_FLOAT ? "float" : nullptr);
    }
    return x;
}

// The element keeps the value and sends it as its kind says.
void unpack_hand(t_unpack *x, long i, const t_atom *v)
{
    unpack_element *e = &x->elements[i];
    // Stored before sending, so a message that comes back to this object during the output already
    // finds the new value.
    e->last = *v;
    long vt = atom_gettype(v);
    bool number = vt == A_LONG || vt == A_FLOAT;
    // An int or float element converts numbers and sends zero for anything else, while a symbol
    // element passes ints, floats and symbols on in their own type. An int element given foo sends
    // 0 but remembers foo.
    if (e->kind == UNPACK_INT)
        outlet_int(e->out, number ? atom_toint(v) : 0);
    else if (e->kind == UNPACK_FLOAT)
        outlet_float(e->out, number ? atom_tofloat(v) : 0.0);
    else if (e->kind == UNPACK_SYM && vt == A_LONG)
        outlet_int(e->out, atom_getlong(v));
    else if (e->kind == UNPACK_SYM && vt == A_FLOAT)
        outlet_float(e->out, atom_getfloat(v));
    else if (e->kind == UNPACK_SYM && vt == A_SYM)
        outlet_anything(e->out, atom_getsym(v), 0, nullptr);
}

void unpack_list(t_unpack *x, t_symbol *, long ac, t_atom *av)
{
    // The shorter of the two lengths counts. With three elements, the list 5 6 sends 6 from the
    // second outlet, then 5 from the first, and the third stays silent with its old value.
    long n = ac < x->count ? ac : static_cast<long>(x->count);
    for (long i = n - 1; i >= 0; --i)
        unpack_hand(x, i, av + i);
}

void unpack_int(t_unpack *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    unpack_hand(x, 0, &a);
}

void unpack_float(t_unpack *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    unpack_hand(x, 0, &a);
}

// The atoms go to the elements after the first, which takes the selector.
void unpack_anything(t_unpack *x, t_symbol *s, long ac, t_atom *av)
{
    // One element is taken by the selector, so at most count - 1 atoms are used. With three
    // elements, "foo 1 2" sends 2, then 1, then foo, keeping the order right to left.
    long k = ac < x->count - 1 ? ac : static_cast<long>(x->count - 1);
    for (long i = k - 1; i >= 0; --i)
        unpack_hand(x, i + 1, av + i);
    t_atom a;
    atom_setsym(&a, s);
    unpack_hand(x, 0, &a);
}

void unpack_bang(t_unpack *x)
{
    for (long i = static_cast<long>(x->count) - 1; i >= 0; --i) {
        // unpack_hand writes to last, so it is given a copy rather than a pointer into the element
        // it is changing.
        t_atom again = x->elements[i].last;
        unpack_hand(x, i, &again);
    }
}

void unpack_assist(t_unpack *, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "Element %ld of List", index + 1);
    else if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist(text, "List to be Unpacked");
}

}  // namespace

void pack_initclass()
{
    auto b = classbuild<t_pack>::make<pack_new, pack_free>("pack");
    b.addmethod<pack_bang>("bang");
    b.addmethod<pack_int>("int");
    b.addmethod<pack_float>("float");
    b.addmethod<pack_symbol>("symbol");
    b.addmethod<pack_list>("list");
    b.addmethod<pack_set>("set");
    b.addmethod<pack_anything>("anything");
    b.addmethod<pack_nth>("nth");
    b.addmethod<pack_send>("send");
    b.addmethod<pack_preset>("preset");
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.addmethod<pack_assist, A_CANT>("assist");
    b.registerclass("box");
    // The alias gives the same class a second name, so a box named list is a full pack with the
    // same methods.
    class_alias(b.klass(), gensym("list"));
    s_pack.pack = b.klass();
}

void unpack_initclass()
{
    auto b = classbuild<t_unpack>::make<unpack_new, unpack_free>("unpack");
    b.addmethod<unpack_bang>("bang");
    b.addmethod<unpack_int>("int");
    b.addmethod<unpack_float>("float");
    b.addmethod<unpack_list>("list");
    b.addmethod<unpack_anything>("anything");
    b.addmethod<unpack_assist, A_CANT>("assist");
    b.registerclass("box");
    s_pack.unpack = b.klass();
    // The object maker is also given unpack_new directly. The empty braces leave the other members
    // of the structure at zero.
    objectmaker_words w{};
    w.unpack = unpack_new;
    objectmaker_set_words(&w);
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

// Either name leads to pack_initclass, which registers the class and its alias together.
constexpr class_deferred_name kPackNames[] = {{"box", "pack"}, {"box", "list"}};
constexpr class_deferred_name kUnpackNames[] = {{"box", "unpack"}, {"#N", "unpack"}};

}  // namespace

KIV_BUILTIN_FAMILY("pack", 180, pack_initclass, kPackNames);
KIV_BUILTIN_FAMILY("unpack", 300, unpack_initclass, kUnpackNames);
