// The box action menu (see circularmenu.h). Item numbers: a plain
// command's item is its command id << 16; a value of an enumerated command
// is 0x40000000 + (id << 16) + the value's index.
#include "shell/menus/circularmenu.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/menu/lookandfeel.h"
#include "graphics/menu/popupmenu.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "shell/menus/jmenu.h"
#include "shell/menus/jmenu_internal.h"

namespace {

// Marks the number of an enumerated value. Shifted down by 16 it becomes 0x4000, which is why the
// decoders mask with ~0x4000: id 5 with index 3 is 0x40050003, then 0x4005, then 5. Ids therefore
// have to stay below 0x4000.
constexpr int kEnumBit = 0x40000000;
constexpr long kFlagSubmenu = 0x8;
constexpr long kFlagHeader = 0x200;
constexpr long kFlagFillsItself = 0x2000;

// Kept inside the function so that it is built on first use, whatever the order in which static
// objects start. An empty hook means the real popup is shown.
PostCircularMenu::PopupHook &popupHook()
{
    static PostCircularMenu::PopupHook hook;
    return hook;
}

t_jrgba themeColour(const char *name)
{
    t_jrgba on{0, 0, 0, 0}, off{0, 0, 0, 0};
    jcolor_getcolor(gensym(name), &on, &off);
    return on;
}

// The caller destroys the popup; null when none could be created.
t_jpopupmenu *standardPopup()
{
    t_jpopupmenu *p = jpopupmenu_create();
    if (p)
        jpopupmenu_setstandardstyle(p, 1, 0, 0);
    return p;
}

// The title: what the box, or its object, answers for "getmenuclassname",
// else the object's class.
std::string titleOf(t_object *box)
{
    // A name stays null until someone answers, so the box's answer wins over its object's, and the
    // class name is the last resort. A box without an object is named after its own class.
    t_symbol *name = nullptr;
    if (zgetfn(box, gensym("getmenuclassname")))
        object_method(box, gensym("getmenuclassname"), &name);
    if (name)
        return name->s_name;
    t_object *o = jbox_get_object(box);
    if (o && zgetfn(o, gensym("getmenuclassname")))
        object_method(o, gensym("getmenuclassname"), &name);
    if (!name)
        name = object_classname(o ? o : box);
    return name ? name->s_name : "";
}

}  // namespace

void PostCircularMenu::setPopupHook(PopupHook hook) { popupHook() = std::move(hook); }

PostCircularMenu::PostCircularMenu(t_object *b, t_object *v) : box(b), view(v)
{
    // A null definition is accepted here; makePopup then gives no popup.
    menu = jmenu_lookup(gensym("modifymenu"));
}

PostCircularMenu::~PostCircularMenu()
{
    if (popupMenu)
        jpopupmenu_destroy(popupMenu);
    // The blocks collected by makePopup live until here because popupAction hands them to the
    // receiver.
    for (auto &entry : values)
        sysmem_freeptr(entry.second);
    // The view's "menu" entry as it was before.
    if (saved && view) {
        // Done at destruction and not at the end of makePopup, so the box is still under "menu"
        // while items are tracked and the chosen command runs. The view must therefore outlive
        // this object.
        if (savedHadValue)
            object_obex_storeflags(view, gensym("menu"), savedValue, 2);
        else
            object_obex_chuck(view, gensym("menu"));
    }
}

// Adds the item to the popup and to `built`, the flat record in which popupAction later looks up
// the text of the chosen number.
void PostCircularMenu::addItem(t_jpopupmenu *to, int depth, int number, const std::string &text, bool enabled,
                               bool ticked)
{
    jpopupmenu_additem(to, number, text.c_str(), nullptr, ticked ? 1 : 0, enabled ? 0 : 1, nullptr);
    built.push_back({depth, number, text, enabled, ticked, false, false, false});
}

