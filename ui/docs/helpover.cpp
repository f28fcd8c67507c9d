// Hover help: a popup under a code-generation operator's box explaining
// it (a link with its name, its description and a button that opens the
// operators' documentation), or the operator's help patcher when there is
// one. The outside extension makes it by name; nothing in the program does.
#include <expat.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/classfactory.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/syslog.h"
#include "kiv/jcolorattr.h"
#include "kiv/qelem.h"
#include "kiv/refpage.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/docs/helpover_internal.h"
#include "kernel/object/classdefer.h"
#include "ui/docs/markup_internal.h"
#include "ui/widgets/vellbutton.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Puts a popup with an operator's name, description and documentation button under the operator's
// box. helpover_new answers with the operator's own help patcher when there is one; otherwise it
// builds a popup patcher 200 pixels wide, unseen until "vis" opens a view on it. Link and button
// both end in helpover_linkaction, which queues the popup's free and a "showdoc" for the
// application object. The helpover owns the patcher and watches box, patcher and button, so the
// end of the box or the patcher ends it too.
struct t_helpover {
    t_object ob;
    t_object *patcher;  // the popup's, owned
    // Set by helpover_vis, where a view already here stops a second one. It is forgotten, not
    // freed, when the patcher goes.
    t_object *view;
    t_object *box;
    // The box is measured in this view and the popup's place turned into screen coordinates
    // through it; null leaves the place unconverted.
    t_object *ownerview;
    t_symbol *name;
    // Taken from the box's "helpname"; when it is empty, helpover_linkaction sends the document
    // alone.
    t_symbol *anchor;
    t_symbol *registry;
    t_symbol *module;
    // Read only while helpover_new runs, for the height and the markup text, so the caller's text
    // need not outlive that call.
    const char *description;  // borrowed
    // build_popup first stores the box here, then replaces it with the box's object, which takes
    // the attributes and the text.
    t_object *details;        // the markup box
    // Ends up as the box's object too, since helpover_notify compares it with the sender of
    // "modified".
    t_object *button;
    // Worked out once in build_popup and used again by helpover_vis, so the patcher and its view
    // get the same size.
    double height;
};

// The jbox stands first, so one pointer serves as the object, the box and the bubble.
struct t_helpoverui {
    t_jbox box;
};

