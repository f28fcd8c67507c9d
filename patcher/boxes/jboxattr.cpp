// The attributes and messages that jbox_initclass gives every
// user-interface class, and the accessors that do more than store.
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxtext.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

using Build = classbuild<t_jbox>;

t_symbol *empty() { return psyms().empty; }

void notify(t_jbox *b, t_symbol *what) { jpatcher_boxnotify(b->patcher, jbox_obj(b), what); }

// Writes the n values of v only after attrdecl_answer has succeeded, so on an error *av is left
// exactly as that call left it. The v array must hold at least n numbers.
t_kiv_err answer_rect_part(long *ac, t_atom **av, const double *v, long n)
{
    t_kiv_err err = attrdecl_answer(ac, av, n);
    if (err == 0)
        for (long i = 0; i < n; ++i)
            atom_setfloat(*av + i, v[i]);
    return err;
}

// Numbers given replace the rectangle's components from the first one on;
// components without a number keep their values.
t_rect rect_with(t_rect r, long first, long max, long ac, const t_atom *av)
{
    // The pointers lead into r, which is a copy, so the caller's rectangle stays as it was. First
    // plus max must not exceed 4, or the index runs past the array. With {10, 20, 100, 50}, first
    // 2, max 2 and the single atom 30, only parts[2] is written and the result is {10, 20, 30,
    // 50}.
    double *parts[4] = {&r.x, &r.y, &r.width, &r.height};
    // Atoms beyond max are ignored, and a null av gives the rectangle back unchanged.
    for (long i = 0; i < ac && i < max && av; ++i)
        *parts[first + i] = atom_getfloat(av + i);
    return r;
}

// ---- Rectangles ------------------------------------------------------------------------

t_kiv_err presentation_rect_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    // A box outside presentation answers with its patching rectangle, because presentation_set
    // clears the other one. The partial getters, such as the one for presentation_position, read
    // the stored presentation rectangle whatever the flag says.
    const t_rect &r = b->presentation ? b->presentation_rect : b->patching_rect;
    double v[4] = {r.x, r.y, r.width, r.height};
    return answer_rect_part(ac, av, v, 4);
}

// One setter serves the whole rectangles and their parts. Pres picks the rectangle, First and
// Count the slice of {x, y, width, height}, and Exact refuses any other number of atoms. <false,
// 2, 2, true> therefore sets the patching width and height and needs both.
template <bool Pres, long First, long Count, bool Exact>
t_kiv_err rect_part_set(t_jbox *b, t_object *, long ac, t_atom *av)
{
    if (Exact && ac != Count)
        return KIV_ERR_GENERIC;
    // The new rectangle is built in full from the current one and handed to jbox_applyrect. The
    // field is not written here, so whatever jbox_applyrect does for a change applies to partial
    // changes as well.
    t_rect r = rect_with(Pres ? b->presentation_rect : b->patching_rect, First, Count, ac, av);
    jbox_applyrect(b, &r, Pres);
    return KIV_ERR_NONE;
}

// The reading side of rect_part_set, with the same slice: First 2 and Count 2 answer v[2] and
// v[3], width and height. First plus Count must stay within 4.
template <bool Pres, long First, long Count>
t_kiv_err rect_part_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    const t_rect &r = Pres ? b->presentation_rect : b->patching_rect;
    double v[4] = {r.x, r.y, r.width, r.height};
    return answer_rect_part(ac, av, v + First, Count);
}

// Both rectangles, each followed by its own change notification.
template <long First, long Count, bool Exact>
t_kiv_err both_set(t_jbox *b, t_object *, long ac, t_atom *av)
{
    // Without Exact, fewer numbers are accepted and change only the leading components, so a
    // position with one number moves x and keeps y in both rectangles.
    if (Exact && ac != Count)
        return KIV_ERR_GENERIC;
    t_rect r = rect_with(b->presentation_rect, First, Count, ac, av);
    jbox_applyrect(b, &r, true);
    // The attribute being set is rect, position or size, which has no value of its own. The touch
    // therefore names the attribute whose rectangle has really changed.
    object_attr_touch(b, psyms().presentation_rect);
    // Starts again from the patching rectangle rather than reusing r, so components without a
    // number keep each rectangle's own value. Given 5 6, a presentation {0, 0, 50, 20} becomes {5,
    // 6, 50, 20} while a patching {100, 200, 60, 22} becomes {5, 6, 60, 22}.
    r = rect_with(b->patching_rect, First, Count, ac, av);
    jbox_applyrect(b, &r, false);
    object_attr_touch(b, psyms().patching_rect);
    return KIV_ERR_NONE;
}

// ---- Flags ---------------------------------------------------------------------------------

template <char t_jbox::*F>
t_kiv_err onoff_notify_set(t_jbox *b, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // Any non-zero number is stored as 1, so the field only receives 0 or 1 from here.
    b->*F = atom_getlong(av) ? 1 : 0;
    // The name comes from the attribute itself, which lets one template serve hidden, opaque and
    // useimagebuffer without being told which it is. The patcher is notified even when the value
    // is the same as before.
    notify(b, attr_getname(attr));
    return KIV_ERR_NONE;
}

