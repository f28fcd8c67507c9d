// Table windows: the window object's patcher, its table box and the data
// view set up the way every table window has it.
#include "app/panels/tablewindow.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/classfactory.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/dataview/jdataview_internal.h"

namespace {

// Both the patcher class and the attachments made in this code use this one name space, so objects
// registered here are found under "nobox".
t_symbol *nobox() { return gensym("nobox"); }

// A rectangle a window can stand at: finite, with a size.
bool usable_rect(const t_rect &r)
{
    // The size tests alone would let an infinite width through, and they say nothing of x and y,
    // so all four numbers are checked for being finite first.
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0;
}

// Writes the patcher's attributes as one line of text and has dictionary_sprintf parse it. Gives
// null when the text does not fit, so a patcher is not made from a line cut off in the middle of
// an attribute. The dictionary belongs to the caller.
t_dictionary *patcher_attributes(const tablewindow_patcherspec &spec)
{
    char text[DICTIONARY_SPRINTF_SIZE];
    int n = std::snprintf(text, sizeof text, "@defrect %.6f %.6f %.6f %.6f", spec.rect.x, spec.rect.y,
                          spec.rect.width, spec.rect.height);
    // snprintf returns the length it wanted, not what it wrote, so n passes the buffer size once a
    // piece is cut off. With room for 100 and n at 90, a piece of 20 makes n 110: later pieces are
    // then skipped and the test at the end sees the overflow.
    auto append = [&](const char *fmt, auto... args) {
        if (n >= 0 && static_cast<size_t>(n) < sizeof text)
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), fmt, args...);
    };
    if (spec.title)
        append(" @title %s", mayquote(spec.title));
    if (spec.bgcolor)
        append(" @bgcolor %.6f %.6f %.6f %.6f", spec.bgcolor->red, spec.bgcolor->green, spec.bgcolor->blue,
               spec.bgcolor->alpha);
    // An absent toolbar id is written as a pair of quotes, so that @toolbarid still has a value
    // after it.
    append(" @presentation 0 @noedit 1 @toolbarid %s",
           spec.toolbarid && *spec.toolbarid ? mayquote(spec.toolbarid) : "\"\"");
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return nullptr;
    // The text goes through "%s" because a percent sign in the title would otherwise be read as a
    // format.
    return dictionary_sprintf("%s", text);
}

}  // namespace

// Has to run before the other functions, which tell what exists by testing these pointers for
// null. The zero rectangle has no size, so tablewindow_lastrect gives its fallback until a real
// one is stored.
void tablewindow_init(t_tablewindow *w)
{
    w->patcher = nullptr;
    w->view = nullptr;
    w->table = nullptr;
    w->lastrect = {0, 0, 0, 0};
}

// Makes a patcher that is not yet tied to any window object; the caller owns it and must free it.
// Null means the rectangle, the attribute text or the patcher itself failed.
t_object *tablewindow_newpatcher(const tablewindow_patcherspec &spec)
{
    KIV_ASSERT_MAIN_THREAD();
    // A rectangle read from a file may be anything: a window is made only
    // where it can stand.
    if (!usable_rect(spec.rect))
        return nullptr;
    t_dictionary *d = patcher_attributes(spec);
    if (!d)
        return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(nobox(), gensym("jpatcher"), 1, &a));
    // Freed before the result is tested, so that the dictionary goes away on the failing path too.
    object_free(d);
    if (!p)
        return nullptr;
    if (spec.lockedbgtheme)
        jcolor_linkcolor(p, gensym(spec.lockedbgtheme), gensym("locked_bgcolor"));
    object_attr_setlong(p, gensym("locked"), 1);
    object_attr_setlong(p, gensym("enablehscroll"), 0);
    object_attr_setlong(p, gensym("enablevscroll"), 0);
    // The patcher is asked for a "window" method before it is sent one. The flag goes first and
    // "exec" second, since exec applies the flags set before it.
    if (spec.nomenu && zgetfn(p, gensym("window"))) {
        object_method_parse(p, gensym("window"), "nomenu", nullptr);
        object_method_parse(p, gensym("window"), "exec", nullptr);
    }
    return p;
}

