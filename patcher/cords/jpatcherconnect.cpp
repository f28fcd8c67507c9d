// Patch cords by message: "connect" by ends (box-list positions or boxes),
// old-format "fasten" and "lcolor", "disconnect" and "sendpatchline", and
// the functions behind them. Connecting the same ends twice makes one
// cord.
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

bool is_number(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }
bool is_end(const t_atom *a) { return is_number(a) || atom_gettype(a) == A_OBJ; }

// A number is a position in the box list (0: the backmost box).
t_object *end_box(t_jpatcher *p, const t_atom *a)
{
    if (atom_gettype(a) == A_OBJ)
        return jpatcher_resolve_boxatom(p, a);
    t_atom_long n = atom_getlong(a);
    return n >= 0 && n < jpatcher_boxcount(p) ? static_cast<t_object *>(linklist_getindex(p->boxlist, n)) : nullptr;
}

bool connect_shape(long ac, const t_atom *av)
{
    if ((ac != 4 && ac != 5) || !av)
        return false;
    return is_end(av) && is_number(av + 1) && is_end(av + 2) && is_number(av + 3) && (ac == 4 || is_number(av + 4));
}

t_kiv_err connect_message(t_jpatcher *p, t_symbol *s, long ac, t_atom *av)
{
    return jpatcher_connect(jpatcher_obj(p), s, ac, av);
}

// Old format: a connection whose further numbers are the cord's midpoints,
// taken in pairs, each read as an integer.
t_kiv_err jpatcher_fasten(t_jpatcher *p, t_symbol *s, long ac, t_atom *av)
{
    p->lastnewline = nullptr;
    if (jpatcher_connect(jpatcher_obj(p), s, ac < 4 ? ac : 4, av) != 0 || !p->lastnewline)
        return KIV_ERR_GENERIC;
    long extra = (ac & ~1L) - 4;
    if (extra <= 0)
        return KIV_ERR_NONE;
    auto *points = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(extra) * sizeof(t_atom)));
    if (!points)
        return KIV_ERR_OUT_OF_MEM;
    for (long i = 0; i < extra; ++i)
        atom_setfloat(points + i, static_cast<double>(atom_getlong(av + 4 + i)));
    object_attr_setvalueof(p->lastnewline, gensym("midpoints"), extra, points);
    sysmem_freeptr(points);
    return KIV_ERR_NONE;
}

// Old format: the colour of the last cord by its code.
void jpatcher_lcolor(t_jpatcher *p, t_atom_long code)
{
    if (!p->lastnewline)
        return;
    t_jrgba c{};
    if (code == 1)
        c = t_jrgba{0.6667, 0.6667, 0.6667, 1.0};
    else if (code <= 0)
        c = jpatcher_cordcolor(p);
    else
        set_jrgba_from_boxcolor_index(static_cast<long>(code), &c);
    jpatchline_set_color(p->lastnewline, &c);
}

// The first cord with the four ends of the atoms, or null; the
// refusals of the cord messages come first.
t_object *named_line(t_jpatcher *p, long ac, t_atom *av)
{
    if (msg_debug_intraceloop() || !p->linelist || ac < 4 || !av)
        return nullptr;
    t_object *found = nullptr;
    patcher_find<t_object>(p->linelist, [&](t_object *line) {
        if (jpatcher_findline(line, av))
            found = line;
        return found != nullptr;
    });
    return found;
}

t_kiv_err jpatcher_disconnect(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    t_object *line = named_line(p, ac, av);
    if (!line)
        return KIV_ERR_GENERIC;
    object_free(line);
    return KIV_ERR_NONE;
}

t_kiv_err jpatcher_sendpatchline(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    t_object *line = named_line(p, ac, av);
    if (!line)
        return KIV_ERR_GENERIC;
    if (ac > 4 && atom_gettype(av + 4) == A_SYM)
        typedmess(line, atom_getsym(av + 4), static_cast<short>(ac - 5), av + 5);
    return KIV_ERR_NONE;
}

}  // namespace

void jpatcher_class_addconnecting(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<connect_message>("connect");
    b.addmethod<jpatcher_disconnect>("disconnect");
    b.addmethod<jpatcher_sendpatchline>("sendpatchline");
    b.addmethod<jpatcher_fasten>("fasten");
    b.addmethod<jpatcher_lcolor>("lcolor");
}

extern "C" t_kiv_err jpatcher_connect(t_object *x, t_symbol *, long ac, t_atom *av) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return KIV_ERR_GENERIC;
    if (!connect_shape(ac, av)) {
        post("patcher: connect: invalid arguments");
        return KIV_ERR_GENERIC;
    }
    t_object *src = end_box(p, av);
    t_object *dst = end_box(p, av + 2);
    long outlet = static_cast<long>(atom_getlong(av + 1));
    long inlet = static_cast<long>(atom_getlong(av + 3));
    if (ac == 5) {
        t_atom_long code = atom_getlong(av + 4);
        return jpatcher_connectobj(x, src, outlet, dst, inlet, code > 0 ? static_cast<long>(code) : 0, code < 0);
    }
    t_object *line = jpatcher_doconnectobj(x, src, outlet, dst, inlet);
    if (!line)
        return KIV_ERR_GENERIC;
    if (p->hidenew)
        jpatchline_set_hidden(line, 1);
    return KIV_ERR_NONE;
}

extern "C" t_object *jpatcher_doconnectobj(t_object *x, t_object *src, long outlet, t_object *dst, long inlet) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !src || !dst || jpatcher_getpatchline(x, src, outlet, dst, inlet))
        return nullptr;
    t_atom av[5];
    atom_setobj(av, x);
    atom_setobj(av + 1, src);
    atom_setlong(av + 2, outlet);
    atom_setobj(av + 3, dst);
    atom_setlong(av + 4, inlet);
    // The cord is the patcher's: made through the object maker it would
    // become the newest object, which the next old-format "newobj" adopts,
    // and its box would then hold a cord the patcher frees first.
    t_object *newest = g_kiv_newest;
    auto *line = static_cast<t_object *>(object_new_typed(psyms().nobox, psyms().jpatchline, 5, av));
    g_kiv_newest = newest;
    if (line)
        p->lastnewline = line;
    return line;
}

extern "C" t_kiv_err jpatcher_connectobj(t_object *x, t_object *src, long outlet, t_object *dst, long inlet,
                                         long colorcode, long hidden) noexcept
{
    t_object *line = jpatcher_doconnectobj(x, src, outlet, dst, inlet);
    if (!line)
        return KIV_ERR_GENERIC;
    if (colorcode) {
        t_jrgba c{};
        set_jrgba_from_boxcolor_index(colorcode, &c);
        jpatchline_set_color(line, &c);
    }
    if (hidden)
        jpatchline_set_hidden(line, 1);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_connectobj_withlineformat(t_object *x, t_object *src, long outlet, t_object *dst,
                                                        long inlet, t_dictionary *format) noexcept
{
    t_object *line = jpatcher_doconnectobj(x, src, outlet, dst, inlet);
    if (!line)
        return KIV_ERR_GENERIC;
    if (format)
        jpatchline_applyformatting(reinterpret_cast<t_jpatchline *>(line), format);
    return KIV_ERR_NONE;
}

extern "C" void set_jrgba_from_boxcolor_index(long code, t_jrgba *color) noexcept
{
    if (color)
        *color = jbox_palette(code >= 1 && code <= 16 ? code - 1 : 0);
}
