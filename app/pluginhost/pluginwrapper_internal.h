// What the plug-in host's two files share: the wrapper's record, the
// format manager and the preset format records. The instance part
// (pluginwrapper.cpp) makes, prepares and runs the plug-in; the editor
// part (pluginwrapper_editor.cpp) adds its window, parameters, programs,
// presets and state blobs.
#ifndef KIV_APP_PLUGINHOST_PLUGINWRAPPER_INTERNAL_H
#define KIV_APP_PLUGINHOST_PLUGINWRAPPER_INTERNAL_H

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

class PluginWindow;
class WrapperInterface;

// The preset files of one plug-in format.
struct t_presetformat {
    char hasbank;
    t_symbol *bankext;
    t_symbol *progext;
    uint32_t banktype;
    uint32_t progtype;
};

struct t_jpluginwrapper {
    t_object ob;
    t_symbol *formatname;  // as given at creation
    t_object *owner;
    juce::AudioPluginFormat *format;
    // Taken out first when the wrapper is freed, so that no perform starts
    // on a plug-in about to go (see `inperform`).
    std::atomic<juce::AudioPluginInstance *> instance;
    WrapperInterface *iface;
    t_symbol *title;
    PluginWindow *window;
    juce::Component *editor;  // the open window's content, null without one
    char dirty;
    char acceptsmidi;
    char producesmidi;
    char listwindow;
    char haseditor;
    char issynth;
    int32_t parametercount;
    int32_t programcount;
    long uniqueid;
    int32_t initialdelay;
    t_hashtab *idtab;  // plug-in name -> unique id, only for a file of several
    t_presetformat *presetformat;
    // Raised by perform before it reads `instance`, lowered when it is done
    // with it: freeing clears `instance`, then waits for this to fall.
    std::atomic<char> inperform;
    char savesuserpresets;
    char prepared;
    // Made at prepare: channels the plug-in uses beyond the caller's, so
    // that it never writes past the caller's arrays, and the MIDI buffer
    // each perform clears and reuses.
    juce::AudioBuffer<float> *spare;
    juce::AudioBuffer<double> *spare64;
    juce::MidiBuffer *midi;
    int blocksize;
};

// The process's format manager (the toolkit's default formats), made by
// jpluginwrapper_initclass.
juce::AudioPluginFormatManager &pluginwrapper_formats();
// The preset record of a format name (the exact symbol), or null.
t_presetformat *pluginwrapper_presetformat(t_symbol *format);
// Closes the editor window when one is open (pluginwrapper_editor.cpp).
void pluginwrapper_closeeditor(t_jpluginwrapper *x);
// Adds the editor, parameter, program and preset messages and their
// attributes to the class (pluginwrapper_editor.cpp).
void pluginwrapper_editor_addmethods(t_kivclass *c);
// Registers "jpluginwrapper_editorview" (pluginwrapper_editor.cpp).
void pluginwrapper_editorview_initclass();

#endif
