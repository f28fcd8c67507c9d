#include "ui/widgets/comment.h"

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jfont.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/newargs.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/attrdecl.h"

struct t_comment {
    t_jbox box;
    t_jrgba bgcolor;
};

namespace {

// A label keeps the rectangle it is given (its text does not resize it),
// draws no frame of its own, and shows its text through its text field.
constexpr long kCommentFlags = JBOX_FLAG_TEXTFIELD | JBOX_FLAG_NOBORDER | JBOX_FLAG_GROWBOTH |
                               JBOX_FLAG_TEXTJUSTIFICATION;

t_kivclass *s_class = nullptr;

t_textfield *field_of(t_comment *x) { return reinterpret_cast<t_textfield *>(x->box.textfield); }

// The atoms as the label's text: symbols as they are, no quotes.
std::string text_of(long ac, t_atom *av)
{
    if (ac <= 0 || !av)
        return "";
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(ac, av, &size, &text, ATOMTEXT_NOQUOTE | ATOMTEXT_NOESCAPE) != 0 || !text)
        return "";
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

void show(t_comment *x, const std::string &text)
{
    if (t_textfield *tf = field_of(x))
        textfield_settext(tf, text.c_str());
    jbox_redraw(&x->box);
}

void comment_set(t_comment *x, t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    show(x, text_of(ac, av));
}

// (text, maximum width, suffix): the text cut to the width with the
// suffix after it. Without a width the text and suffix show whole.
void comment_setwithtruncation(t_comment *x, t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    const std::string text = text_of(ac > 0 ? 1 : 0, av);
    const std::string suffix = ac > 2 ? text_of(1, av + 2) : std::string();
    if (ac < 2 || (atom_gettype(av + 1) != A_LONG && atom_gettype(av + 1) != A_FLOAT)) {
        show(x, text + suffix);
        return;
    }
    show(x, comment_truncated(&x->box.ob, text.c_str(), atom_getfloat(av + 1), suffix.c_str()));
}

void comment_paint(t_comment *x, t_object *view)
{
    if (x->bgcolor.alpha <= 0)
        return;
    t_rect r = {};
    jbox_get_rect_for_view(&x->box.ob, view, &r);
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g || r.width <= 0 || r.height <= 0)
        return;
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    jgraphics_fill(g);
}

t_kiv_err text_get(t_comment *x, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err != KIV_ERR_NONE)
        return err;
    const char *text = field_of(x) ? textfield_getptr(field_of(x)) : nullptr;
    atom_setsym(*av, gensym(text ? text : ""));
    return KIV_ERR_NONE;
}

t_kiv_err text_set(t_comment *x, t_object *, long ac, t_atom *av)
{
    show(x, text_of(ac, av));
    return KIV_ERR_NONE;
}

void *comment_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_comment *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->bgcolor = {0, 0, 0, 0};
    if (jbox_new(&x->box, kCommentFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void comment_free(t_comment *x) { jbox_free(&x->box); }

void comment_build();
// Built when a document or a box first asks for the name.
constexpr class_deferred_name kClassNames[] = {{"box", "comment"}};
void comment_step() { class_defer_build_once("comment", kClassNames, 1, comment_build); }

[[maybe_unused]] const long s_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 81, "comment_initclass", nullptr, 0, comment_step);

void comment_build()
{
    if (s_class)
        return;
    auto b = classbuild<t_comment>::make<comment_new, comment_free>("comment");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kCommentFlags);
    b.addmethod<comment_paint, A_CANT>("paint");
    b.addmethod<comment_set>("set");
    b.addmethod<comment_setwithtruncation>("setwithtruncation");
#define OFF(m) static_cast<long>(offsetof(t_comment, m))
    const attrdecl rows[] = {
        {"bgcolor", "float64", ATTRDECL_RW, OFF(bgcolor), 4, nullptr, nullptr, "save|paint|style rgba"},
        // The text field saves the text itself: the attribute only reads
        // and sets it by name.
        {"text", "symbol", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, classbuild<t_comment>::getter<text_get>(),
         classbuild<t_comment>::setter<text_set>(), nullptr},
    };
#undef OFF
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

t_comment *comment_of(t_object *box)
{
    if (!box || !s_class)
        return nullptr;
    if (object_class(box) == s_class)
        return reinterpret_cast<t_comment *>(box);
    t_object *o = jbox_get_object(box);
    return o && object_class(o) == s_class ? reinterpret_cast<t_comment *>(o) : nullptr;
}

// Where each character starts, and the end: a byte that continues a UTF-8
// sequence is no start, so a cut keeps every whole sequence whole.
std::vector<size_t> character_starts(const std::string &text)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || i == 0)
            starts.push_back(i);
    starts.push_back(text.size());
    return starts;
}

}  // namespace

void comment_initclass() { class_deferred_ensure(kClassNames, 1, comment_build); }

std::string comment_text(t_object *box)
{
    t_comment *x = comment_of(box);
    const char *text = x && field_of(x) ? textfield_getptr(field_of(x)) : nullptr;
    return text ? text : "";
}

std::string comment_truncated(t_object *box, const char *text, double width, const char *suffix)
{
    KIV_ASSERT_MAIN_THREAD();
    const std::string whole = text ? text : "";
    const std::string tail = suffix ? suffix : "";
    t_symbol *family = box ? jbox_get_fontname(box) : nullptr;
    t_jfont *font = jfont_create(family && *family->s_name ? family->s_name : "Arial",
                                 static_cast<t_jgraphics_font_slant>(box ? jbox_get_font_slant(box) : 0),
                                 static_cast<t_jgraphics_font_weight>(box ? jbox_get_font_weight(box) : 0),
                                 box && jbox_get_fontsize(box) > 0 ? jbox_get_fontsize(box) : 12);
    auto fits = [font, width](const std::string &s) {
        double w = 0, h = 0;
        jfont_text_measure(font, s.c_str(), &w, &h);
        return w <= width;
    };
    std::string shown = whole + tail;
    if (!fits(shown)) {
        // The widths grow with the characters kept: halve the range of
        // starts instead of measuring each (a name may be very long).
        const std::vector<size_t> starts = character_starts(whole);
        const std::string cut = "\xE2\x80\xA6" + tail;
        size_t lo = 0, hi = starts.size() - 1;
        while (lo < hi) {
            const size_t mid = (lo + hi + 1) / 2;
            if (fits(whole.substr(0, starts[mid]) + cut))
                lo = mid;
            else
                hi = mid - 1;
        }
        shown = lo > 0 ? whole.substr(0, starts[lo]) + cut : tail;
    }
    jfont_destroy(font);
    return shown;
}