// Gives the existing patcher when there is one, in which case the spec is not looked at. A new one
// can be made after tablewindow_notify has reported the old one closed.
t_object *tablewindow_makepatcher(t_tablewindow *w, const tablewindow_patcherspec &spec)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!w)
        return nullptr;
    if (w->patcher)
        return w->patcher;
    t_object *p = tablewindow_newpatcher(spec);
    if (!p)
        return nullptr;
    // The attachment is what brings the patcher's "free" to tablewindow_notify. Without it
    // w->patcher would be left dangling after a close, so a patcher that can't be attached is
    // freed at once.
    if (object_attach_byptr_register(w, p, nobox()) != KIV_ERR_NONE) {
        object_free(p);
        return nullptr;
    }
    w->patcher = p;
    return p;
}

// Needs the patcher from tablewindow_makepatcher. The format and its arguments describe the new
// box; text too long for the buffer counts as a failure, like a box that can't be made. A null
// classname skips the class check.
t_object *tablewindow_maketable(t_tablewindow *w, const char *classname, const char *fmt, ...)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!w || !w->patcher || !fmt)
        return nullptr;
    char text[DICTIONARY_SPRINTF_SIZE];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    t_object *box = n >= 0 && static_cast<size_t>(n) < sizeof text ? newobject_sprintf(w->patcher, "%s", text)
                                                                    : nullptr;
    // w->table holds the object inside the box, not the box, but it is the box that must be freed
    // when the class is wrong.
    t_object *made = box ? jbox_get_object(box) : nullptr;
    // A class that is missing gives a placeholder box, which is no table:
    // the window then stays empty.
    if (made && classname && object_classname(made) != gensym(classname)) {
        object_free(box);
        made = nullptr;
    }
    w->table = made;
    if (!w->table)
        object_error(&w->ob, "could not make %s", classname ? classname : "table");
    return w->table;
}

// May be called again for a window already shown: the attachment is redone only when the first
// view has changed.
void tablewindow_show(t_tablewindow *w)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!w || !w->patcher)
        return;
    object_method(w->patcher, gensym("vis"));
    // The patcher is read again because a notification during "vis" could have cleared it.
    t_object *view = w->patcher ? jpatcher_get_firstview(w->patcher) : nullptr;
    if (!view)
        return;
    object_attr_setobj(view, gensym("owner"), &w->ob);
    if (view != w->view) {
        if (w->view)
            object_detach_byptr(w, w->view);
        // A view that could not be attached is not kept, because its "free" would not be reported
        // and the pointer would go stale.
        w->view = object_attach_byptr_register(w, view, nobox()) == KIV_ERR_NONE ? view : nullptr;
    }
}

bool tablewindow_front(t_tablewindow *w)
{
    if (!w || !w->patcher)
        return false;
    object_method(w->patcher, gensym("front"));
    return true;
}

t_rect tablewindow_lastrect(const t_tablewindow *w, const t_rect &fallback)
{
    return w && usable_rect(w->lastrect) ? w->lastrect : fallback;
}

// Sorts a notification for the window object: CLOSED when the patcher went away, SEEN when only
// its view did, OTHER for the rest. The sender is known not to be null, so a cleared patcher or
// view pointer can't match it.
tablewindow_event tablewindow_notify(t_tablewindow *w, t_symbol *msg, void *sender, void *)
{
    if (!w || !sender)
        return TABLEWINDOW_OTHER;
    if (msg == gensym("free") && sender == w->patcher) {
        // The view's attachment is dropped with the patcher's, and the table pointer is cleared
        // because the table lived in that patcher. lastrect is kept, so a reopened window can use
        // it.
        if (w->view)
            object_detach_byptr(w, w->view);
        object_detach_byptr(w, w->patcher);
        w->patcher = nullptr;
        w->view = nullptr;
        w->table = nullptr;
        return TABLEWINDOW_CLOSED;
    }
    if (sender != w->view)
        return TABLEWINDOW_OTHER;
    if (msg == gensym("free")) {
        object_detach_byptr(w, w->view);
        w->view = nullptr;
        return TABLEWINDOW_SEEN;
    }
    return TABLEWINDOW_OTHER;
}