t_kiv_err background_set(t_jbox *b, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    char v = atom_getlong(av) ? 1 : 0;
    // The value is reduced to 0 or 1 before the comparison, so 7 on a box already at 1 counts as
    // no change. Returning here matters because the steps below reorder the box, and setting the
    // same value again would move it.
    if (v == b->background)
        return KIV_ERR_NONE;
    b->background = v;
    // Runs when the flag is cleared as well as when it is set, and after the field holds the new
    // value.
    jbox_sendtoback(b);
    notify(b, psyms().background);
    return KIV_ERR_NONE;
}

t_kiv_err ignoreclick_set(t_jbox *b, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    char old = b->ignoreclick;
    b->ignoreclick = atom_getlong(av) ? 1 : 0;
    notify(b, psyms().ignoreclick);
    // The annotation attribute is disabled while clicks are ignored. Going from 1 to 0 enables it
    // again and a new 1 disables it; only 0 to 0 skips the call, as there is nothing to undo.
    if (old || b->ignoreclick)
        object_attr_setdisabled(b, psyms().annotation, b->ignoreclick);
    return KIV_ERR_NONE;
}

t_kiv_err presentation_set(t_jbox *b, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    char v = atom_getlong(av) ? 1 : 0;
    // Setting the current value again must stop here, or a box already in presentation would have
    // its presentation rectangle replaced by its patching rectangle.
    if (v == b->presentation)
        return KIV_ERR_NONE;
    b->presentation = v;
    if (v) {
        // A box entering presentation starts at its patching position and size. Code that sets
        // both attributes has to switch presentation on first and give presentation_rect
        // afterwards, since this step replaces an earlier rectangle.
        t_rect r = b->patching_rect;
        jbox_applyrect(b, &r, true);
    } else {
        // Leaving presentation forgets the rectangle: switching off and on again brings the box
        // back at its patching rectangle, not at its former presentation one.
        b->presentation_rect = t_rect{};
    }
    notify(b, psyms().presentation);
    return KIV_ERR_NONE;
}

// ---- Fonts and colours -------------------------------------------------------------------

// Every font change keeps the box's text in proportion: the measurements
// before, the new value, then the size after.
template <typename Store>
t_kiv_err font_change(t_jbox *b, t_object *attr, Store store)
{
    // The setters check their atoms before coming here, because there is no way out between this
    // call and the update that completes it. The old size has to be measured before store()
    // overwrites the font field.
    jbox_prepareforfontchanges(b);
    store();
    t_symbol *name = attr_getname(attr);
    // Records the attribute in the box's style marks before the size update and jbox_fontchanged
    // run, so both work with the mark and the new value in place.
    jbox_style_markset(b, name);
    jbox_updatesizeafterfontchanges(b);
    jbox_fontchanged(b, name);
    return KIV_ERR_NONE;
}

t_kiv_err fontname_set(t_jbox *b, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    // The lambda captures plain pointers. That holds because font_change calls it before returning
    // and does not keep it.
    return font_change(b, attr, [b, av] { b->fontname = atom_getsym(av); });
}

// An integer, or the symbols "bold", "italic" and "bold_italic" (any other
// symbol is regular); other atoms change nothing.
t_kiv_err fontface_set(t_jbox *b, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // A float atom ends here with success and without any font change, so it causes no resize and
    // no notification.
    if (atom_gettype(av) != A_LONG && atom_gettype(av) != A_SYM)
        return KIV_ERR_NONE;
    return font_change(b, attr, [b, av] {
        if (atom_gettype(av) == A_LONG) {
            b->fontface = static_cast<char>(atom_getlong(av));
            return;
        }
        t_symbol *s = atom_getsym(av);
        // The numbers follow the order of the attribute's enumvals list: regular 0, bold 1, italic
        // 2, bold italic 3. Changing one order means changing the other.
        b->fontface = s == gensym("bold") ? 1 : s == gensym("italic") ? 2 : s == gensym("bold_italic") ? 3 : 0;
    });
}

t_kiv_err fontsize_set(t_jbox *b, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // The size goes through jbox_setfontsize instead of straight into the field, unlike the name
    // and the face.
    return font_change(b, attr, [b, av] { jbox_setfontsize(b, atom_getfloat(av)); });
}

t_kiv_err textjustification_set(t_jbox *b, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    jbox_settextjustification(b, static_cast<long>(atom_getlong(av)));
    // A box being made validates its rectangles once it is ready, and its
    // text field, which nobody but itself hears yet, already has the
    // justification fontchanged would set again: only the redraw is left.
    if (!(b->boxstate & JBOX_STATE_READY) && !(b->textfield && object_hasclients(b->textfield))) {
        jbox_redraw(b);
        return KIV_ERR_NONE;
    }
    // Reached once the box is ready, or earlier if its text field has clients. Those cases need
    // the full font change handling, which is also given the attribute's name.
    jbox_fontchanged(b, attr_getname(attr));
    return KIV_ERR_NONE;
}