namespace {

// Stays null until registration succeeds. Until then helpover_new makes nothing and the accessors
// at the end answer null.
t_kivclass *s_class = nullptr;
t_kivclass *s_ui_class = nullptr;

// The whole markup text a popup is given, its terminator not counted.
constexpr size_t kMarkupBytes = 4095;

// Works byte by byte: the bytes of a multi-byte UTF-8 character never equal one of these five
// ASCII characters, so they pass through whole. "a<b" becomes "a&lt;b".
std::string entities(const std::string &in)
{
    std::string out;
    for (char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// The text of the description's text nodes; the description itself when
// it gives none (it does not parse, or holds no text).
std::string strip_tags(const char *description)
{
    const std::string in = description ? description : "";
    // XML needs a single root element, so a description such as "adds <b>two</b> signals" parses
    // only once it is wrapped.
    std::string wrapped = "<desc>" + in + "</desc>", text;
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p)
        return in;
    XML_SetUserData(p, &text);
    // Expat may hand over one run of text in several pieces, so they are appended. Entities arrive
    // decoded ("&lt;" as "<"), which is why fill_details escapes the result again.
    XML_SetCharacterDataHandler(p, [](void *out, const XML_Char *s, int len) {
        if (len > 0)
            static_cast<std::string *>(out)->append(s, static_cast<size_t>(len));
    });
    const bool ok = XML_Parse(p, wrapped.data(), static_cast<int>(wrapped.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    // Text gathered before a parse error is dropped in favour of the whole input, so a broken
    // description is shown with its tags rather than cut short.
    return ok && !text.empty() ? text : in;
}

// The description cut at a whole character so the text stays under the
// room left, and no entity or character is split.
std::string fitted(const std::string &escaped, size_t room)
{
    if (escaped.size() <= room)
        return escaped;
    // The text is longer than room here, so escaped[n] is a valid byte. While it is a UTF-8
    // continuation byte (10xxxxxx) the cut would fall inside a character, so it moves left.
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(escaped[n]) & 0xC0) == 0x80)
        --n;
    // entities() has escaped every "&", so the last one before the cut starts an entity; if its
    // ";" lies at or after the cut, the cut moves to the "&". With "ab&lt;c" and room 4, the "&"
    // is at 2 and the ";" at 5, so "ab" is left.
    const size_t amp = escaped.rfind('&', n ? n - 1 : 0);
    if (amp != std::string::npos && escaped.find(';', amp) >= n)
        n = amp;
    return escaped.substr(0, n);
}

// Runs from the deferred queue with the application object as its target, so it needs nothing of
// the helpover that queued it.
void send_showdoc(t_object *app, t_symbol *, long ac, t_atom *av)
{
    object_method_typed(app, KIV_SYM("showdoc"), ac, av, nullptr);
}

// The deferred free: the message that asks for it returns before x goes.
void free_later(t_helpover *x, t_symbol *, long, t_atom *) { object_free(x); }

t_jrgba rgba(double r, double g, double b, double a) { return t_jrgba{r, g, b, a}; }

// The name, the title and the stripped description are each escaped before they are joined, so the
// tags in the result are those written here. The link's "doc" is not read back:
// helpover_linkaction ignores its arguments.
void fill_details(t_helpover *x)
{
    const std::string name = entities(x->name ? x->name->s_name : "");
    const std::string title = entities(str_tr("Open Operator Documentation"));
    const std::string head = "<a href=\"doc\" title=\"" + title + "\">" + name + "</a><br /><br />";
    const std::string tail = "<br />";
    const std::string body = entities(strip_tags(x->description));
    // The whole text stays within its bytes: the description gives way,
    // so the markup stays whole and parses.
    const size_t fixed = head.size() + tail.size();
    // With 120 bytes of head and tail, 3975 are left for the description. A name so long that head
    // and tail alone reach the limit gives an empty text instead of a cut tag.
    const std::string text = fixed >= kMarkupBytes ? head.substr(0, 0) : head + fitted(body, kMarkupBytes - fixed) + tail;
    // The text is a local string, so the pointer holds good just for the length of this call.
    if (x->details)
        object_method(x->details, KIV_SYM("prepend2"), const_cast<char *>(text.c_str()));
}

// Leaves x->patcher null when the dictionary or the patcher cannot be made; helpover_vis then does
// nothing. A part that cannot be made is left out, and the popup is built without it.
void build_popup(t_helpover *x)
{
    t_dictionary *d = dictionary_sprintf(
        "@defrect 0 0 1000 1000 @bgcolor 1. 1. 1. 0. @presentation 0 @boxfadetime 0 @noedit 1 @toolbarid \"\"");
    if (!d)
        return;
    t_atom a;
    atom_setobj(&a, d);
    x->patcher = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("jpatcher"), 1, &a));
    // The settings stay ours after the call, so they are freed before the test, whether or not a
    // patcher was made.
    object_free(d);
    if (!x->patcher)
        return;
    object_attr_setlong(x->patcher, KIV_SYM("enablehscroll"), 0);
    object_attr_setlong(x->patcher, KIV_SYM("enablevscroll"), 0);
    const double height = helpover_popupheight(x->description);
    x->height = height;
    t_rect r = {0, 0, 200, height};
    // Passes the rectangle as four doubles in a row, so it relies on t_rect holding x, y, width
    // and height in that order.
    object_attr_setdouble_array(x->patcher, KIV_SYM("rect"), 4, &r.x);
    // The bubble covers the whole popup; its paint method keeps the top 16 pixels free of the
    // body.
    t_object *bubble =
        newobject_sprintf(x->patcher, "@kivclass helpoverui @patching_rect %.2f %.2f %.2f %.2f", 0.0, 0.0, 200.0, height);
    const char *font = systemfontname();
    // Starts at 16, where the bubble's body starts, and is that much shorter than the popup. A
    // border of 8 on each side leaves 184 of the 200 pixels, the width helpover_popupheight wraps
    // at.
    x->details = newobject_sprintf(x->patcher,
                                   "@kivclass markup @patching_rect %.2f %.2f %.2f %.2f @border 8 @fontname \"%s\" "
                                   "@fontsize 11",
                                   0.0, 16.0, 200.0, height - 16, font ? font : "Arial");
    if (x->details) {
        t_object *m = jbox_get_object(x->details);
        t_jrgba text = rgba(1, 1, 1, 1), link = rgba(.43, .82, 1, 1);
        object_attr_setjrgba(m, KIV_SYM("textcolor"), &text);
        object_attr_setjrgba(m, KIV_SYM("linkcolor"), &link);
        object_attr_setlong(m, KIV_SYM("linkunderline"), 0);
        object_attr_setlong(m, KIV_SYM("linkbold"), 1);
        // Makes the markup object report a clicked link to x as "linkaction"; the name has to
        // match the method added in helpover_build.
        object_attr_setobj(m, KIV_SYM("listener"), &x->ob);
        object_attr_setsym(m, KIV_SYM("listenermessage"), KIV_SYM("linkaction"));
        x->details = m;
        fill_details(x);
    }
    x->button = newobject_sprintf(x->patcher,
                                  "@kivclass vell.button @patching_rect %.2f %.2f %.2f %.2f @hint \"%s\" "
                                  "@activebgcolor .62 .66 .74 1.",
                                  182.0, 20.0, 13.0, 13.0, str_tr("Open Tyx Documentation"));
    // The label stands over the button and lets its clicks through to it.
    t_object *label = nullptr;
    // The class is looked up first because the popup can do without the label: the button works
    // the same with no comment box registered.
    if (class_findbyname(KIV_SYM("box"), KIV_SYM("comment")))
        label = newobject_sprintf(x->patcher,
                          "@kivclass comment @patching_rect %.2f %.2f %.2f %.2f @fontname \"Times New Roman bold italic\" "
                          "@fontsize 10 @textcolor 1. 1. 1. 1. @text i @ignoreclick 1",
                          183.0, 18.0, 13.0, 13.0);
    // The bubble stands behind the rest, the button and its label in front.
    if (bubble)
        jbox_sendtoback(reinterpret_cast<t_jbox *>(bubble));
    // Each call puts its box in front of the one before, so the label, second in the list, ends
    // above the button.
    for (t_object *front : {x->button, label})
        if (front)
            jbox_bringtofront(reinterpret_cast<t_jbox *>(front));
    if (x->button) {
        x->button = jbox_get_object(x->button);
        object_attach_byptr_register(x, x->button, KIV_SYM("nobox"));
    }
    // Brings the patcher's "free" to helpover_notify, should something else free it first.
    object_attach_byptr_register(x, x->patcher, KIV_SYM("nobox"));
}