// To be called once per object: a second call would save the box itself as the view's earlier
// "menu" entry. The early returns come before anything is saved, so the destructor then leaves the
// view alone.
t_jpopupmenu *PostCircularMenu::makePopup()
{
    if (!menu || !menu->items || !view)
        return nullptr;
    popupMenu = standardPopup();
    if (!popupMenu)
        return nullptr;
    t_jrgba header = themeColour("patcher_circle_fill");
    jpopupmenu_setheadercolor(popupMenu, &header);
    const std::string title = titleOf(box);
    jpopupmenu_addheader(popupMenu, title.c_str());
    built.push_back({0, 0, title, true, false, true, false, false});

    // The box stays under the view's "menu" while the menu is built, so
    // enablers and enumerators find it.
    t_object *before = nullptr;
    // An entry that holds null counts as no entry, and the destructor removes ours instead of
    // putting null back.
    savedHadValue = object_obex_lookup(view, gensym("menu"), &before) == 0 && before;
    savedValue = before;
    saved = true;
    object_obex_storeflags(view, gensym("menu"), box, 2);

    // Numbers for enumerated items that have no id of their own. The first gets 100 (0x64), so its
    // value at index 2 becomes 0x40640002. The id is written into the menu definition's item,
    // where popupAction finds it again.
    long next = 100;
    bool any = false;
    long position = 0;
    for (t_jmenuitem *item : *menu->items) {
        // Counts separators too, so the index posted below is the place in the whole definition.
        ++position;
        if (item->kind == JMENUITEM_SEPARATOR) {
            jpopupmenu_addseperator(popupMenu);
            built.push_back({0, 0, "", true, false, false, true, false});
            continue;
        }
        t_jcommand *cmd = item->command;
        if (!cmd) {
            post("item without a command index %d\n", static_cast<int>(position - 1));
            continue;
        }
        if (!cmd->enummsg || cmd->enummsg == gensym("")) {
            // The enabler may leave a replacement name under "getname". The entry is removed
            // first, or the name left for an earlier command would show on this one. The state is
            // read after the enabler has run, so a tick it sets is seen.
            object_obex_chuck(view, gensym("getname"));
            const long enabled = jcommand_getenable(cmd, view);
            const bool ticked = cmd->state != 0;
            t_symbol *named = nullptr;
            object_obex_lookupsym(view, gensym("getname"), &named);
            const char *label = cmd->label ? cmd->label->s_name : "";
            // Headers do not set `any`: a menu of headers and separators alone offers nothing to
            // choose and is dropped at the end.
            if (cmd->flags & kFlagHeader) {
                jpopupmenu_addheader(popupMenu, label);
                built.push_back({0, 0, label, true, false, true, false, false});
                continue;
            }
            addItem(popupMenu, 0, static_cast<int>(item->id << 16), named && named != gensym("") ? named->s_name : label,
                    enabled != 0, ticked);
            any = true;
            continue;
        }
        if (item->id == 0)
            item->id = next++;
        // These items do not go through addItem, so `built` has no text for them and popupAction
        // sends an empty one. What was added is unknown here, so the popup counts as having items.
        if (cmd->flags & kFlagFillsItself) {
            // The target fills the popup itself (or puts one of its own in
            // its place).
            t_jpopupmenu *filled = popupMenu;
            // The target gets the number of its value 0 and adds an index to it for the others.
            object_method(view, cmd->enummsg, box, reinterpret_cast<void *>(static_cast<t_atom_long>((item->id << 16) + kEnumBit)),
                          &filled);
            if (filled != popupMenu && filled) {
                if (cmd->flags & kFlagSubmenu) {
                    jpopupmenu_addsubmenu(popupMenu, cmd->label ? cmd->label->s_name : "", filled, 0);
                    jpopupmenu_destroy(filled);
                }
            }
            any = true;
            continue;
        }
        long count = 0;
        t_symbol **names = nullptr;
        void **surfaces = nullptr;
        void **svgs = nullptr;
        t_symbol **extras = nullptr;
        char keep = 0;
        // An untyped call: the order and types of these arguments are the contract with the view's
        // enumerators. `names` and `extras` are read in parallel, by the same index.
        object_method(view, cmd->enummsg, cmd->name, box, &count, &names, &surfaces, &svgs, &extras, &keep);
        const int base = static_cast<int>(item->id << 16);
        t_jpopupmenu *outer = popupMenu;
        t_jpopupmenu *current = popupMenu;
        int depth = 0;
        // The values go into a popup of their own, one level down, which is attached to the outer
        // one after the loop.
        if (cmd->flags & kFlagSubmenu) {
            current = standardPopup();
            depth = 1;
            built.push_back({0, 0, cmd->label ? cmd->label->s_name : "", true, false, false, false, true});
        }
        struct Level {
            t_jpopupmenu *popup;
            std::string title;
            bool hasItems;
        };
        // The submenus still open, outermost first. For the names a, ##pushsubmenu##, b,
        // ##popsubmenu## at depth 0, a and the submenu's row are recorded at depth 0 and b at
        // depth 1. A push needs its pop before the list ends, since the pop is what attaches the
        // submenu to its parent.
        std::vector<Level> stack;
        bool currentHasItems = false;
        std::string currentTitle;
        for (long i = 0; i < count && names; ++i) {
            const char *text = names[i] ? names[i]->s_name : "";
            if (std::strcmp(text, "-") == 0) {
                jpopupmenu_addseperator(current);
                built.push_back({depth, 0, "", true, false, false, true, false});
            } else if (std::strcmp(text, "##pushsubmenu##") == 0) {
                stack.push_back({current, currentTitle, currentHasItems});
                current = standardPopup();
                currentHasItems = false;
                currentTitle = extras && extras[i] ? extras[i]->s_name : "";
                jpopupmenu_addheader(current, currentTitle.c_str());
                const std::string colourName = std::string(cmd->name->s_name) + "_header";
                t_jrgba hc = themeColour(colourName.c_str());
                jpopupmenu_setheadercolor(current, &hc);
                ++depth;
                built.push_back({depth - 1, 0, currentTitle, true, false, false, false, true});
            } else if (std::strcmp(text, "##popsubmenu##") == 0) {
                // A pop without a push is ignored, which keeps the command's own popup in place.
                if (stack.empty())
                    continue;
                Level up = stack.back();
                stack.pop_back();
                if (currentHasItems)
                    jpopupmenu_addsubmenu(up.popup, currentTitle.c_str(), current, 0);
                else if (!built.empty())
                    // A submenu without items leaves nothing behind.
                    for (size_t k = built.size(); k-- > 0;)
                        if (built[k].submenu && built[k].depth == depth - 1) {
                            built.erase(built.begin() + static_cast<long>(k));
                            break;
                        }
                // The handle is given up whether or not the submenu was attached, so `current` has
                // to go back to the parent before the next item.
                jpopupmenu_destroy(current);
                current = up.popup;
                currentTitle = up.title;
                // Items of the child count for its parent: a submenu that holds nothing but a
                // filled submenu is kept.
                currentHasItems = up.hasItems || currentHasItems;
                --depth;
            } else {
                // One mark at most is taken off: "(Red" is a disabled Red, while "(!Red" is a
                // disabled item that reads "!Red".
                bool enabled = true, ticked = false;
                if (text[0] == '(') {
                    enabled = false;
                    ++text;
                } else if (text[0] == '!') {
                    ticked = true;
                    ++text;
                }
                // The index is the place in the view's array, with separators and submenu marks
                // counted: in a, -, b the numbers end in 0 and 2. It has to fit in 16 bits, or it
                // would run into the id.
                addItem(current, depth, kEnumBit + base + static_cast<int>(i), text, enabled, ticked);
                currentHasItems = true;
                any = true;
            }
        }
        if (cmd->flags & kFlagSubmenu) {
            jpopupmenu_addsubmenu(outer, cmd->label ? cmd->label->s_name : "", current, 0);
            jpopupmenu_destroy(current);
        }
        // With `keep` set, the view holds on to these arrays.
        if (!keep) {
            sysmem_freeptr(names);
            sysmem_freeptr(surfaces);
        }
        // Kept under the command's name whatever `keep` says, as popupAction passes the block on.
        // When a command stands in the menu twice, the later block replaces the earlier one.
        if (extras) {
            auto &slot = values[cmd->name];
            if (slot)
                sysmem_freeptr(slot);
            slot = extras;
        }
    }
    // popup() does nothing without a popup, and the destructor still puts the view's "menu" entry
    // back.
    if (!any) {
        jpopupmenu_destroy(popupMenu);
        popupMenu = nullptr;
    }
    return popupMenu;
}

