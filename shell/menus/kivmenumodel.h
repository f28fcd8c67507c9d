// The menu-bar model: presents the top-level native menus to the toolkit,
// converts a menu into a toolkit popup menu when it opens, carries the
// shortcuts as toolkit key presses and hands chosen items back to the
// menu layer. Main thread only.
//
// Linux has no global menu bar: each top-level window shows the current
// model in a juce::MenuBarComponent of its own, and listens to the model's
// key presses (getKeyListener) so shortcuts reach the commands. The
// application menu ("<apple>") is the first menu of the bar, titled with
// the application's name.
#ifndef KIV_APP_KIVMENUMODEL_H
#define KIV_APP_KIVMENUMODEL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

struct t_jm;

class KivMenuModel final : public juce::MenuBarModel,
                           public juce::ApplicationCommandTarget,
                           public juce::FocusChangeListener {
public:
    static constexpr int maxMenus = 100;

    KivMenuModel();
    ~KivMenuModel() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int index, const juce::String &name) override;
    void menuItemSelected(int id, int index) override;
    void menuBarActivated(bool active) override;
    void menuItemHighlighted(int id) override;
    void menuClosed() override;
    void menuItemChosenAsynchronously(bool chosen) override;

    juce::ApplicationCommandTarget *getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID> &ids) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo &info) override;
    bool perform(const InvocationInfo &info) override;
    void globalFocusChanged(juce::Component *) override {}

    // Appends a top-level menu ("<apple>" becomes the application menu);
    // nothing beyond the hundredth is kept.
    void insertMenu(t_jm *menu);
    void addItemsWithCommands(t_jm *menu);
    void removeMenu(t_jm *menu);
    void defineKeyPress(int id, long kind, long key, long modifiers, long fkey);
    // The toolkit menu of a native menu: command items (showing their key
    // presses) unless popup is set.
    juce::PopupMenu convert(t_jm *menu, bool popup);
    void registerCommands();

    // The command manager is made on first use: the toolkit's desktop is
    // made with it, which a program without a display must not do at
    // start-up.
    juce::ApplicationCommandManager &getCommandManager();
    bool hasCommandManager() const { return commands != nullptr; }
    // Lets the command manager go (the toolkit shuts down).
    void releaseCommandManager();
    juce::KeyListener *getKeyListener() { return getCommandManager().getKeyMappings(); }
    const std::vector<t_jm *> &getMenus() const { return menus; }
    t_jm *getApplicationMenu() const { return appmenu; }

private:
    void barChanged();
    // The top-level menu shown at a bar index (the application menu first).
    t_jm *menuAt(int index) const;

    std::vector<t_jm *> menus;
    t_jm *appmenu = nullptr;
    t_jm *current = nullptr;
    std::map<int, juce::KeyPress> keypresses;
    std::unique_ptr<juce::ApplicationCommandManager> commands;
    juce::Array<juce::CommandID> ids;
    // The same ids, sorted, for asking whether one is there: the menus
    // bring a hundred of them at start-up, each asked for.
    std::vector<juce::CommandID> sortedids;
    // Adds the id to both, once.
    void addId(juce::CommandID id);
};

// The current model (made when missing), the model made current with
// sysmenu_setbar, and the shut-down. sysmenu_clearbar detaches the current
// model, which its caller keeps: menus inserted next go into a new one.
KivMenuModel *sysmenu_getbar();
void sysmenu_setbar(KivMenuModel *model);
void sysmenu_clearbar();
void sysmenu_destroybar(KivMenuModel *model);
void sysmenu_shutdown();
// Every window showing the bar of one model shows the other's, and hears
// its shortcuts instead (app/desktopwindows.cpp). Main thread.
void kivapp_movemenubars(KivMenuModel *from, KivMenuModel *to);

#endif