t_kiv_err textcolor_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    // Without a text field there is no colour to report: the answer is success with zero atoms, so
    // a caller has to look at *ac before reading *av.
    if (!b->textfield) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    // Read in place when the field's colour is its own record's, as
    // finding its attribute by name would read it.
    t_jrgba c{};
    // When the colour cannot be read in place, the field's own attribute answers and takes care of
    // ac and av itself. attrdecl_answer is called only on the other path, so the answer is
    // prepared once.
    if (!textfield_plain_textcolor(b->textfield, &c))
        return object_attr_getvalueof(b->textfield, psyms().textcolor, ac, av);
    t_kiv_err err = attrdecl_answer(ac, av, 4);
    if (err == 0)
        attrdecl_jrgba_to_atoms(&c, *av);
    return err;
}

t_kiv_err textcolor_set(t_jbox *b, t_object *, long ac, t_atom *av)
{
    // All four components are needed here; three are refused, unlike in color_set. Atoms after the
    // fourth are ignored.
    if (ac < 4 || !av || !b->textfield)
        return KIV_ERR_GENERIC;
    // Every box read sets its colour on a field nobody but itself hears
    // yet: numbers are set in place then.
    TextFieldValue v{psyms().textcolor, 4, {}};
    bool numbers = true;
    // The loop stops after the first atom that is not a number, which can leave v partly filled.
    // That does no harm because v is used only when all four atoms were numbers.
    for (int i = 0; i < 4 && numbers; ++i) {
        numbers = atom_gettype(av + i) == A_FLOAT || atom_gettype(av + i) == A_LONG;
        v.values[i] = atom_getfloat(av + i);
    }
    // The test on numbers comes first so that an incomplete v never reaches the field. If the
    // field declines the direct write, the original atoms go through its textcolor attribute
    // below.
    if (numbers && textfield_set_unheard(b->textfield, &v, 1))
        return KIV_ERR_NONE;
    return object_attr_setvalueof(b->textfield, psyms().textcolor, 4, av);
}

// One number picks a palette entry; three or four are a colour.
t_kiv_err color_set(t_jbox *b, t_object *, long ac, t_atom *av)
{
    // A single number is an index for jbox_palette, not a grey level. Zero, two or more than four
    // atoms are refused before the colour is touched, and nothing is notified.
    if (ac == 1 && av) {
        b->color = jbox_palette(atom_getlong(av));
    } else if (ac == 3 || ac == 4) {
        attrdecl_atoms_to_jrgba(ac, av, &b->color);
    } else {
        return KIV_ERR_GENERIC;
    }
    notify(b, psyms().color);
    return KIV_ERR_NONE;
}

// ---- Texts ------------------------------------------------------------------------------------

template <char *t_jbox::*F>
t_kiv_err text_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    // The C string is turned into a symbol on each read, and a null pointer answers as the empty
    // symbol, so callers get a symbol either way.
    if (err == 0)
        atom_setsym(*av, b->*F ? gensym(b->*F) : empty());
    return err;
}

// The box keeps its own copy of the text (null for the empty text).
template <char *t_jbox::*F, bool Notify>
t_kiv_err text_set(t_jbox *b, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    const char *text = atom_getsym(av)->s_name;
    char *copy = nullptr;
    if (*text) {
        size_t len = std::strlen(text);
        // The extra byte holds the terminator: "abc" takes 4 bytes. The copy is made before the
        // old text is freed, so running out of memory returns an error and leaves the old text in
        // place.
        copy = sysmem_newptr(static_cast<t_ptr_size>(len + 1));
        if (!copy)
            return KIV_ERR_OUT_OF_MEM;
        std::memcpy(copy, text, len + 1);
    }
    sysmem_freeptr(b->*F);
    b->*F = copy;
    // Decided at compile time by the attribute row: annotation notifies the patcher, hint changes
    // silently.
    if constexpr (Notify)
        notify(b, attr_getname(attr));
    return KIV_ERR_NONE;
}

t_kiv_err varname_set(t_jbox *b, t_object *, long ac, t_atom *av)
{
    // Setting varname without an argument passes the empty symbol to jbox_setname. Its result is
    // returned as it is, so a refusal there reaches whoever set the attribute.
    return jbox_setname(b, ac > 0 && av ? atom_getsym(av) : empty());
}

t_kiv_err jspainterfile_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    // The box stores no file name. It is read from the painter attached to the box under the
    // jspainter key, and a box without a painter answers with the empty symbol.
    t_object *painter = nullptr;
    object_obex_lookup(b, psyms().jspainter, &painter);
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setsym(*av, painter ? object_attr_getsym(painter, gensym("filename")) : empty());
    return err;
}