// ---- Messages ------------------------------------------------------------------------------

void helpover_vis(t_helpover *x)
{
    KIV_ASSERT_MAIN_THREAD();
    // Nothing to show, or shown already: a second "vis" must not open another view on the same
    // patcher.
    if (!x->patcher || x->view)
        return;
    t_dictionary *d = dictionary_sprintf(
        "@autodismiss 1 @followownerview 1 @borderthickness 0. @bordercornersize 2. @candragbackground 0");
    if (!d)
        return;
    // Only lent to the settings; docs_popupview takes it out again before it frees them.
    if (x->ownerview)
        dictionary_appendobject(d, KIV_SYM("ownerview"), x->ownerview);
    // Without a box or an owner view the rectangle stays zero and the popup's place comes out as
    // (-100, 4).
    t_rect box = {};
    if (x->box && x->ownerview)
        jbox_get_rect_for_view(x->box, x->ownerview, &box);
    const t_pt at = helpover_position(box, 200);
    long sx = static_cast<long>(at.x), sy = static_cast<long>(at.y);
    if (x->ownerview)
        patcherview_canvas_to_screen(x->ownerview, at.x, at.y, &sx, &sy);
    // The settings are handed over here, also when no view comes back; x->view then stays null and
    // a later "vis" can try again.
    x->view = docs_popupview(&x->ob, x->patcher, x->ownerview, d,
                             {static_cast<double>(sx), static_cast<double>(sy), 200, x->height});
}

}  // namespace

t_object *docs_popupview(t_object *owner, t_object *patcher, t_object *ownerview, t_dictionary *d, t_rect r)
{
    // The view is given no rectangle of its own, only the patcher, so the patcher's has to be set
    // before the view is made.
    object_attr_setdouble_array(patcher, KIV_SYM("rect"), 4, &r.x);
    t_atom av[3];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, KIV_SYM("jpopupholder"));
    atom_setobj(av + 2, d);
    auto *view = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("patcherview"), 3, av));
    // The owner view is only named in the settings: it must not go with them.
    if (ownerview)
        dictionary_chuckentry(d, KIV_SYM("ownerview"));
    object_free(d);
    if (!view)
        return nullptr;
    // Set before the view is shown, so the owner is in place for whatever showing it sends.
    object_attr_setobj(view, KIV_SYM("owner"), owner);
    object_method(view, KIV_SYM("vis"));
    return view;
}

