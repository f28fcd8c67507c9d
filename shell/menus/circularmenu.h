// The action menu of one box of an unlocked patcher view: the interface
// definitions' menu "modifymenu", its commands evaluated for the view and
// their enumerated values expanded, shown at the box; the chosen item's
// command message goes to the command's target (the application object
// "kiv" or the view). Highlighting an enumerated value sends the view
// "enumitemtrack" so it can preview the value. The canvas paints the
// button that opens it with paintLogoCircle. Main thread only.
#ifndef KIV_SHELL_MENUS_CIRCULARMENU_H
#define KIV_SHELL_MENUS_CIRCULARMENU_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kiv/jpopupmenu.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

struct t_jmenu;
struct t_jcommand;

class PostCircularMenu {
public:
    // The whole showing for the box of the view: the view's "selectedboxes"
    // becomes the box, the popup is built and shown with its left middle
    // at the screen point, the choice is sent. endEdit (may be empty) ends
    // a text edit of the box first.
    static void show(t_object *box, t_object *view, juce::Point<int> screen, const std::function<void()> &endEdit);

    PostCircularMenu(t_object *box, t_object *view);
    ~PostCircularMenu();

    // What makePopup added, in order (tests read it): depth 0 for the top
    // popup; headers, separators and submenus have number 0.
    struct BuiltItem {
        int depth;
        int number;
        std::string text;
        bool enabled, ticked, header, separator, submenu;
    };
    // Each enumerating command's extra array (a memory block, freed with
    // the menu), by the command's message.
    using ValuesTable = std::map<t_symbol *, void *>;

    // Builds the popup (null when "modifymenu" is missing or gives no
    // item); answers it.
    t_jpopupmenu *makePopup();
    t_jpopupmenu *getPopup() const { return popupMenu; }
    const std::vector<BuiltItem> &getBuiltItems() const { return built; }
    // Shows the built popup at the screen point and routes the choice.
    void popup(juce::Point<int> screen);
    // What a highlighted item tells while the popup is open.
    void doItemCallback(const char *text, int number, bool enabled, bool ticked, bool separator,
                        juce::Component *component);
    // Routes a chosen number: the text is the built item's of that number.
    static void popupAction(t_jmenu *menu, t_object *box, int number, const ValuesTable *values, t_object *view,
                            const std::vector<BuiltItem> *items);

    // Whether a canvas point lies on the button strip of a box whose
    // canvas rectangle (margin included) is given.
    static bool isPointOverButton(const t_rect &boxCanvasRect, double px, double py);
    // The round button: a filled circle (p, p, s, s) and a right-pointing
    // triangle, darker while over or pressed.
    static void paintLogoCircle(juce::Graphics &g, int position, int size, bool over, bool down);

    // Asked in place of showing the popup (tests choose through it): the
    // chosen number, 0 for none.
    using PopupHook = std::function<int(PostCircularMenu &menu)>;
    static void setPopupHook(PopupHook hook);

    // ---- The inlet menu of a box ----
    // The patcher's "inletmenuname" definition (else "boxinletmenu"): each
    // command asks the view for its items, one section per command from
    // section 500, item ids section << 16 | index | 0x40000000; shown above
    // the box's top-left corner, the choice routed by popupAction. The two
    // integers are not used.
    static void showInletMenu(t_object *box, t_object *view, int, int);
    // Asked in place of showing the inlet popup, with the screen rectangle
    // it would be shown above: the chosen id, 0 for none.
    using InletPopupHook = std::function<int(t_jpopupmenu *popup, t_rect screen)>;
    static void setInletPopupHook(InletPopupHook hook);

private:
    void addItem(t_jpopupmenu *to, int depth, int number, const std::string &text, bool enabled, bool ticked);

    t_object *box;
    t_object *view;
    t_jmenu *menu = nullptr;
    t_jpopupmenu *popupMenu = nullptr;
    t_jcommand *trackedCommand = nullptr;
    int trackedItem = 0;
    ValuesTable values;
    std::vector<BuiltItem> built;
    bool saved = false;
    bool savedHadValue = false;
    t_object *savedValue = nullptr;
};

#endif