// Stores the rectangle for tablewindow_lastrect while the patcher still exists. Views other than
// the first are ignored, and an unusable rectangle leaves the earlier one in place.
void tablewindow_patcherview_invis(t_tablewindow *w, t_object *view)
{
    if (!w || !w->patcher || !view || jpatcher_get_firstview(w->patcher) != view)
        return;
    t_rect r{};
    if (jpatcher_get_defrect(w->patcher, &r) == KIV_ERR_NONE && usable_rect(r))
        w->lastrect = r;
}

void tablewindow_free(t_tablewindow *w)
{
    if (!w)
        return;
    if (w->view)
        object_detach_byptr(w, w->view);
    w->view = nullptr;
    w->table = nullptr;
    if (t_object *p = w->patcher) {
        // Cleared before the patcher is freed, so that a "free" arriving meanwhile is not taken by
        // tablewindow_notify for a close by the user.
        w->patcher = nullptr;
        object_detach_byptr(w, p);
        object_free(p);
    }
}

// ---- The table box ------------------------------------------------------------------------------

t_kiv_err tablebox_newbox(t_jbox *box, long flags, long ac, t_atom *av)
{
    // Checked before jbox_new, so a call without a dictionary fails with the box untouched.
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d)
        return KIV_ERR_GENERIC;
    if (jbox_new(box, flags, ac, av) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    // The box is its own object: this is what jbox_get_object hands to tablewindow_maketable,
    // which compares its class.
    box->object = &box->ob;
    // Comes after jbox_new, so that the attributes in the dictionary are applied to a box already
    // set up.
    attr_dictionary_process(box, d);
    return KIV_ERR_NONE;
}

// Font and size left out of the spec come from the box, so its attributes must be read first, as
// tablebox_newbox does. The view is not stored here: the caller has to keep the pointer.
t_jdataview *tablebox_makeview(t_jbox *box, const tablebox_viewspec &spec)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jdataview *dv = box ? jdataview_new() : nullptr;
    if (!dv)
        return nullptr;
    jdataview_setclient(dv, &box->ob);
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 1);
    // The height is rounded to whole pixels, 17.5 becoming 18; zero or less leaves the view's own
    // height.
    if (spec.rowheight > 0)
        jdataview_setheight(dv, static_cast<long>(std::lround(spec.rowheight)));
    t_symbol *font = spec.fontname ? spec.fontname : box->fontname;
    if (font && *font->s_name)
        jdataview_setfontname(dv, font);
    const double size = spec.fontsize > 0 ? spec.fontsize : box->fontsize;
    if (size > 0)
        jdataview_setfontsize(dv, size);
    jdataview_setdragenabled(dv, spec.dragrows ? 1 : 0);
    if (spec.solidheader)
        jdataview_setheadersolidcolor(dv, 1);
    if (spec.multipleselection)
        jdataview_setcanselectmultiple(dv, 1);
    if (spec.rightcolumnfills)
        jdataview_setautosizerightcolumn(dv, 1);
    if (spec.headercaptions)
        jdataview_setshowcolumnheadercaptions(dv, 1);
    if (spec.columnclue)
        jdataview_setcolumnheadercluemsg(dv, spec.columnclue);
    // Each pair is a theme color name and the view attribute that follows it.
    static const char *const kLinks[][2] = {
        {"inspector_selectedrow", "selectcolor"},       {"inspector_background", "rowcolor1"},
        {"refbar_stripe2", "rowcolor2"},                {"kivwindow_posttext", "headertextcolor"},
        {"inspector_header_background", "headerbgcolor"}, {"inspector_headerline", "headerlinecolor"},
    };
    for (const auto &link : kLinks)
        jcolor_linkcolor(reinterpret_cast<t_object *>(dv), gensym(link[0]), gensym(link[1]));
    return dv;
}

