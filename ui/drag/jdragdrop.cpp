// Drop actions: what a receiver offers, the choice at a drop (the first
// action, or one picked from a menu), sending it once or once per item,
// and the boxes an action makes at the drop point, each as an undoable
// step that the controller joins with the next one of the same name.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "graphics/menu/popupmenu.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/drag/jdrag_internal.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

t_jdrag *asdrag(t_object *o) { return jdrag_asdrag(o); }

// Appends one action to the shared drag; any other object, or a null message, is ignored. The
// description is copied, but target and data are kept as bare pointers and must stay valid until
// the action is sent or dropped.
void addaction(t_object *drag, t_object *target, t_symbol *msg, const char *description, void *data, char iterate)
{
    t_jdrag *d = asdrag(drag);
    if (!d || !d->actions || !msg)
        return;
    linklist_append(d->actions, new t_dropaction{drag, description ? description : "", msg, target, data, iterate});
}

// A name put into a description that a menu formats again: its "%" are
// doubled so the name shows as it is.
std::string escapepercent(const char *name)
{
    std::string out;
    for (const char *p = name; *p; ++p) {
        out.push_back(*p);
        if (*p == '%')
            out.push_back('%');
    }
    return out;
}

}  // namespace

std::string jdrag_describe(const char *format, const std::vector<std::string> &args)
{
    const char *tr = str_tr(format);
    std::string out;
    size_t next = 0;
    // Falls back to the untranslated format when there is no translation. A "%s" without an
    // argument left vanishes. "Read %s into this object" with "50%.wav" becomes "Read 50%%.wav
    // into this object", and jdrag_formatdescription later turns the "%%" back into "%".
    for (const char *p = tr ? tr : format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next < args.size())
                out += escapepercent(args[next].c_str());
            ++next;
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

namespace {

// Gates the connect actions: a null box, a box without a patcher or a locked patcher all give
// false.
bool inunlockedpatcher(t_object *box)
{
    t_object *patcher = box ? jbox_get_patcher(box) : nullptr;
    return patcher && !object_attr_getlong(patcher, sym("locked"));
}

JdragMenuChooser s_chooser = nullptr;

// For a "drag_applycolor" action, data is the symbol naming the target's colour attribute; its
// first four values are clamped to 0 to 1 and fill the square. Every other action gets a
// transparent one, so the menu call needs no special case.
juce::Image swatch(const t_dropaction *action)
{
    juce::Image image(juce::Image::ARGB, 10, 10, true);
    if (action->message != sym("drag_applycolor") || !action->target || !action->data)
        return image;
    double rgba[4] = {0, 0, 0, 0};
    long ac = 0;
    t_atom *av = nullptr;
    // An attribute that cannot be read leaves the swatch transparent.
    if (object_attr_getvalueof(action->target, static_cast<t_symbol *>(action->data), &ac, &av) == 0 && ac >= 4) {
        for (int i = 0; i < 4; ++i)
            rgba[i] = juce::jlimit(0.0, 1.0, atom_getfloat(av + i));
        image.clear(image.getBounds(),
                    juce::Colour::fromFloatRGBA(static_cast<float>(rgba[0]), static_cast<float>(rgba[1]),
                                                static_cast<float>(rgba[2]), static_cast<float>(rgba[3])));
    }
    sysmem_freeptr(av);
    return image;
}

// Answers the 1-based number of the chosen text, or 0 for no choice. An installed chooser answers
// in place of the menu, even where there is no display.
int showmenu(t_jdrag *drag, const std::vector<std::string> &texts)
{
    if (s_chooser)
        return s_chooser(texts, drag->screenx, drag->screeny);
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return 0;
    DarkStylePopupMenu menu(11.0, nullptr);
    for (size_t i = 0; i < texts.size(); ++i) {
        const t_dropaction *action = jdrag_getaction(&drag->ob, static_cast<long>(i));
        // Numbered from 1 because showMenu answers 0 when the menu is dismissed. The texts are in
        // the order of the actions, so number i + 1 is action i.
        menu.addItem(static_cast<int>(i + 1), juce::String::fromUTF8(texts[i].c_str()), true, false,
                     action ? swatch(action) : juce::Image());
    }
    // jdrag_process_drop is noexcept, so an exception leaving the menu would end the program; it
    // counts as no choice instead.
    try {
        return menu.showMenu(juce::PopupMenu::Options().withTargetScreenArea(
            juce::Rectangle<int>(drag->screenx, drag->screeny, 0, 0)));
    } catch (...) {
        return 0;
    }
}

}  // namespace

t_symbol *jdrag_classnamespace(t_object *patcher)
{
    t_symbol *ns = patcher ? object_attr_getsym(patcher, sym("classnamespace")) : nullptr;
    return ns && ns->s_name[0] ? ns : sym("box");
}

// Undoes the doubling that jdrag_describe applies and puts the name in without scanning it again,
// so a "%s" inside the name stays as text.
std::string jdrag_formatdescription(const char *description, const char *name)
{
    // "%s" takes the name and "%%" is one "%"; anything else stays as
    // written, so no text of a file name can steer a formatter.
    std::string out;
    for (const char *p = description ? description : ""; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += name ? name : "";
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out.push_back('%');
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

void jdrag_setmenuchooser(JdragMenuChooser chooser) { s_chooser = chooser; }

std::vector<std::string> jdrag_menutexts(t_object *drag)
{
    std::vector<std::string> texts;
    // Every text is formatted with the first item's name, however many items are dragged.
    const std::string name = jdrag_itemname(drag, 0)->s_name;
    const long n = jdrag_actioncount(drag);
    for (long i = 0; i < n; ++i)
        texts.push_back(jdrag_formatdescription(jdrag_getaction(drag, i)->description.c_str(), name.c_str()));
    return texts;
}

void jdrag_add(t_object *drag, t_object *target, t_symbol *msg, const char *description, void *data) noexcept
{
    addaction(drag, target, msg, description, data, 0);
}

// Marks the action to be sent once per item, with the index counting up from 0; jdrag_add sends it
// once, with index 0.
void jdrag_add_iterated(t_object *drag, t_object *target, t_symbol *msg, const char *description,
                        void *data) noexcept
{
    addaction(drag, target, msg, description, data, 1);
}

// Offers up to two actions, both carrying msg as their data. The first is always added; the second
// needs the object's box, looked up under "#B", in an unlocked patcher.
void jdrag_object_add(t_object *drag, t_object *obj, t_symbol *msg) noexcept
{
    if (!asdrag(drag) || !msg)
        return;
    const std::string name = jdrag_getitemstring(drag, 0, 0, 0);
    jdrag_add(drag, nullptr, sym("drag_newobj_message"), jdrag_describe("Read %s into this object", {name}).c_str(), msg);
    t_object *box = nullptr;
    if (obj && object_obex_lookup(obj, sym("#B"), &box) == 0 && box && inunlockedpatcher(box))
        jdrag_add(drag, box, sym("drag_jbox_connect"),
                  jdrag_describe("Connect a message box containing %s %s to this object", {msg->s_name, name}).c_str(),
                  msg);
}

// Like jdrag_object_add, but for a box already at hand. With message "read" and item "kick.wav"
// the texts are "Read kick.wav into this object (using message read)" and "Connect a message box
// containing read kick.wav to this object"; the two formats take their arguments in opposite
// order.
void jdrag_box_add(t_object *drag, t_object *box, t_symbol *msg) noexcept
{
    if (!asdrag(drag) || !msg)
        return;
    const std::string name = jdrag_getitemstring(drag, 0, 0, 0);
    jdrag_add(drag, box, sym("drag_jbox_message"),
              jdrag_describe("Read %s into this object (using message %s)", {name, msg->s_name}).c_str(), msg);
    if (inunlockedpatcher(box))
        jdrag_add(drag, box, sym("drag_jbox_connect"),
                  jdrag_describe("Connect a message box containing %s %s to this object", {msg->s_name, name}).c_str(),
                  msg);
}

// Stores the drop point, settles on one action and sends its message to the receiver. The first
// action is taken unless there are at least two and either the option key or forcemenu asks for
// the menu.
void jdrag_process_drop(t_object *drag, t_object *receiver, t_object *view, const char *, double x,
                        double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jdrag *d = asdrag(drag);
    if (!d)
        return;
    const long count = jdrag_actioncount(drag);
    // Stored before anything is sent, since createwithflags and jdrag_getlocation read the drop
    // point while the action runs. Halves round away from zero: 10.5 becomes 11.
    d->locationx = static_cast<int>(std::lround(x));
    d->locationy = static_cast<int>(std::lround(y));
    // A drop from another application brings no key events: the keys
    // are also read from the system.
    const bool option = juce::ModifierKeys::currentModifiers.isAltDown() ||
                        juce::ModifierKeys::getCurrentModifiersRealtime().isAltDown();
    if (option)
        juce::Process::makeForegroundProcess();
    long chosen = 0;
    if (count >= 2 && (option || d->forcemenu)) {
        const int picked = showmenu(d, jdrag_menutexts(drag));
        // A dismissed menu or a number out of range cancels the whole drop; it does not fall back
        // to the first action.
        if (picked <= 0 || picked > count)
            return;
        chosen = picked - 1;
    }
    if (count <= 0)
        return;
    t_dropaction *action = jdrag_getaction(drag, chosen);
    if (!action)
        return;
    // The action list may be rebuilt by what an action does: keep what is
    // sent.
    t_symbol *message = action->message;
    void *data = action->data;
    // The number of runs is fixed before the first send, so items added or removed by an action do
    // not change it.
    const long runs = action->iterate ? jdrag_itemcount(drag) : 1;
    for (long index = 0; index < runs; ++index) {
        // Set again on every pass, because the first item may overwrite it through the pointer it
        // is handed; createwithflags reads the outcome.
        d->selectdropped = 1;
        if (t_object *first = jdrag_getobject(drag, 0))
            if (object_getmethod(first, sym("selectdropped")))
                object_method(first, sym("selectdropped"), &d->selectdropped);
        object_method(receiver, message, drag, reinterpret_cast<void *>(index), view, data);
    }
}

// Makes the next created box be placed by this box instead of the drop point. It serves one
// creation, as createwithflags clears it after use; the box must stay alive until then.
void jdrag_setboxlocation(t_object *drag, t_object *box) noexcept
{
    if (t_jdrag *d = asdrag(drag))
        d->boxlocation = box;
}

// Either pointer may be null; an object that is not the shared drag gives 0 for both.
void jdrag_getlocation(t_object *drag, t_object *, double *x, double *y) noexcept
{
    t_jdrag *d = asdrag(drag);
    if (x)
        *x = d ? d->locationx : 0;
    if (y)
        *y = d ? d->locationy : 0;
}

namespace {

// Makes the box that the dictionary describes, as one transaction, and answers it or null. The
// dictionary is taken over and freed on every path, so callers must not use it afterwards.
t_object *createwithflags(t_object *drag, t_object *view, t_dictionary *d, long index, t_atom_long flags)
{
    t_jdrag *jd = asdrag(drag);
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    auto *controller = patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
    if (!jd || !d || !controller) {
        if (d)
            object_free(d);
        return nullptr;
    }
    // Boxes made for several items step down and right by 25 each: index 2 dropped at (100, 60)
    // lands at (150, 110). Placed by a box at (100, 60), index 2 gives (150, 70), since that
    // branch also moves up by 40.
    const double offset = 25.0 * static_cast<double>(index);
    double x, y;
    if (jd->boxlocation) {
        t_rect r{};
        jbox_get_rect_for_view(jd->boxlocation, view, &r);
        x = r.x + offset;
        y = r.y + offset - 40;
        jd->boxlocation = nullptr;
        flags |= 0x21;
    } else {
        x = jd->locationx + offset;
        y = jd->locationy + offset;
        flags |= 1;
    }
    // A dictionary that brings its own rectangle keeps it, and the position worked out above is
    // not used.
    if (!dictionary_hasentry(d, sym("patching_rect"))) {
        t_atom at[2];
        atom_setfloat(at, x);
        atom_setfloat(at + 1, y);
        dictionary_appendatoms(d, sym("patching_position"), 2, at);
    }
    if (jd->selectdropped)
        flags |= 0x810;
    // The controller knows the view only for the creation; it is set back to null right after, so
    // no later call finds it there.
    jpatchercontroller_setpatcherview(controller, view);
    jpatchercontroller_begintransaction_localized(controller, sym("insertobject"));
    t_object *box = jpatchercontroller_createobject(controller, d, flags);
    jpatchercontroller_setpatcherview(controller, nullptr);
    // The item hears of its new box before the transaction ends, so controller changes it makes in
    // reply fall inside the same transaction.
    if (box)
        if (t_object *item = jdrag_getobject(drag, index))
            if (object_getmethod(item, sym("dragobjectcreated")))
                object_method(item, sym("dragobjectcreated"), box);
    jpatchercontroller_endtransaction(controller);
    object_free(d);
    return box;
}

// May answer null when no dictionary can be made; createwithflags accepts that and makes no box.
t_dictionary *boxrecord(const char *kivclass, const std::string &text)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, sym("kivclass"), sym(kivclass));
    dictionary_appendstring(d, sym("text"), text.c_str());
    return d;
}

// Floats with two decimals and their trailing zeros cut ("2.5", "3.").
std::string atomtext(const t_atom *a)
{
    char text[64];
    switch (atom_gettype(a)) {
    case A_LONG:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(atom_getlong(a)));
        return text;
    case A_FLOAT: {
        std::snprintf(text, sizeof text, "%.2f", atom_getfloat(a));
        std::string s = text;
        // Only zeros after a decimal point are cut, and the point stays: 2.5 prints as "2.50" and
        // becomes "2.5", 0.001 prints as "0.00" and becomes "0.". Text without a point, such as
        // "inf", is left as it is.
        if (s.find('.') != std::string::npos)
            while (!s.empty() && s.back() == '0')
                s.pop_back();
        return s;
    }
    case A_SYM:
        return atom_getsym(a) ? atom_getsym(a)->s_name : "";
    default:
        return "";
    }
}

}  // namespace

