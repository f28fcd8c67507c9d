// Plays the user at the toolkit's file panel while a test waits in its
// modal loop: names a file in the panel's file box and presses its action
// button, chooses a folder, or presses Cancel. (Keys from the window system
// come through the kit's ModalAnswerer.)
#ifndef KIV_TESTS_APP_PANELUSER_H
#define KIV_TESTS_APP_PANELUSER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <utility>

#include "shell/menus/interfacewindows.h"

namespace kivtest {

// The first component under in (at any depth) of the type that is wanted.
template <typename T>
T *find_child(juce::Component *in, const std::function<bool(T *)> &wanted = [](T *) { return true; })
{
    if (!in)
        return nullptr;
    for (juce::Component *child : in->getChildren()) {
        if (auto *hit = dynamic_cast<T *>(child); hit && wanted(hit))
            return hit;
        if (T *deeper = find_child<T>(child, wanted))
            return deeper;
    }
    return nullptr;
}

class PanelUser final : private juce::Timer {
public:
    // The file or folder to choose (empty: cancel); look, when given, sees
    // the panel once, when it first shows.
    explicit PanelUser(std::string file, std::function<void(juce::FileChooserDialogBox &)> look = nullptr)
        : file(std::move(file)), look(std::move(look))
    {
        startTimer(10);
    }
    bool shown = false;
    bool forced = false;   // the panel did not close and the user gave up on it
    bool editcommands = false;  // the edit commands were the panel's
    std::string firstroot;      // the folder the panel showed first

    static juce::TextButton *button(juce::Component *in, const juce::String &text)
    {
        return find_child<juce::TextButton>(in, [&](juce::TextButton *b) { return b->getButtonText() == text; });
    }

private:
    void timerCallback() override
    {
        auto *box = dynamic_cast<juce::FileChooserDialogBox *>(juce::Component::getCurrentlyModalComponent());
        if (!box || !box->isShowing())
            return;
        auto *browser = find_child<juce::FileBrowserComponent>(box);
        if (!browser)
            return;
        // A panel the test cannot drive must not hold the test forever.
        if (++ticks > 3000) {
            forced = true;
            box->exitModalState(0);
            return;
        }
        if (!shown) {
            shown = true;
            editcommands = interface_editmenuoverride() != 0;
            firstroot = browser->getRoot().getFullPathName().toStdString();
            if (look)
                look(*box);
        }
        if (file.empty()) {
            if (auto *cancel = button(box, "Cancel"))
                cancel->triggerClick();
            return;
        }
        // The panel's file box takes a name of the folder it shows (which it
        // lists on a thread of its own); a folder panel chooses the folder
        // it shows.
        juce::File chosen(juce::String::fromUTF8(file.c_str()));
        if (chosen.isDirectory()) {
            if (browser->getRoot() != chosen)
                browser->setRoot(chosen);
            else if (auto *choose = button(box, browser->getActionVerb()); choose && choose->isEnabled())
                choose->triggerClick();
            return;
        }
        if (browser->getRoot() != chosen.getParentDirectory()) {
            browser->setRoot(chosen.getParentDirectory());
            return;
        }
        if (browser->getSelectedFile(0) != chosen) {
            browser->setFileName(chosen.getFileName());
            return;
        }
        if (auto *open = button(box, browser->getActionVerb()); open && open->isEnabled())
            open->triggerClick();
    }

    std::string file;
    std::function<void(juce::FileChooserDialogBox &)> look;
    int ticks = 0;
};

}  // namespace kivtest

#endif