namespace {

// Closing the view ends the whole helpover, whose free takes the patcher along. The arguments are
// not needed, and the free is deferred because x is still handling this message.
void helpover_invis(t_helpover *x, t_object *) { defer_low_typed<free_later>(x, nullptr, 0, nullptr); }

long helpover_isvisible(t_helpover *x)
{
    return x->view && object_attr_getlong(x->view, KIV_SYM("visible")) ? 1 : 0;
}

// Reached from a clicked link and, through helpover_notify, from the button. Both frees and sends
// are only queued, so x can still be read to the end of this method.
void helpover_linkaction(t_helpover *x, long, t_atom *)
{
    KIV_ASSERT_MAIN_THREAD();
    defer_low_typed<free_later>(x, nullptr, 0, nullptr);
    t_atom av[3];
    atom_setsym(av, helpover_document(x->module));
    long ac = 1;
    // Sends the document alone, or the document, an empty symbol and the anchor: the anchor has to
    // be the third argument, so the second is filled in.
    if (x->anchor && x->anchor != KIV_SYM("")) {
        atom_setsym(av + 1, KIV_SYM(""));
        atom_setsym(av + 2, x->anchor);
        ac = 3;
    }
    // Asked of the application object, which outlives the popup.
    if (t_object *app = KIV_SYM("kiv")->s_thing)
        defer_low_typed<send_showdoc>(app, nullptr, static_cast<short>(ac), av);
}

t_kiv_err helpover_notify(t_helpover *x, t_symbol *, t_symbol *msg, void *sender, void *)
{
    if (msg == KIV_SYM("free") && sender == x->box) {
        // Cleared first, so that helpover_free does not detach from a box that is going away.
        x->box = nullptr;
        object_free(x);
    } else if (msg == KIV_SYM("free") && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        if (x->button)
            object_detach_byptr(x, x->button);
        // The patcher is being freed by someone else: left set, it would be freed a second time by
        // helpover_free. The details and the button live inside it and go with it.
        x->patcher = x->button = x->details = nullptr;
        x->view = nullptr;
        // x is gone after this, so nothing below may read it; the else-if chain sees to that.
        object_free(x);
    } else if (msg == KIV_SYM("modified") && sender && sender == x->button) {
        // A press on the button arrives as "modified" and takes the same way as the link.
        helpover_linkaction(x, 0, nullptr);
    }
    return KIV_ERR_NONE;
}

// ---- Making and freeing --------------------------------------------------------------------

t_symbol *help_anchor(t_object *box)
{
    t_object *o = box ? jbox_get_object(box) : nullptr;
    // Stays empty without a box or without a "helpname" method, which gives an anchor that
    // helpover_linkaction leaves out.
    char help[512] = "";
    if (o && zgetfn(o, KIV_SYM("helpname")))
        object_method(o, KIV_SYM("helpname"), help);
    // Makes sure gensym finds an end even when the method filled all 512 bytes.
    help[511] = 0;
    return gensym(help);
}

t_symbol *module_of(t_symbol *registry, t_symbol *name)
{
    t_dictionary *info = object_refpage_get_class_info_fromclassname_ex(registry, name);
    t_symbol *module = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    // Just the first atom counts, and only when it is a symbol. No class info, no entry or another
    // type falls back to "common".
    if (info && dictionary_getatoms(info, KIV_SYM("module"), &ac, &av) == 0 && ac > 0 && atom_gettype(av) == A_SYM)
        module = atom_getsym(av);
    return module ? module : KIV_SYM("common");
}

void *helpover_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    // The arguments are, in order, owner view, registry, box, name and description; with fewer
    // than five nothing is made.
    if (ac < 5 || !av || !s_class)
        return nullptr;
    t_object *ownerview = static_cast<t_object *>(atom_getobj(av));
    t_symbol *registry = atom_getsym(av + 1);
    t_object *box = static_cast<t_object *>(atom_getobj(av + 2));
    t_symbol *name = atom_getsym(av + 3);
    // The description is the caller's C text (or a symbol's).
    const char *description = atom_gettype(av + 4) == A_OBJ   ? static_cast<const char *>(atom_getobj(av + 4))
                              : atom_gettype(av + 4) == A_SYM ? atom_getsym(av + 4)->s_name
                                                              : "";
    // Asked before anything is allocated, so there is nothing to undo. The caller then holds a
    // patcher and not a helpover, which is why the accessors check the class.
    if (t_object *help = helpover_helppatcher(registry, name))
        return help;
    auto *x = static_cast<t_helpover *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->ownerview = ownerview;
    x->registry = registry;
    x->box = box;
    x->name = name;
    x->description = description ? description : "";
    x->module = module_of(registry, name);
    x->anchor = help_anchor(box);
    if (box)
        object_attach_byptr_register(x, box, KIV_SYM("nobox"));
    // Comes last because it reads the name and description set above. x is returned even when no
    // popup could be built.
    build_popup(x);
    return x;
}