void PostCircularMenu::doItemCallback(const char *text, int number, bool enabled, bool ticked, bool separator,
                                      juce::Component *component)
{
    // Tells the view which enumerated value the user is on, with its text, index and state. A
    // plain command's item changes nothing, so an earlier value stays tracked until a call without
    // an item, or the end of popup(). The number 0x4734a34f is treated as no item, like 0.
    if (text && *text && number != 0 && number != 0x4734a34f && !separator) {
        if (number & kEnumBit) {
            t_jcommand *cmd = jcommand_fromid((number >> 16) & ~0x4000);
            if (cmd) {
                object_method(view, gensym("enumitemtrack"), cmd->name, box, const_cast<char *>(text),
                              reinterpret_cast<void *>(static_cast<t_atom_long>(number & 0xFFFF)),
                              reinterpret_cast<void *>(static_cast<t_atom_long>(enabled)),
                              reinterpret_cast<void *>(static_cast<t_atom_long>(ticked)), component);
                trackedCommand = cmd;
                trackedItem = number;
            }
        }
        return;
    }
    // The null text and values tell the view that tracking has ended; sent once, as the command is
    // forgotten after it.
    if (trackedCommand) {
        object_method(view, gensym("enumitemtrack"), trackedCommand->name, box, nullptr, nullptr, nullptr, nullptr,
                      component);
        trackedCommand = nullptr;
        trackedItem = 0;
    }
}