// The script painter is made on the script engine's classes, which must
// have set up their globals first: a script object made and freed at once
// does that, outside any patcher or box.
t_kiv_err jspainterfile_set(t_jbox *b, t_object *, long ac, t_atom *av)
{
    t_symbol *key = psyms().jspainter;
    t_object *painter = nullptr;
    // The old painter goes before the new name is even read, so an empty name is the way to remove
    // a painter. It is told to reset the box while it is still attached, and only then taken out
    // of the box.
    if (object_obex_lookup(b, key, &painter) == 0 && painter) {
        object_method(painter, gensym("resetbox"));
        object_obex_chuck(b, key);
    }
    t_symbol *name = ac > 0 && av ? atom_getsym(av) : empty();
    t_symbol *nobox = psyms().nobox;
    // A painter class that is not loaded counts as success too: the box is then left without a
    // painter.
    if (name == empty() || !class_getifloaded(nobox, psyms().jspainter))
        return KIV_ERR_NONE;
    // The symbol's s_thing serves as the mark that the globals exist. Once it is set, later boxes
    // skip the temporary object.
    if (!gensym("__JS_INIT_GLOBAL_VARS__")->s_thing && class_getifloaded(psyms().box, gensym("js"))) {
        t_symbol *P = psyms().P, *B = psyms().B;
        t_object *savedp = P->s_thing, *savedb = B->s_thing;
        P->s_thing = B->s_thing = nullptr;
        if (auto *js = static_cast<t_object *>(object_new(psyms().box, gensym("js"))))
            object_free(js);
        // The two bindings are restored outside the if, so they come back even when no script
        // object could be made. Without this, the painter made below and later code would find
        // them null.
        P->s_thing = savedp;
        B->s_thing = savedb;
    }
    // The result is not kept here. The getter and the next call of this setter look for the
    // painter in the box under the same key.
    object_new(nobox, psyms().jspainter, b, name);
    return KIV_ERR_NONE;
}

// ---- Computed values -----------------------------------------------------------------------

t_kiv_err kivclass_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setsym(*av, object_classname(jbox_getobject(b)));
    return err;
}

t_kiv_err kivfilename_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    t_kivclass *c = object_class(jbox_getobject(b));
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    // Both a missing class and a class without a file name answer with the empty symbol.
    if (err == 0)
        atom_setsym(*av, c && c->c_filename ? c->c_filename : empty());
    return err;
}

t_kiv_err numinlets_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setlong(*av, jbox_numinlets(b));
    return err;
}

t_kiv_err numoutlets_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setlong(*av, jbox_numoutlets(b));
    return err;
}

t_kiv_err outlettype_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    long n = jbox_numoutlets(b);
    // A box without outlets answers successfully with zero atoms and skips attrdecl_answer.
    if (n <= 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    t_kiv_err err = attrdecl_answer(ac, av, n);
    for (long i = 0; err == 0 && i < n; ++i) {
        t_symbol *type = outlet_gets2(jbox_getoutlet(b, i), nullptr, nullptr);
        // An outlet without a type still takes its place as an empty symbol, so atom i describes
        // outlet i and the count equals the number of outlets.
        atom_setsym(*av + i, type ? type : empty());
    }
    return err;
}

// The text atoms with separators and dollars as the symbols they print as.
t_kiv_err boxatoms_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    long n = static_cast<long>(atombuf_count(b->boxatoms));
    // Leaving here on an empty buffer also means that b->boxatoms is read below only after it has
    // reported at least one atom.
    if (n <= 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    t_kiv_err err = attrdecl_answer(ac, av, n);
    for (long i = 0; err == 0 && i < n; ++i) {
        const t_atom &a = b->boxatoms->a_argv[i];
        char text[512];
        switch (a.a_type) {
        case A_SEMI:
            atom_setsym(*av + i, gensym(";"));
            break;
        case A_COMMA:
            atom_setsym(*av + i, gensym(","));
            break;
        case A_DOLLAR:
            // The text ends in a space: a dollar atom holding 1 becomes the symbol "$1 ". A dollar
            // symbol gets no such space, so one named 1-foo becomes "$1-foo". Text longer than the
            // buffer is cut by snprintf.
            std::snprintf(text, sizeof text, "$%ld ", static_cast<long>(a.a_w.w_long));
            atom_setsym(*av + i, gensym(text));
            break;
        case A_DOLLSYM:
            std::snprintf(text, sizeof text, "$%s", a.a_w.w_sym ? a.a_w.w_sym->s_name : "");
            atom_setsym(*av + i, gensym(text));
            break;
        // Numbers, symbols and other atom types are copied as they are, type included.
        default:
            (*av)[i] = a;
        }
    }
    return err;
}

// Only the sign of Step counts: 1 serves nextobject and -1 serves prevobject, in the order of the
// patcher's box list.
template <long Step>
t_kiv_err neighbour_get(t_jbox *b, t_object *, long *ac, t_atom **av)
{
    void *next = nullptr;
    // The patcher is checked before it is used as a jpatcher. If it is not one, the answer is a
    // null object and still counts as success.
    if (jpatcher_is(b->patcher)) {
        t_linklist *list = jpatcher_of(b->patcher)->boxlist;
        if (Step > 0)
            linklist_next(list, b, &next);
        else
            linklist_prev(list, b, &next);
    }
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setobj(*av, next);
    return err;
}

// ---- Messages ---------------------------------------------------------------------------------

