// The program's toolkit application (its helpers for other parts are the
// shell's, shell/desktop/kivapplication.h): it runs the start-up sequences
// at the right moments, keeps the command line, opens the files named on it, forwards
// the system's quit request, hides temporary windows when the process
// loses the focus, and ends the run by itself when there is no display and
// nothing is left to do, or after "--run-for=MS". With "--write" every
// document the command line opened is saved before the run ends. The exit
// status is 1 when a name on the command line opened nothing.
#ifndef KIV_APP_KIVAPPLICATION_H
#define KIV_APP_KIVAPPLICATION_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "app/commandline.h"
#include "graphics/display/display.h"
#include "shell/desktop/kivapplication.h"

struct object;

class KivProgramApplication final : public KivApplication {
public:
    KivProgramApplication();
    ~KivProgramApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    // The first thing the toolkit asks: runs the early start-up.
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String &commandLine) override;
    void shutdown() override;
    // A second launch's command line (the toolkit hands nothing over while
    // several instances are allowed; kept for the platforms that do).
    void anotherInstanceStarted(const juce::String &commandLine) override;
    // From the system, the window manager or a signal: "quit" to "kiv".
    void systemRequestedQuit() override;
    void globalFocusChanged(juce::Component *focused) override;

    // Reads "--log", runs the early start-up, makes the toolkit's desktop
    // when a display is named.
    void earlyInitialise();
    // Opens the files named and reads the run options ("--write",
    // "--run-for=MS").
    void processCommandLine(const juce::StringArray &parameters);
    // Ends the run: saves the documents first with "--write" (a document
    // that could not be saved makes the exit status 1), then the quit
    // sequence. Main thread.
    void endRun();
    // SIGINT or SIGTERM: the end of the run, as endRun (a "--write" run
    // saves its documents); else the system's quit request. Main thread.
    void endRunBySignal();

private:
    // Hooks around initialisation (nothing yet).
    void willInitialise() {}
    void didInitialise() {}

    class Signals;
    class RunEnd;

    bool inactive = false;
    // Whether the program has ever been the active one: a program that never
    // was (one that shows a popup before any window of its own) has no
    // windows of another program's time to hide.
    bool everfront = false;
    bool listening = false;  // to the desktop's focus changes
    bool initialised = false;
    // The documents of the command line are open and its start-up is
    // over: only then can the run end as a run that reached its end.
    bool started = false;
    // A signal came during the start-up: the run ends once it is over.
    bool signalled = false;
    bool quitting = false;  // the start-up failed and quits
    bool early = false;
    long earlyresult = 0;
    std::unique_ptr<Signals> signals;
    std::unique_ptr<RunEnd> runend;
    bool writeatend = false;
    bool wrote = false;
    double runfor = -1;  // ms; not above 0: no deadline
    std::vector<commandline_document> documents;
    // One watcher per document: a document's window may close it (and
    // free it) before the run ends.
    std::vector<struct _objectdeletionwatcher *> documentwatchers;
};

#endif
