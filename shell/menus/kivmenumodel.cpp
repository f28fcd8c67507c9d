#include "shell/menus/kivmenumodel.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "shell/shell.h"
#include "shell/menus/interfacewindows.h"
#include "shell/menus/jmenu_internal.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include "graphics/display/display.h"
#include "shell/desktop/widgetglue.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/eventcontext.h"
#include "kiv/message.h"

namespace {

struct ModelState {
    KivMenuModel *current = nullptr;
    KivMenuModel *installed = nullptr;  // the bar made current by sysmenu_setbar
    bool updating = false;
    int spareid = 0x7F000000;  // ids of items that have none
    t_jm_popuphook popuphook = nullptr;
    juce::DeletedAtShutdown *release = nullptr;  // while a command manager exists
};

ModelState s_model;

KivMenuModel *model()
{
    if (!s_model.current)
        s_model.current = new KivMenuModel;
    return s_model.current;
}

const char *appmenu_title() { return "<apple>"; }

void ask_updatemenu(t_jm *menu)
{
    if (t_object *app = gensym("kiv")->s_thing)
        if (jmenu_hasdirect(app, gensym("updatemenu")))
            object_method(app, gensym("updatemenu"), menu);
}

}  // namespace

KivMenuModel::KivMenuModel() = default;

KivMenuModel::~KivMenuModel() { releaseCommandManager(); }

void KivMenuModel::releaseCommandManager()
{
    if (!commands)
        return;
    setApplicationCommandManagerToWatch(nullptr);
    commands->setFirstCommandTarget(nullptr);
    commands.reset();
}

namespace {

// The command manager lives in the toolkit's desktop: it goes when the
// toolkit shuts down (before the desktop does), and the model makes a new
// one if the toolkit starts again.
struct CommandManagerRelease final : juce::DeletedAtShutdown {
    ~CommandManagerRelease() override
    {
        for (KivMenuModel *m : {s_model.current, s_model.installed})
            if (m)
                m->releaseCommandManager();
        s_model.release = nullptr;
    }
};

}  // namespace

juce::ApplicationCommandManager &KivMenuModel::getCommandManager()
{
    if (!commands) {
        // The manager makes the toolkit's desktop, which must not meet the
        // display of another program when there is none of our own.
        kivapp_guarddisplay();
        commands = std::make_unique<juce::ApplicationCommandManager>();
        if (!s_model.release)
            s_model.release = new CommandManagerRelease();
        commands->setFirstCommandTarget(this);
        setApplicationCommandManagerToWatch(commands.get());
    }
    return *commands;
}

t_jm *KivMenuModel::menuAt(int index) const
{
    if (appmenu) {
        if (index == 0)
            return appmenu;
        --index;
    }
    return index >= 0 && index < static_cast<int>(menus.size()) ? menus[static_cast<size_t>(index)] : nullptr;
}

juce::StringArray KivMenuModel::getMenuBarNames()
{
    juce::StringArray names;
    if (appmenu)
        names.add(juce::String::fromUTF8(g_kiv_appname[0] ? g_kiv_appname : "Kiv"));
    for (t_jm *menu : menus)
        names.add(juce::String::fromUTF8(menu->text.c_str()));
    return names;
}

juce::PopupMenu KivMenuModel::getMenuForIndex(int index, const juce::String &)
{
    t_jm *menu = menuAt(index);
    if (!menu)
        return {};
    bool was = s_model.updating;
    s_model.updating = true;
    ask_updatemenu(menu);
    s_model.updating = was;
    registerCommands();
    return convert(menu, false);
}

// The choice has arrived: the menus follow what its command changes.
void KivMenuModel::menuItemSelected(int id, int)
{
    jmenu_inhibitupdates(0);
    interface_process(id, interface_gettopwindow());
}

void KivMenuModel::menuBarActivated(bool) {}

// An item highlighted shows its clue; the pointer leaving the items (id 0)
// takes the clue away.
void KivMenuModel::menuItemHighlighted(int id)
{
    if (id == 0)
        jmenu_clearclue();
    else
        jmenu_showcmdclue(id);
}