void *jbox_message(t_jbox *b, t_symbol *, long ac, t_atom *av)
{
    // The error code travels through t_ptr_int because this method returns a pointer. A caller
    // cannot tell it from a result by type.
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return reinterpret_cast<void *>(static_cast<t_ptr_int>(KIV_ERR_GENERIC));
    // The first atom names the message and the rest are its arguments: "message foo 1 2" sends foo
    // with the atoms 1 and 2 to the object in the box.
    return typedmess(jbox_getobject(b), atom_getsym(av), static_cast<short>(ac - 1), av + 1);
}

t_kiv_err jbox_subpatcher(t_jbox *b, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    t_object *o = jbox_getobject(b);
    void *sub = nullptr;
    // When the box is its own object the question is not passed on and the answer is null.
    // Otherwise the index defaults to 0, and any change object_subpatcher makes to it is dropped.
    if (o != jbox_obj(b)) {
        long index = ac > 0 && av ? static_cast<long>(atom_getlong(av)) : 0;
        sub = object_subpatcher(o, &index, nullptr);
    }
    if (rv)
        atom_setobj(rv, sub);
    return KIV_ERR_NONE;
}

t_kiv_err jbox_understands(t_jbox *b, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    // The checks run from left to right, so the atom is read only once it is known to exist and to
    // be a symbol. A missing or wrong argument answers 0, not an error.
    long knows = ac > 0 && av && atom_gettype(av) == A_SYM && zgetfn(jbox_getobject(b), atom_getsym(av)) ? 1 : 0;
    if (rv)
        atom_setlong(rv, knows);
    return KIV_ERR_NONE;
}

void *jbox_bpupdate(t_jbox *b, void *value)
{
    t_object *o = jbox_getobject(b);
    // Objects are not required to have a pupdate method. Asking first avoids sending the message
    // to one without it, and null is returned then.
    if (!zgetfn(o, gensym("pupdate")))
        return nullptr;
    return object_method(o, gensym("pupdate"), value);
}

void jbox_boxdump(t_jbox *b)
{
    post("jbox: varname=[%s] kivclass=[%s] background=[%d]", b->varname ? b->varname->s_name : "",
         object_classname(jbox_getobject(b))->s_name, static_cast<int>(b->background));
}

void jbox_iosetup(t_jbox *b, t_object *o)
{
    t_kivclass *c = object_class(o);
    // The flag is only raised here, never lowered, and it is raised before jbox_io so that the
    // inlets and outlets are set up with it in place.
    if (c && !c->c_noinlet)
        b->drawfirstin = 1;
    jbox_io(b);
}

void jbox_startprogress(t_jbox *b, void *value)
{
    if (b->patcher)
        object_method(b->patcher, gensym("startprogress"), b, value);
}

void jbox_stopprogress(t_jbox *b)
{
    if (b->patcher)
        object_method(b->patcher, gensym("stopprogress"), b);
}

// The old colour message: components above 1 are 0..255 values.
void jbox_legacycolor(t_jbox *b, t_symbol *, long ac, t_atom *av)
{
    t_atom out[4];
    if (ac == 1 && av) {
        t_atom_long n = atom_getlong(av);
        // The old palette index is held within 0 to 15: -3 becomes 0 and 20 becomes 15. With one
        // atom the color attribute is then expected to pick a palette entry, as color_set does.
        atom_setlong(out, n < 0 ? 0 : n > 15 ? 15 : n);
        object_attr_setvalueof(b, psyms().color, 1, out);
        return;
    }
    if ((ac != 3 && ac != 4) || !av)
        return;
    for (long i = 0; i < 3; ++i) {
        double v = atom_getfloat(av + i);
        // Each component is judged by itself: 255 128 0 becomes 1.0, about 0.502 and 0. A value of
        // exactly 1 is not divided and stays full strength.
        atom_setfloat(out + i, v > 1 ? v / 255.0 : v);
    }
    // Alpha is passed on without the division by 255, and three components get an opaque 1.0.
    atom_setfloat(out + 3, ac == 4 ? atom_getfloat(av + 3) : 1.0);
    object_attr_setvalueof(b, psyms().color, 4, out);
}

t_kiv_err jbox_appendtodictionary_message(t_jbox *b, t_dictionary *d) { return jbox_appendtodictionary(b, d); }

void add_order_messages(const Build &b)
{
    b.addmethod<jbox_orderafter, A_CANT>("orderafter");
    b.addmethod<jbox_orderbefore, A_CANT>("orderbefore");
    b.addmethod<jbox_orderincrement>("orderincrement");
    b.addmethod<jbox_orderdecrement>("orderdecrement");
    b.addmethod<jbox_bringtofront>("bringtofront");
    b.addmethod<jbox_bringforward>("bringforward");
    b.addmethod<jbox_sendtoback>("sendtoback");
    b.addmethod<jbox_sendbackward>("sendbackward");
    b.addmethod<jbox_canmoveforward>("canmoveforward");
    b.addmethod<jbox_canmovebackward>("canmovebackward");
    b.addmethod<jbox_dynlet_begin, A_CANT>("dynlet_begin");
    b.addmethod<jbox_dynlet_end, A_CANT>("dynlet_end");
    b.addmethod<jbox_dynlet_update, A_CANT>("dynlet_update");
}

