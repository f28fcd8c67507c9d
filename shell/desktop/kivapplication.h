// The program's toolkit application (a juce::JUCEApplication listening to
// the desktop's focus) and the helpers of it that other parts use, which
// need no running application: hiding the temporary windows, a toolkit
// file from a path id, the program's private fonts. The program's own
// application (app/kivapplication.h) derives from it. Main thread.
#ifndef KIV_SHELL_DESKTOP_KIVAPPLICATION_H
#define KIV_SHELL_DESKTOP_KIVAPPLICATION_H

#include <juce_gui_basics/juce_gui_basics.h>

class KivApplication : public juce::JUCEApplication, public juce::FocusChangeListener {
public:
    // Hides every desktop window with the temporary-window style, last
    // first.
    static void hideAllTemporaryWindows();
    // The toolkit file of a path id and name; an empty file when the path
    // cannot be had.
    static juce::File getJuceFileFromKivPath(short path, const char *name);
    // Registers the fonts of the support folder's "fonts" folder and of
    // every package's "fonts" folder with the toolkit.
    static void addPrivateFonts();
};

#endif