// Columns are added in array order. One that can't be made is skipped and the rest still follow.
void tablebox_addcolumns(t_jdataview *dv, const tablebox_column *columns, size_t count)
{
    if (!dv || !columns)
        return;
    auto msg = [](const char *name) { return name ? gensym(name) : nullptr; };
    for (size_t i = 0; i < count; ++i) {
        const tablebox_column &c = columns[i];
        t_jcolumn *col = jdataview_addcolumn(dv, gensym(c.name), nullptr);
        if (!col)
            continue;
        const char *label = c.label ? c.label : c.name;
        jcolumn_setlabel(col, (c.flags & TABLECOLUMN_UNTRANSLATED) ? gensym(label) : gensym_tr(label));
        jcolumn_setwidth(col, c.width);
        jcolumn_setminwidth(col, c.minwidth);
        jcolumn_setmaxwidth(col, c.maxwidth);
        jcolumn_sethideable(col, (c.flags & TABLECOLUMN_HIDEABLE) ? 1 : 0);
        if (c.flags & TABLECOLUMN_UNSORTABLE)
            jcolumn_setsortable(col, 0);
        if (c.flags & TABLECOLUMN_NUMERIC)
            jcolumn_setnumeric(col, 1);
        // A checkbox column needs a value message; with the flag but no message neither branch
        // runs.
        if ((c.flags & TABLECOLUMN_CHECKBOX) && c.valuemsg)
            jcolumn_setcheckbox(col, gensym(c.valuemsg));
        else if (c.valuemsg)
            jcolumn_setvaluemsg(col, gensym(c.valuemsg), nullptr, nullptr);
        if (c.rowcomponentmsg)
            jcolumn_setrowcomponentmsg(col, gensym(c.rowcomponentmsg));
        if (c.textstylemsg)
            jcolumn_setcelltextstylemsg(col, msg(c.textstylemsg));
        if (c.indentspacing > 0)
            jcolumn_setindentspacing(col, c.indentspacing);
        if (c.cellcluemsg)
            jcolumn_setcellcluemsg(col, gensym(c.cellcluemsg));
    }
}

// Cuts the text to fit and ends it with a zero: with size 4, "table" becomes "tab". A null source
// gives an empty string.
void tablebox_copytext(char *text, long size, const char *src)
{
    if (!text || size <= 0)
        return;
    const size_t room = static_cast<size_t>(size) - 1;
    const size_t n = src ? std::min(std::strlen(src), room) : 0;
    if (n)
        std::memcpy(text, src, n);
    text[n] = 0;
}

// On entry *count is the room in items, on return the number filled. With room for 3 and n of 5,
// three items are set, and a chosen index of 4 gives -1 as it is no longer in the menu. texts, and
// enabled if given, must have an entry for each item filled.
void tablebox_setmenu(long *count, t_atom *items, char **enables, long *current, const char *const *texts,
                      const char *enabled, long n, long chosen)
{
    if (!count || !items)
        return;
    const long room = *count;
    const long made = std::max(0L, std::min(n, room));
    for (long i = 0; i < made; ++i)
        atom_setsym(items + i, gensym(texts[i]));
    *count = made;
    // The array is allocated here and left to the caller. It is null for an empty menu or when
    // memory runs out; without an enabled list every item is on.
    if (enables) {
        *enables = made > 0 ? static_cast<char *>(sysmem_newptr(made)) : nullptr;
        if (*enables)
            for (long i = 0; i < made; ++i)
                (*enables)[i] = enabled ? enabled[i] : 1;
    }
    if (current)
        *current = chosen >= 0 && chosen < made ? chosen : -1;
}
