// Fuzz target for midiparse: any byte stream, with every outlet heard by a
// checker. Beside the sanitizers' checks it asserts that each message comes
// out as the channel, then one value from the outlet of its kind, then the
// "midievent" carrying its bytes, and that the channel, the value and the
// bytes agree: data bytes below 128, a channel status, a channel from 1 to
// 16, a note-off's list with velocity 0, a pitch bend within the range of
// the hires mode and computed from the two data bytes.
//
// Input: byte 0 chooses the hires mode (its value mod 4); then each byte is
// sent as an int, except 0xF4 (the next two bytes as a signed 16-bit int),
// 0xF5 (the next byte plus 0.5 as a float) and 0xFD ("bang").
#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/object/classbuild.h"
#include "tests/fuzz/fuzz_support.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"

namespace {

[[noreturn]] void fail(const char *what, long a = 0, long b = 0)
{
    kivfuzz::fail("midiparse_fuzz", what, std::to_string(a) + " " + std::to_string(b));
}

// What the checker has heard of the message under way.
struct Heard {
    long step = 0;  // 0 waiting for a channel, 1 for a value, 2 for the midievent
    t_atom_long channel = 0;
    long outlet = -1;
    t_atom value[2];
    long count = 0;
};

struct Checker {
    t_object ob;
    long outlet;
    Heard *heard;
    t_atom_long hires;
};

Heard s_heard;

void expect_step(Checker *x, long step)
{
    if (x->heard->step != step)
        fail("an output out of order", x->outlet, x->heard->step);
}

void checker_int(Checker *x, t_atom_long n)
{
    Heard &h = *x->heard;
    if (x->outlet == 6) {
        expect_step(x, 0);
        if (n < 1 || n > 16)
            fail("a channel out of range", n);
        h.channel = n;
        h.step = 1;
        return;
    }
    expect_step(x, 1);
    if (x->outlet != 3 && x->outlet != 4 && x->outlet != 5)
        fail("an int from a list outlet", x->outlet);
    h.outlet = x->outlet;
    atom_setlong(h.value, n);
    h.count = 1;
    h.step = 2;
}

void checker_float(Checker *x, double f)
{
    expect_step(x, 1);
    if (x->outlet != 5 || x->hires == 0 || x->hires == 2)
        fail("a float from an int outlet", x->outlet, static_cast<long>(x->hires));
    x->heard->outlet = 5;
    atom_setfloat(x->heard->value, f);
    x->heard->count = 1;
    x->heard->step = 2;
}

void checker_list(Checker *x, t_symbol *, long ac, t_atom *av)
{
    expect_step(x, 1);
    if (x->outlet > 2 || ac != 2 || atom_gettype(av) != A_LONG || atom_gettype(av + 1) != A_LONG)
        fail("a list that is not two ints from a list outlet", x->outlet, ac);
    x->heard->outlet = x->outlet;
    x->heard->value[0] = av[0];
    x->heard->value[1] = av[1];
    x->heard->count = 2;
    x->heard->step = 2;
}

void check_bend(const Checker *x, const Heard &h, t_atom_long lsb, t_atom_long msb)
{
    const t_atom_long v = msb * 128 + lsb - 8192;
    bool ok;
    switch (x->hires) {
    case 0: ok = atom_getlong(h.value) == msb; break;
    case 2: ok = atom_getlong(h.value) == v; break;
    default: ok = atom_getfloat(h.value) == static_cast<double>(v) / 8192.0; break;
    }
    if (!ok)
        fail("a pitch bend not made of its bytes", lsb, msb);
}

void check_one(const Heard &h, t_atom_long data)
{
    if (atom_getlong(h.value) != data)
        fail("a value that is not the data byte", static_cast<long>(data));
}

// The whole message: its bytes against the channel and value sent before.
void checker_anything(Checker *x, t_symbol *s, long ac, t_atom *av)
{
    Heard &h = *x->heard;
    expect_step(x, 2);
    if (x->outlet != 7 || s != gensym("midievent") || ac < 2 || ac > 3)
        fail("not a midievent", x->outlet, ac);
    t_atom_long b[3] = {0, 0, 0};
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) != A_LONG)
            fail("a midievent atom that is no int", i);
        b[i] = atom_getlong(av + i);
        if (i > 0 && (b[i] < 0 || b[i] > 127))
            fail("a data byte out of range", i, static_cast<long>(b[i]));
    }
    const t_atom_long kind = b[0] >> 4;
    if (b[0] < 0x80 || b[0] >= 0xF0)
        fail("no channel status", static_cast<long>(b[0]));
    if ((b[0] & 15) + 1 != h.channel)
        fail("the channel does not match the status", static_cast<long>(b[0]), static_cast<long>(h.channel));
    const long wantcount = kind == 0xC || kind == 0xD ? 2 : 3;
    const long wantoutlet[] = {0, 0, 1, 2, 3, 4, 5};
    if (ac != wantcount || h.outlet != wantoutlet[kind - 8])
        fail("the value came from the wrong outlet", h.outlet, static_cast<long>(kind));
    if (kind == 0xE)
        check_bend(x, h, b[1], b[2]);
    else if (kind == 0xC || kind == 0xD)
        check_one(h, b[1]);
    else if (atom_getlong(h.value) != b[1] || atom_getlong(h.value + 1) != (kind == 8 ? 0 : b[2]))
        fail("a list that is not the data bytes", static_cast<long>(b[1]), static_cast<long>(b[2]));
    h = Heard{};
}

t_kivclass *checker_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Checker>::make<nullptr, nullptr>("midiparse_fuzz_checker");
        b.addmethod<checker_int>("int");
        b.addmethod<checker_float>("float");
        b.addmethod<checker_list>("list");
        b.addmethod<checker_anything>("anything");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

void send_int(t_object *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    typedmess(x, gensym("int"), 1, &a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    if (size < 1)
        return 0;
    const t_atom_long hires = data[0] % 4;
    t_atom arg[2];
    atom_setsym(arg, gensym("@hires"));
    atom_setlong(arg + 1, hires);
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("midiparse"), 2, arg));
    if (!x)
        return 0;
    Checker *checkers[8];
    for (long i = 0; i < 8; ++i) {
        checkers[i] = static_cast<Checker *>(object_alloc(checker_class()));
        checkers[i]->outlet = i;
        checkers[i]->heard = &s_heard;
        checkers[i]->hires = hires;
        outlet_add(outlet_nth(x, i), checkers[i]);
    }
    s_heard = Heard{};
    for (size_t i = 1; i < size; ++i) {
        if (s_heard.step != 0)
            fail("a message left unfinished", s_heard.step);
        const uint8_t b = data[i];
        if (b == 0xF4 && i + 2 < size) {
            send_int(x, static_cast<int16_t>(data[i + 1] | data[i + 2] << 8));
            i += 2;
        } else if (b == 0xF5 && i + 1 < size) {
            t_atom f;
            atom_setfloat(&f, data[++i] + 0.5);
            typedmess(x, gensym("float"), 1, &f);
        } else if (b == 0xFD) {
            typedmess(x, gensym("bang"), 0, nullptr);
        } else {
            send_int(x, b);
        }
    }
    object_free(x);
    for (Checker *c : checkers)
        object_free(c);
    return 0;
}