// Added only to classes with a text field. Its bfixwidth takes the place of the simpler one that
// jbox_class_addmethods gives to other classes.
void add_text_messages(const Build &b)
{
    b.addmethod<jbox_bfixwidth>("bfixwidth");
    b.addmethod<jbox_reline>("reline");
    b.addmethod<jbox_settext, A_CANT>("settext");
    b.addmethod<jbox_bfont>("bfont");
    b.addmethod<jbox_fontchanged>("fontchanged");
    b.addmethod<jbox_measuretext, A_CANT>("measuretext");
    b.addmethod<jbox_fontfixwidth>("fontfixwidth");
}

// ---- The tables -----------------------------------------------------------------------------------

constexpr long kBox = JBOX_ATTR_FLAG;
// For attributes that write both rectangles. These can differ, so there is no single value to read
// back.
constexpr long kSetOnly = KIV_ATTR_FLAG_NOGET | KIV_ATTR_FLAG_USER_NOGET;

#define OFF(field) static_cast<long>(offsetof(t_jbox, field))
#define GET(fn) Build::getter<fn>()
// A template with several arguments has to be written as SET((fn<1, 2>)), with its own
// parentheses, because the preprocessor would otherwise split it at the commas. The same goes for
// GET.
#define SET(fn) Build::setter<fn>()

void add_rows(t_kivclass *c, const attrdecl *rows, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        attrdecl row = rows[i];
        // Every attribute added here gets the jboxattr mark: "style rect" becomes "style
        // rect|jboxattr", and a row without extras gets just "jboxattr".
        std::string extras = row.extras ? std::string(row.extras) + "|jboxattr" : std::string("jboxattr");
        // The row is a copy, so the table stays constant. The string lives for one pass of the
        // loop, so attrdecl_add must not hold on to this pointer.
        row.extras = extras.c_str();
        attrdecl_add(c, row);
    }
}

void add_geometry(t_kivclass *c)
{
    // Rows marked ATTRDECL_COMPUTED have no field of their own. The position and size rows work on
    // a slice of the stored rectangles, and of these rows only patching_rect is marked to be
    // saved.
    const attrdecl rows[] = {
        {"presentation_rect", "float64", kBox, OFF(presentation_rect), 4, GET(presentation_rect_get),
         SET((rect_part_set<true, 0, 4, false>)),
         "style rect|label Presentation Rectangle|category Appearance|default 0. 0. 0. 0."},
        {"patching_rect", "float64", kBox, OFF(patching_rect), 4, nullptr, SET((rect_part_set<false, 0, 4, false>)),
         "style rect|label Patching Rectangle|category Appearance|save"},
        {"patching_size", "float64", kBox, ATTRDECL_COMPUTED, 2, GET((rect_part_get<false, 2, 2>)),
         SET((rect_part_set<false, 2, 2, true>)), "alias patching_rect|min 10. 10."},
        {"rect", "float64", kBox | kSetOnly, ATTRDECL_COMPUTED, 4, nullptr, SET((both_set<0, 4, false>)), nullptr},
        {"position", "float64", kBox | kSetOnly, ATTRDECL_COMPUTED, 2, nullptr, SET((both_set<0, 2, false>)),
         nullptr},
        {"size", "float64", kBox | kSetOnly, ATTRDECL_COMPUTED, 2, nullptr, SET((both_set<2, 2, true>)), nullptr},
        {"presentation_position", "float64", kBox, ATTRDECL_COMPUTED, 2, GET((rect_part_get<true, 0, 2>)),
         SET((rect_part_set<true, 0, 2, false>)), "alias presentation_rect"},
        {"patching_position", "float64", kBox, ATTRDECL_COMPUTED, 2, GET((rect_part_get<false, 0, 2>)),
         SET((rect_part_set<false, 0, 2, false>)), "alias patching_rect"},
        {"presentation_size", "float64", kBox, ATTRDECL_COMPUTED, 2, GET((rect_part_get<true, 2, 2>)),
         SET((rect_part_set<true, 2, 2, true>)), "alias presentation_rect"},
    };
    add_rows(c, rows, sizeof rows / sizeof rows[0]);
}

