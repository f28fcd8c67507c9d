// Fuzz target for two things clients hand the views: inlet menu definitions
// (any interface text with a "boxinletmenu", its commands asked for items
// of any names, counts and bytes, one item chosen) shown for a box, and
// popover settings (any atoms, NaN, infinities and huge numbers, for every
// attribute of "jpopupholder", then content rectangles and button places).
// Beside the sanitizers' checks it asserts that the panel's size never goes
// negative and that its integer settings came from the client's numbers as
// the conversion rule says.
#include <fuzzer/FuzzedDataProvider.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "shell/menus/circularmenu.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/shell/menus/menutest.h"
#include "tests/ui/uitest.h"
#include "ui/windows/JPopupHolderComponent.h"
#include "ui/windows/jpopupholder.h"
#include "ui/windows/jwind.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("inletmenu_popover_fuzz", what, text);
}

// fuzz_popover picks only from this list, so an attribute missing here is never set. It must stay
// an array, because PickValueInArray takes the length from its type.
const char *const kAttrs[] = {"ownerview", "toolbarcmd", "autodismiss", "followownerview", "ignorekeypresses",
                              "positioninsidetoolbar", "drawarrow", "candragbackground",
                              "clickscreenshouldblockmouse", "borderthickness", "bordercornersize", "bordercolor",
                              "toolbaroffset", "animationtime", "animationgrowpos", "followedges"};

// The items the view gives for the fuzzed command.
std::vector<std::string> g_items;
// Set together with g_items before the menu is shown, and read back by view_items when the menu
// asks for its items.
long g_claimed = 0;

// Answers the "enummsg" of the fuzzed command. The count is the smaller of the claim and the true
// number: with 40 items a claim of 60 gives 40, a claim of 10 gives 10, and a claim of -5 goes out
// as -5. With no items the names stay null. The name array is allocated anew on each call and no
// pointer to it is kept here.
void view_items(t_object *, t_symbol *, t_object *, long *count, t_symbol ***names, void ***images, void ***extras,
                void **data, char *)
{
    // The view may claim fewer items than it gives, never more.
    *count = std::min<long>(g_claimed, static_cast<long>(g_items.size()));
    *names = g_items.empty() ? nullptr
                             : reinterpret_cast<t_symbol **>(
                                   sysmem_newptr(static_cast<long>(sizeof(t_symbol *) * g_items.size())));
    for (size_t i = 0; *names && i < g_items.size(); ++i)
        (*names)[i] = gensym(g_items[i].c_str());
    *images = nullptr;
    *extras = nullptr;
    *data = nullptr;
}

// Does nothing with the chosen item; it is there so that the command named in the interface text
// has a method to reach.
void view_pick(t_object *, t_symbol *, long, t_atom *) {}

// Mixes the values that are hard to convert to an integer (NaN, infinities, numbers far beyond the
// integer range) with 32-bit whole numbers and arbitrary finite doubles. Once the input has run
// out the choice falls to case 0, so the result is NaN.
double any_number(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return in.ConsumeBool() ? 1e300 : -1e300;
    case 2: return in.ConsumeBool() ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    case 3: return static_cast<double>(in.ConsumeIntegral<int32_t>());
    default: return in.ConsumeFloatingPoint<double>();
    }
}

// The object atom holds either obj or null. It is borrowed, so obj must outlive whatever receives
// the atom.
t_atom any_atom(FuzzedDataProvider &in, t_object *obj)
{
    t_atom a;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: atom_setlong(&a, in.ConsumeIntegral<t_atom_long>()); break;
    case 1: atom_setsym(&a, gensym(in.ConsumeRandomLengthString(20).c_str())); break;
    case 2: atom_setobj(&a, in.ConsumeBool() ? obj : nullptr); break;
    default: atom_setfloat(&a, any_number(in)); break;
    }
    return a;
}

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    juce::MessageManager::getInstance();
    kivfuzz::start_quietly();
    patcherview_initclass();
    jwind_initclass();
    jpopupholder_initclass();
    // The two methods join the view class after patcherview_initclass, and their names must match
    // "enummsg" and "message" in the JSON of fuzz_inlet_menu. view_items takes raw pointers
    // instead of atoms, hence A_CANT.
    classbuild<t_object> b(patcherview_class());
    b.addmethod<view_items, A_CANT>("fuzz_inletitems");
    b.addmethod<view_pick, A_GIMME>("fuzz_inletpick");
    PostCircularMenu::setInletPopupHook(nullptr);
}

