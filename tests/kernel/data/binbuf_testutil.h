// Helpers for the message-buffer tests: an owning binbuf, its text and
// atoms, and a one-word description of atoms so tables stay readable
// ("S:foo L:1 F:2.5 ; , $1 $$1-foo O:classname").
#ifndef KIV_TESTS_KERNEL_DATA_BINBUF_TESTUTIL_H
#define KIV_TESTS_KERNEL_DATA_BINBUF_TESTUTIL_H

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivtest {

// A binbuf freed with the test.
class Binbuf {
public:
    Binbuf() : x_(static_cast<t_binbuf *>(binbuf_new())) {}
    ~Binbuf()
    {
        if (x_)
            object_free(x_);
    }
    Binbuf(const Binbuf &) = delete;
    Binbuf &operator=(const Binbuf &) = delete;
    t_binbuf *get() const { return x_; }
    t_binbuf *operator->() const { return x_; }
    operator void *() const { return x_; }

private:
    // Freed exactly once by the destructor. Copying is deleted because two owners would otherwise
    // free the same object.
    t_binbuf *x_;
};

inline short settext(void *b, const std::string &text)
{
    // binbuf_text takes the address of a moving pointer, so it gets this local one and the
    // caller's string object is not touched.
    char *p = const_cast<char *>(text.data());
    return binbuf_text(b, &p, static_cast<t_atom_long>(text.size()));
}

inline std::string totext(void *b)
{
    t_handle h = sysmem_newhandle(0);
    // Starts at -1 so that a call that leaves it unset yields an empty string below.
    t_atom_long size = -1;
    short err = binbuf_totext(b, h, &size);
    // The length comes from size and not from a terminator, and the copy is made before the handle
    // is freed.
    std::string text = err == 0 && size > 0 ? std::string(*h, static_cast<size_t>(size)) : std::string();
    sysmem_freehandle(h);
    return text;
}

inline std::vector<t_atom> atoms_of(void *b)
{
    std::vector<t_atom> atoms;
    // Both positions must start at 0. binbuf_getatom moves them on with each call, and its first
    // nonzero result ends the loop.
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    while (binbuf_getatom(b, &p1, &p2, &a) == 0)
        atoms.push_back(a);
    return atoms;
}

inline std::string describe(const t_atom &a)
{
    char text[64];
    auto name = [&a] { return std::string(a.a_w.w_sym && a.a_w.w_sym->s_name ? a.a_w.w_sym->s_name : "(null)"); };
    switch (a.a_type) {
    case A_LONG:
        return "L:" + std::to_string(a.a_w.w_long);
    case A_FLOAT:
        // %g keeps six significant digits, so 2.5 gives "F:2.5", but two floats that differ only
        // further down look equal. Compare w_float itself where exactness matters.
        std::snprintf(text, sizeof text, "F:%g", a.a_w.w_float);
        return text;
    case A_SYM:
        return "S:" + name();
    case A_OBJ:
        return std::string("O:") + (a.a_w.w_obj ? object_classname(a.a_w.w_obj)->s_name : "null");
    case A_SEMI:
        return ";";
    case A_COMMA:
        return ",";
    case A_DOLLAR:
        return "$" + std::to_string(a.a_w.w_long);
    case A_DOLLSYM:
        return "$$" + name();
    default:
        return "?" + std::to_string(a.a_type);
    }
}

inline std::string describe(const std::vector<t_atom> &atoms)
{
    std::string out;
    for (const t_atom &a : atoms)
        out += (out.empty() ? "" : " ") + describe(a);
    return out;
}

inline std::string describe(long ac, const t_atom *av)
{
    // A negative count is taken as zero, which keeps the end pointer from falling before av.
    return describe(std::vector<t_atom>(av, av + (ac > 0 ? ac : 0)));
}

inline t_atom asemi()
{
    t_atom a;
    a.a_type = A_SEMI;
    // The separator carries no value; setting one keeps copies of the atom from holding
    // indeterminate data.
    a.a_w.w_long = 0;
    return a;
}

inline t_atom acomma()
{
    t_atom a;
    a.a_type = A_COMMA;
    a.a_w.w_long = 0;
    return a;
}

inline t_atom adollar(t_atom_long n)
{
    t_atom a;
    a.a_type = A_DOLLAR;
    a.a_w.w_long = n;
    return a;
}

inline t_atom adollsym(const char *text)
{
    t_atom a;
    a.a_type = A_DOLLSYM;
    a.a_w.w_sym = gensym(text);
    return a;
}

}  // namespace kivtest

#endif