// A closing menu takes the clue window's text away.
void KivMenuModel::menuClosed() { jmenu_clearclue(); }

// From the choice until its handling (menuItemSelected) the menus are not
// updated under the user's hand.
void KivMenuModel::menuItemChosenAsynchronously(bool chosen) { jmenu_inhibitupdates(chosen ? 1 : 0); }

void KivMenuModel::getAllCommands(juce::Array<juce::CommandID> &out) { out.addArray(ids); }

void KivMenuModel::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo &info)
{
    info.setInfo("a command", "useful", "action", 0);
    auto found = keypresses.find(id);
    if (found != keypresses.end() && !info.defaultKeypresses.contains(found->second))
        info.defaultKeypresses.add(found->second);
    if (current) {
        info.setActive(current->enabled);
        info.setTicked(current->checked);
    }
}

// Menu choices arrive through menuItemSelected (the bar holds updates
// back meanwhile, menuItemChosenAsynchronously). A key press is a choice
// of its own.
bool KivMenuModel::perform(const InvocationInfo &info)
{
    if (info.invocationMethod != InvocationInfo::fromMenu)
        interface_process(info.commandID, interface_gettopwindow());
    return true;
}

void KivMenuModel::insertMenu(t_jm *menu)
{
    if (menu->text == appmenu_title()) {
        appmenu = menu;
    } else if (static_cast<int>(menus.size()) < maxMenus) {
        menus.push_back(menu);
    } else {
        return;
    }
    addItemsWithCommands(menu);
    barChanged();
}

// Bars showing the model rebuild; before the toolkit's message loop exists
// (a start-up without one) there is no bar to tell.
void KivMenuModel::barChanged()
{
    if (juce::MessageManager::getInstanceWithoutCreating())
        menuItemsChanged();
}

void KivMenuModel::removeMenu(t_jm *menu)
{
    bool changed = appmenu == menu;
    if (changed)
        appmenu = nullptr;
    auto it = std::find(menus.begin(), menus.end(), menu);
    if (it != menus.end()) {
        menus.erase(it);
        changed = true;
    }
    if (changed)
        barChanged();
}

void KivMenuModel::addItemsWithCommands(t_jm *menu)
{
    for (t_jm *item : menu->items) {
        if (item->cmdid) {
            addId(static_cast<int>(item->cmdid));
        } else if (item->submenu) {
            addItemsWithCommands(item->submenu);
        }
    }
}

void KivMenuModel::defineKeyPress(int id, long kind, long key, long modifiers, long fkey)
{
    if (keypresses.count(id))
        return;
    int flags = 0;
    if (modifiers & JSHORTCUT_SHIFT)
        flags |= juce::ModifierKeys::shiftModifier;
    if (modifiers & JSHORTCUT_OPTION)
        flags |= juce::ModifierKeys::altModifier;
    if (modifiers & JSHORTCUT_CONTROL)
        flags |= juce::ModifierKeys::ctrlModifier;
    int code = 0;
    if (kind == JSHORTCUT_CHAR) {
        flags |= juce::ModifierKeys::commandModifier;
        code = key < 128 && std::isalpha(static_cast<int>(key)) ? std::tolower(static_cast<int>(key))
                                                                : static_cast<int>(key);
    } else {
        code = juce::KeyPress::F1Key + static_cast<int>(fkey) - 1;
    }
    // No text character: with Control held the system's text for a key is
    // a control character, which would never match.
    keypresses[id] = juce::KeyPress(code, juce::ModifierKeys(flags), 0);
    addId(id);
}

void KivMenuModel::addId(juce::CommandID id)
{
    auto at = std::lower_bound(sortedids.begin(), sortedids.end(), id);
    if (at != sortedids.end() && *at == id)
        return;
    sortedids.insert(at, id);
    ids.add(id);
}

void KivMenuModel::registerCommands()
{
    getCommandManager().registerAllCommandsForTarget(this);
    auto *mappings = commands->getKeyMappings();
    for (auto &entry : keypresses)
        if (!mappings->containsMapping(entry.first, entry.second))
            mappings->addKeyPress(entry.first, entry.second);
}