// Prepares the items and the claimed count first, then loads a menu definition, and only then
// shows the menu, because showing it may call view_items, which reads both globals.
void fuzz_inlet_menu(FuzzedDataProvider &in, t_object *box, t_object *view)
{
    g_items.clear();
    const int n = in.ConsumeIntegralInRange<int>(0, 40);
    for (int i = 0; i < n; ++i) {
        std::string item = in.ConsumeRandomLengthString(24);
        if (in.ConsumeBool())
            item = std::string(in.PickValueInArray({"(", "!", "-", "(!", "!("})) + item;
        g_items.push_back(item);
    }
    // Reaches below zero and above the 40 items possible, so the claim can be negative, short,
    // exact or too large.
    g_claimed = in.ConsumeIntegralInRange<long>(-5, 60);
    kivtest::reset_menus();
    // The interface text: fixed commands, a definition whose label and
    // command list come from the bytes.
    const std::string label = in.ConsumeRandomLengthString(16);
    std::string json = R"({"interface": {"commands": [{"message": "fuzz_inletpick", "label": "L", "target": "owner", )"
                       R"("enummsg": "fuzz_inletitems"}], "menus": [{"id": "boxinletmenu", "label": ")";
    // Drops what would end or break the JSON string: quotes, backslashes and control characters,
    // so that a"b becomes ab. The cast matters where char is signed: without it bytes from 0x80 up
    // would compare as negative and be dropped too.
    for (char ch : label)
        if (ch != '"' && ch != '\\' && static_cast<unsigned char>(ch) >= 0x20)
            json += ch;
    json += R"(", "commands": [)";
    const int commands = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < commands; ++i)
        json += std::string(i ? ", " : "") + (in.ConsumeBool() ? "\"fuzz_inletpick\"" : "\"-\"");
    json += "]}]}}";
    // Only file is freed, not d, which was obtained from it, so the definition has to be read
    // before that.
    if (t_dictionary *file = dictionary_fromjson(json.c_str())) {
        t_object *d = nullptr;
        if (dictionary_getdictionary(file, gensym("interface"), &d) == 0 && d)
            jmenu_interface_fromdictionary(d);
        object_free(file);
    }
    const int choice = in.ConsumeIntegral<int>();
    // Stands in for the user's pick. The choice is any int at all, so it is often negative or far
    // past the last item. The hook is taken away after the call so that it does not stay set for
    // later inputs.
    PostCircularMenu::setInletPopupHook([choice](t_jpopupmenu *, t_rect) { return choice; });
    PostCircularMenu::showInletMenu(box, view, 0, 0);
    PostCircularMenu::setInletPopupHook(nullptr);
}

// Sets attributes, content rectangles and places on one popover in random order, checking the size
// after each step. owner serves only as the object put into fuzzed atoms; the view shown in the
// popover is a separate one made here.
void fuzz_popover(FuzzedDataProvider &in, t_object *patcher, t_object *owner)
{
    // A popover holding a view of its own, made as the view makes its
    // window: the view first, then the settings.
    t_object *view = kivtest::ui_bareview(patcher);
    t_dictionary *d = dictionary_new();
    t_atom av[2];
    atom_setobj(av, view);
    atom_setobj(av + 1, d);
    t_object *w = view ? static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpopupholder"), 2, av))
                       : nullptr;
    object_free(d);
    JPopupHolderComponent *c = jpopupholder_getcomponent(w);
    // Stops after 48 steps even if bytes remain, and takes no step when there is no component.
    for (int step = 0; c && step < 48 && in.remaining_bytes() > 0; ++step) {
        const int kind = in.ConsumeIntegralInRange<int>(0, 4);
        // Three of the five kinds set an attribute, one sends a content rectangle and one places
        // the panel near a button.
        if (kind < 3) {
            const char *name = in.PickValueInArray(kAttrs);
            std::vector<t_atom> atoms(in.ConsumeIntegralInRange<size_t>(0, 5));
            for (t_atom &a : atoms)
                a = any_atom(in, owner);
            // An empty vector has no first atom to read, hence the explicit 0.
            const double first = atoms.empty() ? 0 : atom_getfloat(atoms.data());
            object_attr_setvalueof(w, gensym(name), static_cast<long>(atoms.size()), atoms.data());
            // Only a float atom is compared, because for the other types first would itself be the
            // result of a conversion.
            const bool number = !atoms.empty() && atom_gettype(atoms.data()) == A_FLOAT;
            if (number && std::string(name) == "toolbaroffset" && c->toolbarOffset != popupholder_toint(first))
                fail("toolbaroffset", std::to_string(first));
        } else if (kind == 3) {
            t_atom r[4];
            for (t_atom &a : r)
                atom_setfloat(&a, any_number(in));
            object_method_typed(w, gensym("setrect"), 4, r, nullptr);
        } else {
            const juce::Rectangle<int> button(in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>(),
                                              in.ConsumeIntegralInRange<int>(0, 400),
                                              in.ConsumeIntegralInRange<int>(0, 400));
            c->setBounds(c->placeNear(button, in.ConsumeIntegralInRange<int>(0, 3), {0, 0, 1280, 800}));
        }
        // Runs after every kind of step, as attributes and rectangles may change the size just as
        // placing does.
        if (c->getWidth() < 0 || c->getHeight() < 0)
            fail("a negative size", c->getBounds().toString().toStdString());
        // The answer is not compared with anything; the call lets the sanitizers watch the query
        // in each state reached.
        t_rect content{};
        object_method(w, gensym("getrect"), &content);
    }
    // The popover goes before the view it was built around, and c must not be used from here on.
    if (w)
        object_free(w);
    if (view)
        object_free(view);
}

}  // namespace

#include "fontconfig_leaks.h"

// Each input builds a patcher with one box and a view on it, then spends its bytes on either the
// inlet menu or the popover, never both. The view is freed before its patcher, and the box, which
// was only looked up, is not freed here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    FuzzedDataProvider in(data, size);
    t_object *p = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 20, 20)}));
    if (!p)
        return 0;
    t_object *view = kivtest::ui_bareview(p);
    t_object *box = jpatcher_getboxfromid(p, gensym("obj-1"));
    if (view && box) {
        if (in.ConsumeBool())
            fuzz_inlet_menu(in, box, view);
        else
            fuzz_popover(in, p, view);
    }
    if (view)
        object_free(view);
    object_free(p);
    kivtest::reset_menus();
    return 0;
}
