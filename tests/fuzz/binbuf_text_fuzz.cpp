// Fuzz target for message text: any bytes are parsed into a binbuf, printed,
// parsed again and printed again. Beside the sanitizers' checks it asserts
// that printing is a fixed point after one round (the second text equals
// the first) and that the reparsed atoms are the first ones, floats apart
// (they keep six decimals). The lexer's flag forms (string mode included),
// the older lexer and evaluation without receivers run on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "kernel/data/binbuf_internal.h"
#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/binbuf.h"
#include "kiv/charset.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "tests/kernel/data/binbuf_testutil.h"

namespace {

using kivtest::atoms_of;

[[noreturn]] void fail(const char *what)
{
    kivfuzz::fail("binbuf_text_fuzz", what);
}

std::string print(void *b)
{
    t_handle h = sysmem_newhandle(0);
    t_atom_long size = 0;
    if (binbuf_totext(b, h, &size) != 0)
        fail("binbuf_totext failed");
    std::string text(size ? *h : "", static_cast<size_t>(size));
    sysmem_freehandle(h);
    return text;
}

bool same_atom(const t_atom &a, const t_atom &b)
{
    if (a.a_type == A_FLOAT)
        return b.a_type == A_FLOAT || b.a_type == A_SYM;  // six decimals; inf and nan read back as names
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type) {
    case A_SEMI:
    case A_COMMA:
        return true;
    default:
        return std::memcmp(&a.a_w, &b.a_w, sizeof a.a_w) == 0;
    }
}

void check_roundtrip(const uint8_t *data, size_t size)
{
    void *first = binbuf_new();
    void *second = binbuf_new();
    char *text = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
    if (binbuf_text(first, &text, static_cast<t_atom_long>(size)) != 0)
        fail("binbuf_text failed");
    std::string printed = print(first);
    char *again = printed.data();
    if (binbuf_text(second, &again, static_cast<t_atom_long>(printed.size())) != 0)
        fail("binbuf_text of printed text failed");
    if (print(second) != printed)
        fail("printing is not a fixed point");
    std::vector<t_atom> a = atoms_of(first), b = atoms_of(second);
    if (a.size() != b.size())
        fail("reparsed atom count differs");
    for (size_t i = 0; i < a.size(); i++) {
        if (!same_atom(a[i], b[i]))
            fail("reparsed atom differs");
    }
    binbuf_eval(first, 0, nullptr, nullptr);
    object_free(first);
    object_free(second);
}

void check_flags(const uint8_t *data, size_t size, long flags)
{
    std::vector<char> token(kTokenBuffer);
    char *text = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
    t_atom_long pos = 0;
    t_atom a;
    while (readatom_flags(token.data(), &text, &pos, static_cast<t_atom_long>(size), &a, flags)) {
        if (pos > static_cast<t_atom_long>(size))
            fail("read past the text");
        if (a.a_type == A_OBJ)
            object_free(a.a_w.w_obj);
    }
}

void check_atombuf(const uint8_t *data, size_t size)
{
    t_atombuf *x = nullptr;
    char *text = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
    cmdlex_setoldreadatom(1);
    atombuf_text(&x, &text, static_cast<t_atom_long>(size));
    cmdlex_setoldreadatom(0);
    t_handle h = sysmem_newhandle(0);
    t_atom_long length = 0;
    atombuf_totext(x, h, &length);
    std::vector<t_atom> saved(static_cast<size_t>(atombuf_count(x)) + 1);
    atombuf_save(x, saved.data(), static_cast<long>(saved.size()));
    atombuf_eval(x, 0, nullptr, nullptr);
    sysmem_freehandle(h);
    atombuf_free(x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    check_roundtrip(data, size);
    long flags = size ? data[0] & 15 : 0;
    check_flags(data, size, flags);
    check_atombuf(data, size);
    return 0;
}