void add_fonts(t_kivclass *c, long flags)
{
    const attrdecl rows[] = {
        {"fontname", "symbol", kBox, OFF(fontname), 0, nullptr, SET(fontname_set),
         "save|paint|style font|label Font Name|category Font"},
        {"fontface", "char", kBox, OFF(fontface), 0, nullptr, SET(fontface_set),
         "save|paint|style enumindex|enumvals regular bold italic \"bold italic\"|label Font Style|category Font"},
        {"fontsize", "float64", kBox, OFF(fontsize), 0, nullptr, SET(fontsize_set),
         "save|paint|style enum|enumvals 8 9 10 11 12 13 14 16 18 20 24 30 36 48 64 72|label Font Size"
         "|category Font"},
        {"textcolor", "float64", kBox, ATTRDECL_COMPUTED, 4, GET(textcolor_get), SET(textcolor_set),
         "save|paint|style rgba|label Text Color|category Color"},
        {"boxatoms", "atom", kBox | KIV_ATTR_FLAG_USER_NOSET, ATTRDECL_COMPUTED, 0, GET(boxatoms_get), nullptr,
         "invisible"},
        {"editactive", "char", ATTRDECL_HIDDEN, OFF(editactive), 0, nullptr, nullptr, "invisible"},
    };
    // Classes without text or font support get only the last row, editactive, which is found by
    // its index 5. A row added or moved ahead of it requires changing that number.
    if (flags & (JBOX_FLAG_TEXTFIELD | JBOX_FLAG_FONTATTR))
        add_rows(c, rows, sizeof rows / sizeof rows[0]);
    else
        add_rows(c, rows + 5, 1);
}

void add_appearance(t_kivclass *c, long flags)
{
    // For classes that ignore clicks by design, the attribute becomes read-only and invisible with
    // default 1, and annotation is declared disabled. That matches the state ignoreclick_set
    // produces when the flag is switched on.
    bool noclick = (flags & JBOX_FLAG_IGNORECLICK) != 0;
    const attrdecl rows[] = {
        {"hidden", "char", kBox, OFF(hidden), 0, nullptr, SET(onoff_notify_set<&t_jbox::hidden>),
         "save|style onoff|label Hide on Lock|category Appearance|default 0"},
        {"hint", "symbol", kBox, ATTRDECL_COMPUTED, 0, GET(text_get<&t_jbox::hint>),
         SET((text_set<&t_jbox::hint, false>)), "style text_large_onesymbol|label Hint|category Description"},
        {"varname", "symbol", kBox, OFF(varname), 0, nullptr, SET(varname_set),
         "style filtertext|label Scripting Name|category Name|filterval .:|unique 1"},
        {"id", "symbol", kBox | ATTRDECL_RO, OFF(id), 0, nullptr, nullptr,
         "save|style text|label Object ID|invisible"},
        {"background", "char", kBox, OFF(background), 0, nullptr, SET(background_set),
         "save|style onoff|label Include in Background|category Appearance|default 0"},
        {"ignoreclick", "char", kBox | (noclick ? long{ATTRDECL_RO} : 0L), OFF(ignoreclick), 0, nullptr, SET(ignoreclick_set),
         noclick ? "save|style onoff|label Ignore Click|category Behavior|default 1|invisible"
                 : "save|style onoff|label Ignore Click|category Behavior|default 0"},
        {"presentation", "char", kBox, OFF(presentation), 0, nullptr, SET(presentation_set),
         "save|style onoff|label Include in Presentation|category Appearance|default 0"},
        {"annotation", "symbol", kBox, ATTRDECL_COMPUTED, 0, GET(text_get<&t_jbox::annotation>),
         SET((text_set<&t_jbox::annotation, true>)),
         noclick ? "style text_large_onesymbol|label Annotation|category Description|disabled"
                 : "style text_large_onesymbol|label Annotation|category Description"},
        {"jspainterfile", "symbol", kBox, ATTRDECL_COMPUTED, 0, GET(jspainterfile_get), SET(jspainterfile_set),
         "paint|style filename|label JS Painter File|category Appearance"},
    };
    add_rows(c, rows, sizeof rows / sizeof rows[0]);
    // The colour has its own table because it depends on a flag; the rows above go to every class.
    if (flags & JBOX_FLAG_COLOR) {
        const attrdecl color = {"color", "float64", kBox, OFF(color), 4, nullptr, SET(color_set),
                                "save|style rgba|label Color|category Color"};
        add_rows(c, &color, 1);
    }
    if (flags & JBOX_FLAG_TEXTJUSTIFICATION) {
        const attrdecl just = {"textjustification", "char", kBox, OFF(textjustification), 0, nullptr,
                               SET(textjustification_set),
                               "save|paint|style enumindex|enumvals left center right|label Text Justification"
                               "|category Font"};
        add_rows(c, &just, 1);
    }
}

