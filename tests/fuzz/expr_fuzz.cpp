// Fuzz target for the expression language: any text compiled as an
// expression (through expr_new, through an "expr" box made from box text,
// and as the condition and message of an "if" box) and evaluated with inlet
// values from the input, extreme and non-finite ones included, beside a
// small table, an empty one and a missing one. Beside the sanitizers'
// checks it asserts that an evaluation that succeeds gives an integer,
// float or symbol, and that the table keeps its size.
//
// Input: byte 0 chooses the paths, bytes 1 to 36 are nine 4-byte inlet
// values, the rest is the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/tabledata.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/expr.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr size_t kValues = 9 * 4;

kivtest::TableData *s_table = nullptr;

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    kivfuzz::start_quietly();
    s_table = kivtest::tabledata_new("t", {0, 0, 0});
    kivtest::tabledata_new("e", {});
}

[[noreturn]] void fail(const char *what) { kivfuzz::fail("expr_fuzz", what); }

// One inlet value of the chosen type from 4 bytes: integers reach both ends
// of the 64-bit range, floats every bit pattern (NaN and infinities too),
// symbols name the table, the empty table, no table or nothing.
t_atom value(const uint8_t *v, short type)
{
    uint32_t bits;
    std::memcpy(&bits, v, 4);
    t_atom a;
    switch (type) {
    case A_FLOAT: {
        float f;
        std::memcpy(&f, &bits, 4);
        atom_setfloat(&a, bits % 7 == 0 ? static_cast<double>(static_cast<int32_t>(bits)) * 1e12 : f);
        break;
    }
    case A_SYM: {
        static const char *const names[] = {"t", "e", "nosuch", ""};
        atom_setsym(&a, gensym(names[bits % 4]));
        break;
    }
    default:
        switch (bits % 5) {
        case 0: atom_setlong(&a, INT64_MIN); break;
        case 1: atom_setlong(&a, INT64_MAX); break;
        default: atom_setlong(&a, static_cast<int32_t>(bits) / 5); break;
        }
        break;
    }
    return a;
}

void check_result(const t_atom &r)
{
    if (r.a_type != A_LONG && r.a_type != A_FLOAT && r.a_type != A_SYM)
        fail("a result that is not a number or symbol");
    if (r.a_type == A_SYM && !r.a_w.w_sym)
        fail("a null symbol result");
}

void fuzz_exprnew(const std::string &text, const uint8_t *values, uint8_t mode)
{
    t_atom a;
    atom_setsym(&a, gensym(text.c_str()));
    t_atom types[9];
    t_object *x = expr_new(1, &a, types);
    if (!x)
        return;
    t_atom in[9];
    for (int i = 0; i < 9; i++) {
        // Now and then an atom of another type than the position asks for.
        short type = (mode & 4) && i == 0 ? A_FLOAT : types[i].a_type;
        in[i] = value(values + 4 * i, type);
    }
    for (long count : {9L, static_cast<long>(mode >> 4) % 10}) {
        t_atom r;
        if (expr_eval(x, count, in, &r))
            check_result(r);
    }
    freeobject(x);
}

void fuzz_box(const char *cls, const std::string &text, const uint8_t *values)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text.c_str());
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(cls), ac, av));
    sysmem_freeptr(av);
    if (!x)
        return;
    t_atom in[9];
    for (int i = 0; i < 9; i++)
        in[i] = value(values + 4 * i, static_cast<short>(1 + values[4 * i] % 3));
    typedmess(x, gensym("set"), 9, in);
    typedmess(x, gensym("bang"), 0, nullptr);
    typedmess(x, gensym("int"), 1, &in[0]);
    t_atom f = value(values, A_FLOAT);
    typedmess(x, gensym("float"), 1, &f);
    freeobject(x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    if (size < 1 + kValues)
        return 0;
    uint8_t mode = data[0];
    const uint8_t *values = data + 1;
    std::string text(reinterpret_cast<const char *>(data + 1 + kValues), size - 1 - kValues);
    text = text.substr(0, text.find('\0'));
    fuzz_exprnew(text, values, mode);
    if (mode & 1)
        fuzz_box("expr", text, values);
    // Messages to named receivers reach whatever the kernel binds to names:
    // the message evaluator's own target fuzzes that.
    if ((mode & 2) && text.find(';') == std::string::npos && text.find("send") == std::string::npos)
        fuzz_box("if", (mode & 8) ? text : text + " then $i1 $f2 else out2 $s3 set", values);
    if (s_table->size != 3)
        fail("the table changed size");
    return 0;
}
