// The box context menu of a locked view and the quick control objects
// (see boxmenus.h). The menu's items are numbered from 1 over the whole
// menu: the parameter items first, then the object's own; the object hears
// a choice among its own items by that whole-menu number. Last come the
// items an object lists through "objectspecific_enumerate" (a print's
// "Show Output", a receive's "Create send", a MIDI object's ports); it
// hears a choice among them by the item's place in its own list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/boxmenuhooks.h"
#include "ui/view/boxpaint.h"
#include "ui/view/boxmenus.h"

namespace {

// Bounds the parameter items and the object's own items together. The items from
// "objectspecific_enumerate" live in their own block and do not count towards it.
constexpr long kMaxMenuItems = 256;

// A local static exists from its first use on, so the hook can be set at any point of start-up.
// While it is empty, the normal popup is used.
BoxContextMenuPopupHook &popupHook()
{
    static BoxContextMenuPopupHook hook;
    return hook;
}

void parameter_items(t_object *box, long *count, t_symbol **names, char **shortcuts, char *checks)
{
    object_parameter_getcontextmenuitems(box, count, names, shortcuts, checks);
}
// The action is counted from 0, one less than the item's number in the menu, and travels inside a
// pointer-sized value.
void parameter_action(t_object *box, long action)
{
    object_parameter_contextaction(box, reinterpret_cast<void *>(static_cast<t_ptr_int>(action)));
}
// Never null: the setter puts the standard function back when it is given none.
BoxParameterItems s_items = parameter_items;
BoxParameterAction s_action = parameter_action;

// The fallback covers a box that has no colour under that name.
t_jrgba parameter_colour(t_object *box, const char *name, t_jrgba fallback)
{
    t_jrgba c{};
    return object_parameter_color_get(box, gensym(name), &c) == KIV_ERR_NONE ? c : fallback;
}

// The arrays the menu is built from, cleared: 256 items fit for the
// parameter items and the object's own together.
struct MenuArrays {
    // Cleared because suppliers may fill only part of it: an empty slot reads as an item without
    // name, shortcut or tick.
    t_symbol *names[kMaxMenuItems] = {};
    char *shortcuts[kMaxMenuItems] = {};
    char checks[kMaxMenuItems] = {};
};

// Item numbers are the index plus 1, so that 0 stays free for no choice. A separator uses up its
// number: the names "A", "---", "B" give items 1 and 3, which keeps a number convertible to an
// array index. The caller owns the menu; null means it could not be created.
t_jpopupmenu *build_menu(t_object *box, const MenuArrays &a, long count)
{
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return nullptr;
    if (t_jfont *font = jfont_create(boxpaint_systemfont(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL,
                                     10.5)) {
        jpopupmenu_setfont(menu, font);
        jfont_destroy(font);
    }
    const t_jrgba text = parameter_colour(box, "control_fg", {0, 0.019608, 0.078431, 1});
    const t_jrgba bg = parameter_colour(box, "control_text_bg", {0.909804, 0.909804, 0.909804, 1});
    const t_jrgba hibg = parameter_colour(box, "selection", {0.976471, 0.823529, 0.054902, 1});
    jpopupmenu_setcolors(menu, text, bg, text, hibg);
    for (long i = 0; i < count; ++i) {
        const char *name = a.names[i] ? a.names[i]->s_name : "";
        if (std::strcmp(name, "---") == 0)
            jpopupmenu_addseperator(menu);
        else
            jpopupmenu_additemwithshortcut(menu, static_cast<int>(i + 1), name, nullptr, a.checks[i], 0, nullptr,
                                           nullptr, a.shortcuts[i]);
    }
    return menu;
}

// The items an object lists of its own accord, in a block it made and the
// menu frees: "-" or "---" is a separator, a leading "!" ticks the item.
struct SpecificItems {
    long count = 0;
    t_symbol **names = nullptr;
    // Copying is ruled out because the destructor frees the block, and two copies would free it
    // twice.
    SpecificItems(const SpecificItems &) = delete;
    SpecificItems &operator=(const SpecificItems &) = delete;
    explicit SpecificItems(t_object *box)
    {
        // Objects without this method keep a count of 0 and add nothing to the menu.
        if (!zgetfn(box, gensym("objectspecific_enumerate")))
            return;
        // The object writes the count and a block of names that passes to this struct.
        object_method(box, gensym("objectspecific_enumerate"), &count, &names);
        // A negative count or a missing list becomes 0, so the sums and loops that use it need no
        // test of their own.
        if (!names || count < 0)
            count = 0;
    }
    ~SpecificItems() { sysmem_freeptr(names); }
};

// Numbers continue after the items already in the menu, and separators again use up a place. With
// first = 3 the list "!On", "-", "Off" gives a ticked "On" as item 4 and "Off" as item 6; choosing
// 6 leads back to place 6 - 3 - 1 = 2.
void add_specific_items(t_jpopupmenu *menu, const SpecificItems &items, long first)
{
    for (long i = 0; i < items.count; ++i) {
        const char *name = items.names[i] ? items.names[i]->s_name : "";
        if (std::strcmp(name, "-") == 0 || std::strcmp(name, "---") == 0) {
            jpopupmenu_addseperator(menu);
            continue;
        }
        const bool ticked = name[0] == '!';
        jpopupmenu_additem(menu, static_cast<int>(first + i + 1), ticked ? name + 1 : name, nullptr, ticked, 0,
                           nullptr);
    }
}

}  // namespace

void boxcontextmenu_setpopuphook(BoxContextMenuPopupHook hook) { popupHook() = std::move(hook); }

// Each argument is handled alone: a null one brings back the standard function for that part.
void boxcontextmenu_setparameterlayer(BoxParameterItems items, BoxParameterAction action)
{
    s_items = items ? items : parameter_items;
    s_action = action ? action : parameter_action;
}

// Gathers items from three suppliers, shows one menu and sends the choice to the supplier it came
// from. Returns the number of items offered, separators included, whether or not one was chosen; 0
// means no menu was shown.
t_atom_long boxcontextmenu_show(t_object *box, t_object *view)
{
    if (!box || !view)
        return 0;
    auto a = std::make_unique<MenuArrays>();
    long parameters = 0;
    if (object_attr_getlong(box, gensym("parameter_enable")))
        s_items(box, &parameters, a->names, a->shortcuts, a->checks);
    // A count the arrays cannot hold is cut to what they hold.
    parameters = std::clamp<long>(parameters, 0, kMaxMenuItems);
    const bool own = zgetfn(box, gensym("locked_contextmenu")) != nullptr;
    long added = 0;
    if (own && parameters < kMaxMenuItems) {
        // The object's own names go right behind the parameter names in the same array. With 250
        // parameter items at most 6 of its own are counted. The number goes in as 0, which sets
        // this request for the list apart from the report of a choice below.
        object_method(box, gensym("locked_contextmenu"), &added, a->names + parameters);
        added = std::clamp<long>(added, 0, kMaxMenuItems - parameters);
    }
    const long count = parameters + added;
    const SpecificItems specific(box);
    if (count + specific.count == 0)
        return 0;
    t_jpopupmenu *menu = build_menu(box, *a, count);
    if (!menu)
        return 0;
    if (specific.count > 0) {
        // This separator is not part of any list and takes no number, so the numbering stays
        // unbroken.
        if (count > 0)
            jpopupmenu_addseperator(menu);
        add_specific_items(menu, specific, count);
    }
    const int chosen = popupHook() ? popupHook()(menu, box, view) : jpopupmenu_popup_nearbox(menu, box, view, 0);
    jpopupmenu_destroy(menu);
    // With 3 parameter items, 2 of the object's own and 4 specific ones, choices 1 to 3, 4 to 5
    // and 6 to 9 belong to them in turn. Choice 8 is sent as 8 - 5 - 1 = 2. A choice of 0 fits no
    // range and does nothing.
    if (chosen > count && chosen <= count + specific.count) {
        object_method(box, gensym("objectspecific_itemchosen"),
                      reinterpret_cast<void *>(static_cast<t_ptr_int>(chosen - count - 1)));
    } else if (chosen > parameters && chosen <= count) {
        // The same method that listed the items hears the choice: a number other than 0 on entry
        // is the chosen item, counted over the whole menu.
        long t = chosen;
        object_method(box, gensym("locked_contextmenu"), &t, a->names + parameters);
    } else if (chosen > 0 && chosen <= parameters) {
        s_action(box, chosen - 1);
    }
    return count + specific.count;
}

// ---- Quick control objects ------------------------------------------------------------------

namespace {

// The edit text of a quick control object, and whether its text is opened
// for editing afterwards.
struct QuickDescription {
    // Owned by whoever holds the description until it is appended to the wrapping dictionary. Null
    // means no box can be made.
    t_dictionary *box = nullptr;
    std::string edit;
    bool editing = false;
};

// The left inset of a box's first inlet: a control for a later inlet
// starts that much left of the inlet.
constexpr double kFirstInletInset = 6;

// Gives the attribute's current value as text, from its first 20 atoms at most. Without a value,
// or with one that prints as nothing, it gives "$1" so there is something to type over. Both
// blocks received are freed here.
std::string value_text(t_object *target, t_symbol *name)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::string out;
    if (object_attr_getvalueof(target, name, &ac, &av) == KIV_ERR_NONE && av && ac > 0) {
        char *text = nullptr;
        long size = 0;
        if (atom_gettext(std::min<long>(ac, 20), av, &size, &text, 0) == KIV_ERR_NONE && text)
            out = text;
        sysmem_freeptr(text);
    }
    sysmem_freeptr(av);
    return out.empty() ? "$1" : out;
}

QuickDescription attribute_description(t_object *box, t_object *obj, t_symbol *s, double x, double y)
{
    // The object's attribute comes before the box's. If only the box has it, the message needs the
    // "sendbox" prefix.
    const bool ofObject = obj && object_attr_get(obj, s);
    t_object *target = ofObject ? object_attr_gettarget(obj, s) : box;
    if (!target)
        target = ofObject ? obj : box;
    // An attribute can name a different message to set it by. That name goes into the text, while
    // the value is still read under the attribute's real name.
    t_symbol *msgname = object_attr_attr_getsym(target, s, gensym("msgattrname"));
    t_symbol *name = msgname && msgname->s_name[0] ? msgname : s;
    QuickDescription d;
    // An attribute gain whose value prints as 5 gives "gain 5", quotes included, or "sendbox gain
    // 5" when it belongs to the box.
    d.edit = std::string("\"") + (ofObject ? "" : "sendbox ") + name->s_name + " " + value_text(target, s) + "\"";
    d.editing = true;
    d.box = dictionary_sprintf("@kivclass attrui @patching_position %.6f %.6f @attr %s", x, y, name->s_name);
    return d;
}

QuickDescription message_description(t_object *obj, t_symbol *s, double x, double y)
{
    // A message the object does not declare is given one argument. For a declared one the argument
    // types are counted up to the first zero, five at most.
    long k = 1;
    if (t_messlist *m = obj ? object_mess(obj, s) : nullptr) {
        k = 0;
        while (k < 5 && m->m_type[k] != 0)
            ++k;
    }
    const std::string selector = s == gensym("anything") ? "" : s->s_name;
    QuickDescription d;
    // A message without arguments is complete as it stands, so its box is not opened for editing.
    if (k == 0) {
        d.edit = selector;
    } else {
        // A selector set with two arguments becomes "set $1 $2" in quotes. For "anything" the
        // selector is empty but the blank stays, so the text still holds the " $" that
        // open_for_editing looks for.
        std::string text = selector + " ";
        for (long i = 1; i <= k; ++i)
            text += (i > 1 ? " $" : "$") + std::to_string(i);
        d.edit = "\"" + text + "\"";
        d.editing = true;
    }
    d.box = dictionary_sprintf("@kivclass message @patching_position %.6f %.6f @text %s", x, y, d.edit.c_str());
    return d;
}

// The three basic messages get their own control and no editing. After that an attribute is
// preferred to a message, so a name that is both becomes an attrui.
QuickDescription quick_description(t_object *box, t_symbol *s, double x, double y)
{
    const char *plain = s == gensym("bang")    ? "button"
                        : s == gensym("int")   ? "number"
                        : s == gensym("float") ? "flonum"
                                               : nullptr;
    if (plain) {
        QuickDescription d;
        d.box = dictionary_sprintf("@kivclass %s @patching_position %.6f %.6f", plain, x, y);
        return d;
    }
    t_object *obj = jbox_get_object(box);
    if ((obj && object_attr_get(obj, s)) || object_attr_get(box, s))
        return attribute_description(box, obj, s, x, y);
    return message_description(obj, s, x, y);
}

// The caret goes after the text and the placeholders from the first " $"
// are selected, ready to be typed over.
void open_for_editing(t_object *view, t_object *made, const std::string &q)
{
    // The text q carries its quotes, the box's text does not. For "set $1 $2" q has 11 characters
    // and the blank before the first $ is at 4; without the opening quote, 4 is the place of the $
    // itself. The region value is 11 - 2 = 9, the length without quotes. With no " $" nothing is
    // selected.
    const size_t dollar = q.find(" $");
    const long length = static_cast<long>(q.size());
    const long i = dollar == std::string::npos ? length : static_cast<long>(dollar);
    const long caret = dollar == std::string::npos ? length : i + length - 2;
    const long region = dollar == std::string::npos ? 0 : length - 2;
    // The edit must be open before caret and selection are set, as both act on the box being
    // edited.
    object_method(view, gensym("begineditbox"), made);
    object_method(view, gensym("seteditboxcaretposition"), reinterpret_cast<void *>(static_cast<t_ptr_int>(caret)));
    object_method(view, gensym("seteditboxhighlightedregion"), reinterpret_cast<void *>(static_cast<t_ptr_int>(i)),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(region)));
}