void add_readonly(t_kivclass *c)
{
    constexpr long ro = kBox | ATTRDECL_RO_HIDDEN;
    // The inlet and outlet counts and the outlet types are read-only yet marked save, so they are
    // stored with the box although they are computed on each read.
    const attrdecl rows[] = {
        {"kivclass", "symbol", ro, ATTRDECL_COMPUTED, 0, GET(kivclass_get), nullptr, "invisible"},
        {"object", "object", ro, OFF(object), 0, nullptr, nullptr, "invisible"},
        {"patcher", "object", ro, OFF(patcher), 0, nullptr, nullptr, "invisible"},
        {"nextobject", "object", ro, ATTRDECL_COMPUTED, 0, GET(neighbour_get<1>), nullptr, "invisible"},
        {"prevobject", "object", ro, ATTRDECL_COMPUTED, 0, GET(neighbour_get<-1>), nullptr, "invisible"},
        {"textfield", "object", ro, OFF(textfield), 0, nullptr, nullptr, "invisible"},
        {"canhilite", "char", ro, OFF(canhilite), 0, nullptr, nullptr, "invisible"},
        {"drawfirstin", "char", ro, OFF(drawfirstin), 0, nullptr, nullptr, "invisible"},
        {"growy", "char", ro, OFF(growy), 0, nullptr, nullptr, "invisible"},
        {"growboth", "char", ro, OFF(growboth), 0, nullptr, nullptr, "invisible"},
        {"nogrow", "char", ro, OFF(nogrow), 0, nullptr, nullptr, "invisible"},
        {"drawinlast", "char", ro, OFF(drawinlast), 0, nullptr, nullptr, "invisible"},
        {"kivfilename", "symbol", ro, ATTRDECL_COMPUTED, 0, GET(kivfilename_get), nullptr, "invisible"},
        {"numinlets", "long", ro, ATTRDECL_COMPUTED, 0, GET(numinlets_get), nullptr, "save|invisible"},
        {"numoutlets", "long", ro, ATTRDECL_COMPUTED, 0, GET(numoutlets_get), nullptr, "save|invisible"},
        {"outlettype", "symbol", ro, ATTRDECL_COMPUTED, 4096, GET(outlettype_get), nullptr, "save|invisible"},
        {"mousedragdelta", "char", kBox | ATTRDECL_HIDDEN, OFF(mousedragdelta), 0, nullptr, nullptr, "invisible"},
    };
    add_rows(c, rows, sizeof rows / sizeof rows[0]);
    // Settable by code but not by the user, and applied by the generic
    // creation-dictionary step like any object attribute.
    const attrdecl hidden[] = {
        {"opaque", "char", ATTRDECL_HIDDEN, OFF(opaque), 0, nullptr, SET(onoff_notify_set<&t_jbox::opaque>),
         "invisible"},
        {"useimagebuffer", "char", ATTRDECL_HIDDEN, OFF(useimagebuffer), 0, nullptr,
         SET(onoff_notify_set<&t_jbox::useimagebuffer>), "invisible"},
        {"paintoverchildren", "char", ATTRDECL_HIDDEN, OFF(paintoverchildren), 0, nullptr, nullptr, "invisible"},
        {"prototypename", "symbol", ATTRDECL_HIDDEN, OFF(prototypename), 0, nullptr, nullptr, "invisible"},
    };
    add_rows(c, hidden, sizeof hidden / sizeof hidden[0]);
}

#undef OFF
#undef GET
#undef SET

}  // namespace

// Finds the typed getter behind a registered one by comparing it with the wrapper that Build makes
// for each of the four functions. This works only for attributes registered with these same
// wrappers. Others, and null, give null, which the caller must handle.
jbox_attr_getter jbox_roomy_getter(method get)
{
    if (!get)
        return nullptr;
    if (get == Build::getter<numinlets_get>())
        return numinlets_get;
    if (get == Build::getter<numoutlets_get>())
        return numoutlets_get;
    if (get == Build::getter<outlettype_get>())
        return outlettype_get;
    if (get == Build::getter<textcolor_get>())
        return textcolor_get;
    return nullptr;
}

// Geometry and read-only attributes are the same for every class; flags affect only the appearance
// and font tables.
void jbox_class_addattributes(t_kivclass *c, long flags)
{
    add_geometry(c);
    add_appearance(c, flags);
    add_fonts(c, flags);
    add_readonly(c);
}

void jbox_class_addmethods(t_kivclass *c, long flags)
{
    Build b(c);
    b.addmethod<jbox_message>("message");
    b.addmethod<jbox_subpatcher>("subpatcher");
    b.addmethod<jbox_understands>("understands");
    b.addmethod<jbox_bpupdate, A_CANT>("bpupdate");
    b.addmethod<jbox_appendtodictionary_message, A_CANT>("appendtodictionary");
    b.addmethod<jbox_boxdump>("boxdump");
    b.addmethod<jbox_iosetup, A_CANT>("iosetup");
    b.addmethod<jbox_notify, A_CANT>("notify");
    b.addmethod<jbox_startprogress, A_CANT>("startprogress");
    b.addmethod<jbox_stopprogress, A_CANT>("stopprogress");
    add_order_messages(b);
    // The two cases exclude each other because both register bfixwidth. A class with both flags
    // gets the text version.
    if (flags & JBOX_FLAG_TEXTFIELD)
        add_text_messages(b);
    else if (flags & JBOX_FLAG_FIXWIDTH)
        b.addmethod<jbox_set_to_defaultsize>("bfixwidth");
    if (flags & JBOX_FLAG_LEGACYCOLOR) {
        // The mark stays on until it is cleared, so it is switched off right after the one message
        // it is meant for. Otherwise later additions to the class would carry it too.
        attrdecl_sticky_undocumented(c, true);
        // The handler forwards to the color attribute, so a class with this flag also needs that
        // attribute, which add_appearance supplies under JBOX_FLAG_COLOR.
        b.addmethod<jbox_legacycolor>("color");
        attrdecl_sticky_undocumented(c, false);
    }
}