// Shared by the box menu and the inlet menu: turns the chosen number back into a command of the
// definition and sends that command's name with four atoms, the index, the shown text, the box and
// the command's block from the table.
void PostCircularMenu::popupAction(t_jmenu *m, t_object *b, int number, const ValuesTable *table, t_object *v,
                                   const std::vector<BuiltItem> *items)
{
    // Works for both kinds of number: a plain item has neither the enum bit nor a low word, so its
    // index is sent as 0.
    const long id = (number >> 16) & ~0x4000;
    t_jcommand *found = nullptr;
    if (m && m->items)
        for (t_jmenuitem *item : *m->items)
            if (item->command && item->id == id) {
                found = item->command;
                break;
            }
    if (!found) {
        post("no menu item found %d %d\n", static_cast<int>(id), number & 0xFFFF);
        return;
    }
    std::string text;
    // The text as shown, without its "(" or "!" mark; it stays empty when the number is not in the
    // record.
    if (items)
        for (const BuiltItem &it : *items)
            if (it.number == number && !it.header && !it.separator && !it.submenu) {
                text = it.text;
                break;
            }
    t_atom av[4];
    atom_setlong(av, number & 0xFFFF);
    atom_setsym(av + 1, gensym(text.c_str()));
    atom_setobj(av + 2, b);
    // The whole block for the command, not the entry at the index; the receiver uses the first
    // atom to pick from it. Null when the command left none.
    void *extra = nullptr;
    if (table) {
        const auto at = table->find(found->name);
        if (at != table->end())
            extra = at->second;
    }
    atom_setobj(av + 3, extra);
    t_object *receiver = found->target == gensym("kiv") ? static_cast<t_object *>(gensym("kiv")->s_thing) : v;
    // With a place for an answer: the view's commands are methods that
    // give one, and a typed send without that place never runs them.
    t_atom answer;
    if (receiver)
        object_method_typed(receiver, found->name, 4, av, &answer);
}