// Makes the box and returns it, or null when none came about. The returned box is not owned by the
// caller; only the list it was read from is freed here.
t_object *make_quick_box(t_jpatchercontroller *c, t_object *patcher, t_object *view, t_dictionary *wrapped,
                         bool editing)
{
    jpatchercontroller_setpatcherview(c, view);
    // Keeping the new objects is what lets them be asked for below. It is switched off again, and
    // the view taken back, before returning, so later work with the controller is not affected.
    jpatchercontroller_setkeepnewobjects(c, 1);
    t_atom a;
    atom_setobj(&a, wrapped);
    jpatchercontroller_newobjects(c, editing ? 0x20 : 0x30, 1, &a);
    t_object *made = nullptr;
    long count = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getnewobjects(patcher, &count, &boxes) == KIV_ERR_NONE && count > 0 && boxes)
        made = static_cast<t_object *>(atom_getobj(boxes));
    sysmem_freeptr(boxes);
    jpatchercontroller_setkeepnewobjects(c, 0);
    jpatcher_endlognewobjects(patcher);
    jpatchercontroller_setpatcherview(c, nullptr);
    return made;
}

}  // namespace

// Places a fitting control 30 units above the box and connects it to the inlet. It quietly does
// nothing without a box in a patcher with a controller, a view and a message name.
void jbox_quickref_makeobject(t_object *box, t_object *view, long inlet, t_symbol *name)
{
    t_object *patcher = box ? jbox_get_patcher(box) : nullptr;
    auto *c = patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
    if (!c || !view || !name)
        return;
    t_rect r{};
    jbox_get_rect_for_view(box, view, &r);
    double x = r.x;
    t_rect io{};
    // The inlet's place is relative to the box. With the box at 100 and an inlet at 46 the control
    // starts at 100 + 46 - 6 = 140; an inlet at 4 would give 98 and is held at 100, so the control
    // never starts left of the box.
    if (inlet != 0 && jbox_ioplacement(reinterpret_cast<t_jbox *>(box), nullptr, inlet, &io, nullptr, 0) == 0)
        x = std::max(r.x, r.x + io.x - kFirstInletInset);
    QuickDescription d = quick_description(box, name, x, r.y - 30);
    if (!d.box)
        return;
    t_dictionary *wrapped = dictionary_new();
    if (!wrapped) {
        // Not yet appended to another dictionary, so it has to be freed by hand here.
        object_free(d.box);
        return;
    }
    // From here the wrapping dictionary owns the description, and freeing the wrapper at the end
    // frees both.
    dictionary_appenddictionary(wrapped, gensym("box"), reinterpret_cast<t_object *>(d.box));
    // Making and connecting the box form one transaction, which is closed below even if no box was
    // made.
    jpatchercontroller_begintransaction_localized(c, gensym("insertobject"));
    if (t_object *made = make_quick_box(c, patcher, view, wrapped, d.editing)) {
        jpatchercontroller_connectobjects(c, made, 0, box, inlet, gensym("connect"));
        if (d.editing)
            open_for_editing(view, made, d.edit);
    }
    jpatchercontroller_endtransaction(c);
    object_free(wrapped);
}

namespace {

// The menu is reached through this hook, set once by the start-up step below.
void boxcontextmenu_install() { jbox_set_boxcontextmenu_hook(boxcontextmenu_show); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 12, boxcontextmenu_install);