void helpover_free(t_helpover *x)
{
    if (x->box)
        object_detach_byptr(x, x->box);
    // The button sits in the patcher, so it is detached while it still exists.
    if (x->button)
        object_detach_byptr(x, x->button);
    if (t_object *p = x->patcher) {
        // Cleared and detached before the free, so the patcher's "free" message cannot come back
        // to helpover_notify and free x again.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
}

// ---- The bubble ----------------------------------------------------------------------------

void helpoverui_paint(t_helpoverui *x, t_object *view)
{
    t_rect r = {};
    jbox_get_rect_for_view(&x->box.ob, view, &r);
    t_jgraphics *g = static_cast<t_jgraphics *>(patcherview_get_jgraphics(view));
    // The body is 16 pixels shorter than the box, so at a height of 17 or less at most one pixel
    // of it would be left.
    if (!g || r.width <= 1 || r.height <= 17)
        return;
    // For a box 100 high the body runs from 16 to 100. The gradient below still spans the full
    // 100, so the body begins 0.16 of the way into it.
    jgraphics_bubble(g, 0, 16, r.width, r.height - 16, 7, r.width / 2, 0, JGRAPHICS_BUBBLE_SIDE_TOP, 0.5, 16);
    t_jpattern *fill = jgraphics_pattern_create_linear(0, 0, 0, r.height);
    jgraphics_pattern_add_color_stop_rgba(fill, 0, 0.42, 0.42, 0.42, 1);
    jgraphics_pattern_add_color_stop_rgba(fill, 0.5, 0.36, 0.36, 0.36, 1);
    jgraphics_pattern_add_color_stop_rgba(fill, 0.65, 0.26, 0.26, 0.26, 1);
    jgraphics_pattern_add_color_stop_rgba(fill, 1, 0.16, 0.16, 0.16, 1);
    jgraphics_set_source(g, fill);
    // Keeps the path, so the stroke below outlines the same shape.
    jgraphics_fill_preserve(g);
    jgraphics_pattern_destroy(fill);
    jgraphics_set_source_rgba(g, 0.25, 0.25, 0.25, 1);
    jgraphics_stroke(g);
}

void *helpoverui_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_ui_class)
        return nullptr;
    auto *x = static_cast<t_helpoverui *>(object_alloc(s_ui_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0x22e, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    // The bubble has no separate object behind its box: the box is its own.
    x->box.object = &x->box.ob;
    // The dictionary's attributes, the rectangle among them, go in once the jbox is set up and
    // before jbox_ready declares it finished.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void helpoverui_free(t_helpoverui *x) { jbox_free(&x->box); }

void helpover_build();
// Built when the help bubble is first asked for by name, not at start.
constexpr class_deferred_name kClassNames[] = {{"nobox", "helpover"}, {"box", "helpoverui"}};
void helpover_step() { class_defer_build_once("helpover", kClassNames, 2, helpover_build); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 47, helpover_step);

// Builds the classes now instead of waiting for their names to be asked for.
void helpover_initclass() { class_deferred_ensure(kClassNames, 2, helpover_build); }

namespace {

void helpover_build()
{
    if (s_class)
        return;
    // build_popup makes boxes of both classes by name, so they have to be registered before the
    // first helpover is made.
    markup_initclass();
    vellbutton_initclass();
    {
        auto b = classbuild<t_helpoverui>::make<helpoverui_new, helpoverui_free>("helpoverui");
        b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
        jbox_initclass(b.klass(), 0x22e);
        b.addmethod<helpoverui_paint, A_CANT>("paint");
        // If this fails, s_ui_class stays null, helpoverui_new makes nothing and the popup goes
        // without its bubble.
        if (b.registerclass("box") == KIV_ERR_NONE)
            s_ui_class = b.klass();
    }
    auto b = classbuild<t_helpover>::make<helpover_new, helpover_free>("helpover");
    b.addmethod<helpover_vis>("vis");
    b.addmethod<helpover_invis, A_CANT>("patcherview_invis");
    b.addmethod<helpover_isvisible, A_CANT>("isvisible");
    b.addmethod<helpover_notify, A_CANT>("notify");
    b.addmethod<helpover_linkaction, A_CANT>("linkaction");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_class = b.klass();
}

}  // namespace

t_symbol *map_objectname_to_filename(t_symbol *name)
{
    // Characters such as "/", "<" and "*" are not allowed in file names on some or all platforms,
    // hence the words.
    static const struct {
        const char *op, *file;
    } kFiles[] = {{"+", "plus"}, {"-", "minus"}, {"*", "times"}, {"/", "div"},   {"%", "mod"},   {">", "gt"},
                  {"<", "lt"},   {"==", "eq"},   {"!=", "noteq"}, {"<=", "lte"}, {">=", "gte"}};
    if (!name)
        return KIV_SYM("");
    // Compares the whole name, so "<=" does not stop at "<". A name not in the table, such as
    // "sin", is returned unchanged.
    for (const auto &f : kFiles)
        if (std::strcmp(name->s_name, f.op) == 0)
            return gensym(f.file);
    return name;
}

t_object *helpover_helppatcher(t_symbol *registry, t_symbol *name)
{
    if (!registry || !name)
        return nullptr;
    char file[KIV_PATH_CHARS] = "";
    // A registry "abc" and the operator "<=" give "abc-lte.kivhelp".
    std::snprintf(file, sizeof file, "%s-%s.kivhelp", registry->s_name, map_objectname_to_filename(name)->s_name);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(file, &path, &type, nullptr, 0) != 0)
        return nullptr;
    return nameload(file, 10, crosshatch(), 1);
}

double helpover_popupheight(const char *description)
{
    const char *font = systemfontname();
    const juce::Font f(juce::String::fromUTF8(font ? font : ""), 11.0f, juce::Font::plain);
    juce::AttributedString s;
    s.setWordWrap(juce::AttributedString::byWord);
    s.append(juce::String::fromUTF8(description ? description : ""), f);
    juce::TextLayout layout;
    layout.createLayout(s, 184.0f, 1000.0f);
    // A description of one line still counts as two: with a line height of 13 the popup is (2 + 1)
    // * 13 + 32 = 71 high.
    const int lines = std::max(2, layout.getNumLines());
    // A font that gives "foo" no width is taken as unusable, and 13 stands in for its line height.
    const double line = f.getStringWidthFloat("foo") > 0 ? f.getHeight() : 13.0;
    return (lines + 1) * std::round(line) + 32;
}

t_pt helpover_position(const t_rect &box, double width)
{
    // A box at (100, 50), 60 wide and 20 high, puts a popup 200 wide at (30, 74). Nothing is
    // clamped, so a box near the left edge gives a negative x.
    return t_pt{box.x + box.width / 2 - width / 2, box.y + box.height + 4};
}

// Symbols are compared by address. Whatever is neither "zin" nor "dsp", the "common" fallback of
// module_of included, opens the common document.
t_symbol *helpover_document(t_symbol *module)
{
    if (module == KIV_SYM("zin"))
        return KIV_SYM("tyx_zindle_operators.kivvig.xml");
    if (module == KIV_SYM("dsp"))
        return KIV_SYM("tyx~_operators.kivvig.xml");
    return KIV_SYM("tyx_common_operators.kivvig.xml");
}

// These three may be handed any object, such as the help patcher helpover_new can return, so the
// class is checked before the cast.
t_object *helpover_patcher(t_object *o) { return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_helpover *>(o)->patcher : nullptr; }
t_object *helpover_details(t_object *o) { return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_helpover *>(o)->details : nullptr; }
t_object *helpover_button(t_object *o) { return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_helpover *>(o)->button : nullptr; }