// The dictionary passes to createwithflags, which frees it even when no box is made.
t_object *jdrag_createobject(t_object *drag, t_object *view, t_dictionary *d, long index) noexcept
{
    return createwithflags(drag, view, d, index, 0);
}

// The box text is the class name, then a blank and the arguments if there are any: "foo" with "1
// 2" gives "foo 1 2".
t_object *jdrag_createnewobj(t_object *drag, t_object *view, const char *classname, const char *args,
                             long index) noexcept
{
    const std::string name = classname ? classname : "";
    std::string text = name;
    if (args && *args)
        text += std::string(" ") + args;
    t_atom_long flags = 0;
    if (preferences_getlong("autofixwidth")) {
        t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
        t_kivclass *c = class_findbyname(jdrag_classnamespace(patcher), sym(name.c_str()));
        // Flag 8 is added when the preference is on, unless the class is found and has a
        // "defaultvisibility" method; a name that matches no class gets the flag too. The search
        // uses the name without its arguments.
        if (!(c && class_method(c, sym("defaultvisibility"))))
            flags |= 8;
    }
    return createwithflags(drag, view, boxrecord("newobj", text), index, flags);
}

t_object *jdrag_createmessage(t_object *drag, t_object *view, t_symbol *sel, long ac, t_atom *av,
                              long index) noexcept
{
    std::string text = sel ? sel->s_name : "";
    for (long i = 0; i < ac && av; ++i)
        text += " " + atomtext(av + i);
    return createwithflags(drag, view, boxrecord("message", text), index, 0);
}