juce::PopupMenu KivMenuModel::convert(t_jm *menu, bool popup)
{
    juce::PopupMenu out;
    for (t_jm *item : menu->items) {
        juce::String text = juce::String::fromUTF8(item->text.c_str());
        if (item->submenu) {
            out.addSubMenu(text, convert(item->submenu, popup), item->enabled, nullptr, item->checked);
        } else if (item->separator) {
            out.addSeparator();
        } else if (item->header) {
            out.addSectionHeader(text);
        } else if (!popup && item->cmdid && keypresses.count(static_cast<int>(item->cmdid))) {
            current = item;
            out.addCommandItem(&getCommandManager(), static_cast<int>(item->cmdid), text);
            current = nullptr;
        } else {
            int id = item->cmdid ? static_cast<int>(item->cmdid) : ++s_model.spareid;
            out.addItem(id, text, item->enabled, item->checked);
        }
    }
    return out;
}

// ---- The native-menu layer's calls into the model ---------------------------------------

bool jm_updating(void) { return s_model.updating; }

void jm_makemodel(void) { model(); }

void jm_update(void)
{
    if (!s_model.updating && s_model.current && s_model.current->hasCommandManager())
        s_model.current->getCommandManager().commandStatusChanged();
}

void jm_insertmenu(t_jm *menu, long position)
{
    if (position == -1 || !menu)
        return;
    model()->insertMenu(menu);
}

void jm_forget(t_jm *menu)
{
    for (KivMenuModel *m : {s_model.current, s_model.installed})
        if (m)
            m->removeMenu(menu);
}

void jm_defineshortcut(long id, long kind, t_atom_long key, long modifiers, long fkey)
{
    if (s_model.current)
        s_model.current->defineKeyPress(static_cast<int>(id), kind, static_cast<long>(key), modifiers, fkey);
}

void jm_setpopuphook(t_jm_popuphook hook) { s_model.popuphook = hook; }

long jm_popup(t_jm *menu)
{
    KivMenuModel *m = model();
    ask_updatemenu(menu);
    if (s_model.popuphook)
        return s_model.popuphook(menu);
    if (!kivapp_hasdisplay())
        return 0;
    m->registerCommands();
    juce::PopupMenu popup = m->convert(menu, true);
    std::unique_ptr<juce::PopupMenu> shown(cocoa_utils_convert_juce_to_nsmenu(popup));
    long chosen = 0;
    cocoa_utils_popup(shown.get(), nullptr, 0, 0, &chosen, 0);
    return chosen;
}

// ---- The bar -----------------------------------------------------------------------------

KivMenuModel *sysmenu_getbar() { return s_model.installed ? s_model.installed : model(); }

void sysmenu_setbar(KivMenuModel *bar)
{
    // The commands and their keys serve windows: without a display there
    // are none, and the command manager would make the toolkit's desktop.
    if (bar && kivapp_hasdisplay())
        bar->registerCommands();
    s_model.installed = bar;
    s_model.current = bar ? bar : s_model.current;
}

void sysmenu_clearbar()
{
    s_model.installed = nullptr;
    s_model.current = nullptr;
}

void sysmenu_destroybar(KivMenuModel *bar)
{
    if (!bar)
        return;
    if (s_model.installed == bar)
        s_model.installed = nullptr;
    if (s_model.current == bar)
        s_model.current = nullptr;
    delete bar;
}

void sysmenu_shutdown()
{
    s_model.installed = nullptr;
    delete s_model.current;
    s_model.current = nullptr;
}

void jmenu_startup(void) { sysmenu_setbar(sysmenu_getbar()); }

void sysmenu_shutdown_step(void) { sysmenu_shutdown(); }

// Only memory and the toolkit's menu model: a program about to end its
// process passes it over.
[[maybe_unused]] static const long s_sysmenu_shutdown_step =
    kiv_host_addstep_named(KIV_HOST_SHUTDOWN, KIV_HOST_STOP_SHELL_SYSMENU, "sysmenu_shutdown", nullptr,
                           KIV_HOST_STEP_RELEASE_ONLY, sysmenu_shutdown_step);