void PostCircularMenu::popup(juce::Point<int> screen)
{
    if (!popupMenu)
        return;
    int chosen = 0;
    // The hook replaces the display and gets this object; like the real popup, it answers the
    // chosen number, or 0 for no choice.
    if (popupHook())
        chosen = popupHook()(*this);
    else
        chosen = jpopupmenu_popup_centered(popupMenu, t_pt{double(screen.x), double(screen.y)}, 0);
    // Tracking ends before the choice is carried out, so the view can drop what it showed for the
    // tracked value first.
    if (trackedCommand) {
        object_method(view, gensym("enumitemtrack"), trackedCommand->name, box, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
        trackedCommand = nullptr;
        trackedItem = 0;
    }
    if (chosen != 0)
        popupAction(menu, box, chosen, &values, view, &built);
}

void PostCircularMenu::show(t_object *box, t_object *view, juce::Point<int> screen, const std::function<void()> &endEdit)
{
    if (!box || !view)
        return;
    // A local object: its destructor restores the view after popup() has returned and the chosen
    // command has run. Ending the edit and selecting the box come before makePopup, so enablers
    // and enumerators see the view in that state.
    PostCircularMenu m(box, view);
    if (endEdit)
        endEdit();
    t_atom a;
    atom_setobj(&a, box);
    object_attr_setvalueof(view, gensym("selectedboxes"), 1, &a);
    m.makePopup();
    m.popup(screen);
}

bool PostCircularMenu::isPointOverButton(const t_rect &r, double px, double py)
{
    if (r.height < 8)
        return false;
    // A tenth of the height is taken off at the top and at the bottom. For a box 22 high at 0, 0
    // the area runs from 7 to 13 across and from 9.2 to 12.8 down. Up to a height of 17.5 the band
    // is empty and no point is inside.
    const double t = 0.1 * r.height;
    return r.x + 7 <= px && px < r.x + 13 && r.y + 7 + t <= py && py < r.y + 7 + (r.height - 14) - t;
}

void PostCircularMenu::paintLogoCircle(juce::Graphics &g, int p, int s, bool over, bool down)
{
    const juce::Colour fill = KivLookAndFeel::themeColour("patcher_circle_fill");
    juce::Colour triangle = KivLookAndFeel::themeColour("patcher_circle_outline");
    if (over || down)
        triangle = triangle.darker(0.7f);
    const float fp = static_cast<float>(p), fs = static_cast<float>(s);
    g.setColour(fill);
    g.fillEllipse(fp, fp, fs, fs);
    juce::Path path;
    // The corners are fractions of the circle's size, for a triangle that points right: with p 2
    // and s 20 they are (9, 7), (17, 12) and (9, 17).
    path.addTriangle(fp + 0.35f * fs, fp + 0.25f * fs, fp + 0.75f * fs, fp + 0.5f * fs, fp + 0.35f * fs,
                     fp + 0.75f * fs);
    g.setColour(triangle);
    g.fillPath(path);
}

// ---- The inlet menu ------------------------------------------------------------------------

namespace {

// Section 500 is 0x1F4, so the first item of the first section has the number 0x41F40000.
constexpr long kInletFirstSection = 500;

PostCircularMenu::InletPopupHook &inletPopupHook()
{
    static PostCircularMenu::InletPopupHook hook;
    return hook;
}

t_symbol *inletMenuName(t_object *view)
{
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    t_symbol *name = nullptr;
    if (patcher && zgetfn(patcher, gensym("inletmenuname")))
        name = static_cast<t_symbol *>(object_method(patcher, gensym("inletmenuname")));
    // A patcher that answers nothing, or the empty symbol, gets the general menu.
    return name && name != gensym("") ? name : gensym("boxinletmenu");
}

// One command's section: the items the view gives for it. What the view
// hands over is the caller's to free, but the data word, which goes into
// the table for the action.
void addInletSection(t_jpopupmenu *popup, t_jcommand *cmd, long section, t_object *box, t_object *view,
                     PostCircularMenu::ValuesTable &table, std::vector<PostCircularMenu::BuiltItem> &built)
{
    long count = 0;
    t_symbol **names = nullptr;
    struct _jsurface **images = nullptr;
    void **extras = nullptr;
    void *data = nullptr;
    char flag = 0;
    // The items come from the command's enumerating message when it has one:
    // its own message is what the choice is sent with.
    t_symbol *ask = cmd->enummsg && cmd->enummsg != gensym("") ? cmd->enummsg : cmd->name;
    object_method(view, ask, cmd->name, box, &count, &names, &images, &extras, &data, &flag);
    const char *label = cmd->label ? cmd->label->s_name : "";
    jpopupmenu_addheader(popup, label);
    // A theme without the command's header colour leaves the popup's own:
    // an unknown name would give a transparent, unreadable header.
    const std::string colourName = std::string(cmd->name->s_name) + "_header";
    t_jrgba header{0, 0, 0, 0};
    if (jcolor_getcolor(gensym(colourName.c_str()), &header, nullptr) == KIV_ERR_NONE)
        jpopupmenu_setheadercolor(popup, &header);
    built.push_back({0, 0, label, true, false, true, false, false});
    // A count the arrays cannot hold is not trusted: an item past 0xFFFF
    // would run into the next section's ids.
    count = names ? std::clamp<long>(count, 0, 0xFFFF) : 0;
    for (long i = 0; i < count; ++i) {
        const char *text = names[i] ? names[i]->s_name : "";
        if (std::strcmp(text, "-") == 0) {
            jpopupmenu_addseperator(popup);
            built.push_back({0, 0, "", true, false, false, true, false});
            continue;
        }
        const bool ticked = text[0] == '!', disabled = text[0] == '(';
        if (ticked || disabled)
            ++text;
        // The same layout as in the box menu, so popupAction decodes both: the section stands
        // where the command id does, and the index counts separators.
        const int id = static_cast<int>((section << 16) + i) | kEnumBit;
        jpopupmenu_additem(popup, id, text, nullptr, ticked, disabled, images ? images[i] : nullptr);
        built.push_back({0, id, text, !disabled, ticked, false, false, false});
    }
    // Stored even when null. Unlike the blocks of the box menu, this word is not freed when the
    // table goes.
    table[cmd->name] = data;
    sysmem_freeptr(names);
    sysmem_freeptr(images);
    sysmem_freeptr(extras);
}

}  // namespace

void PostCircularMenu::setInletPopupHook(InletPopupHook hook) { inletPopupHook() = std::move(hook); }

void PostCircularMenu::showInletMenu(t_object *box, t_object *view, int, int)
{
    if (!box || !view)
        return;
    t_jmenu *definition = jmenu_lookup(inletMenuName(view));
    if (!definition || !definition->items)
        return;
    // From here on there is a single way out, through the destroy at the end.
    t_jpopupmenu *popup = standardPopup();
    if (!popup)
        return;
    ValuesTable table;
    std::vector<BuiltItem> built;
    long section = kInletFirstSection;
    for (t_jmenuitem *item : *definition->items) {
        if (!item->command || !item->command->name)
            continue;
        // popupAction finds the command again by this number.
        item->id = section;
        addInletSection(popup, item->command, section, box, view, table, built);
        ++section;
    }
    // The menu is placed by the box's top left corner, taken to screen coordinates as a rectangle
    // of 1 by 1; the position passed in is not used.
    t_rect r{};
    jbox_get_rect_for_view(box, view, &r);
    long sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, r.x, r.y, &sx, &sy);
    const t_rect screen{static_cast<double>(sx), static_cast<double>(sy), 1, 1};
    const int chosen = inletPopupHook() ? inletPopupHook()(popup, screen) : jpopupmenu_popup_aboverect(popup, screen, 0);
    // Runs while the table and the record are still alive, as both are locals of this call.
    if (chosen != 0)
        popupAction(definition, box, chosen, &table, view, &built);
    jpopupmenu_destroy(popup);
}
