// "jpluginwrapper", its second half: the plug-in's editor in a window of
// its own (`PluginWindow`), a generic parameter editor an owner embeds in
// its own view ("jpluginwrapper_editorview"), the parameter and program
// messages, preset files, state blobs and user presets. Main thread.
//
// Out texts are the texts of symbols: they live as long as the process
// and the caller never frees them.
#include <algorithm>
#include <cstring>

#include "app/pluginhost/pluginwrapper_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

namespace {

// Reads the object bound to the symbol "kiv". The result is null while nothing is bound there, so
// both users in this file test it before touching its attributes.
t_object *application_object()
{
    t_symbol *kiv = gensym("kiv");
    return static_cast<t_object *>(kiv->s_thing);
}

}  // namespace

// The plug-in's editor in a document window of its own.
class PluginWindow : public juce::DocumentWindow {
public:
    // The window takes ownership of the editor, but only borrows the wrapper, which must therefore
    // outlive it. The flag is stored because the style flags are asked for through a virtual call,
    // where no argument can be passed.
    PluginWindow(juce::Component *editor, t_jpluginwrapper *wrapper, const juce::String &title, bool wantsLayer)
        : DocumentWindow(title, juce::Colours::lightblue, minimiseButton | closeButton, true),
          wrapper(wrapper), wantsLayer(wantsLayer)
    {
        // The base constructor has already put a window on the desktop, at a time when virtual
        // calls could not yet reach this class. Changing the title bar makes the native window
        // again, this time with the style flags of the override below.
        setUsingNativeTitleBar(true);
        setSize(400, 300);
        // The second argument fits the window to the editor's size, now and whenever the editor
        // resizes itself, so the 400 by 300 set before is only a starting size.
        setContentOwned(editor, true);
        setTopLeftPosition(100, 100);
        setVisible(true);
        setBroughtToFrontOnMouseClick(true);
    }
    // Deletes the owned editor here, while the window is still a complete `PluginWindow`. Whoever
    // deletes the window must drop any other pointer to the editor first.
    ~PluginWindow() override { clearContentComponent(); }

    // Makes the wrapper, not this window, the application's active window, so that whatever reads
    // those attributes gets an object it can send messages to. Losing activation changes nothing
    // here.
    void activeWindowStatusChanged() override
    {
        if (closing || !isActiveWindow())
            return;
        if (t_object *app = application_object()) {
            object_attr_setobj(app, gensym("activewindow"), &wrapper->ob);
            object_attr_setobj(app, gensym("activenonfloatingwindow"), &wrapper->ob);
        }
    }
    int getDesktopWindowStyleFlags() const override
    {
        // 0x8000: the window's native view is not layer-backed.
        return DocumentWindow::getDesktopWindowStyleFlags() | (wantsLayer ? 0 : 0x8000);
    }
    // The user's way of closing, which does not pass through pluginwrapper_closeeditor.
    // "notifyclose" has to come first: it tells the listeners and clears the wrapper's two
    // pointers, which would dangle once the window has deleted itself. Nothing may touch a member
    // after the delete.
    void closeButtonPressed() override
    {
        object_method(&wrapper->ob, gensym("notifyclose"));
        delete this;
    }

    // Set by pluginwrapper_closeeditor before it hides the window. Hiding can change the
    // activation, and without the flag the callback could register the wrapper as active again
    // just after it was withdrawn.
    bool closing = false;

private:
    t_jpluginwrapper *wrapper;
    bool wantsLayer;
};

// Closing from the program's side, without the "windowclosing" notification that the close button
// sends. With no window open it does nothing, so it may be called repeatedly. The window owns the
// editor, so deleting the one deletes both.
void pluginwrapper_closeeditor(t_jpluginwrapper *x)
{
    PluginWindow *window = x->window;
    if (!window)
        return;
    // The attribute is cleared only if it still names this wrapper; another window may have become
    // active since, and its entry must stay.
    if (t_object *app = application_object())
        if (object_attr_getobj(app, gensym("activewindow")) == &x->ob)
            object_attr_setobj(app, gensym("activewindow"), nullptr);
    window->closing = true;
    window->setVisible(false);
    // Both pointers are cleared before the delete, so a call that comes back into the wrapper
    // while the window is being destroyed finds no window instead of a half-destroyed one.
    x->editor = nullptr;
    x->window = nullptr;
    delete window;
}

namespace {

// The pointer can be null, and the methods below test for that. One such as setprogram keeps the
// result in a local, so that the test and the use see the same pointer.
juce::AudioPluginInstance *instance_of(t_jpluginwrapper *x) { return x->instance.load(); }

// ---- The editor window -------------------------------------------------------------

long pluginwrapper_openeditor(t_jpluginwrapper *x, long, long left, long top)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (!instance)
        return 0;
    if (!x->window) {
        // A plug-in may have no editor, or fail to make one although it reports one. Both cases
        // end in the generic editor, so a window always has content.
        juce::Component *editor = instance->hasEditor() ? instance->createEditorIfNeeded() : nullptr;
        if (!editor)
            editor = new juce::GenericAudioProcessorEditor(*instance);
        // Without an owner the answer is false, and the window gets the 0x8000 style flag.
        const bool wantsLayer = x->owner && object_attr_getchar(x->owner, gensym("viewwantslayer")) != 0;
        editor->setBroughtToFrontOnMouseClick(false);
        x->editor = editor;
        // From here the window owns the editor and x->editor is only a second pointer to it, valid
        // as long as x->window is set. An editor refers to its plug-in instance, so the window has
        // to be closed before the instance is deleted.
        x->window = new PluginWindow(editor, x, instance->getName(), wantsLayer);
        if (left == 0 && top == 0)
            return 0;
    }
    x->window->toFront(true);
    if (left != 0 || top != 0)
        x->window->setTopLeftPosition(static_cast<int>(left), static_cast<int>(top));
    return 0;
}

void pluginwrapper_closeeditor_method(t_jpluginwrapper *x) { pluginwrapper_closeeditor(x); }

// The same action for callers that send a name and an argument list; the arguments are ignored.
void pluginwrapper_close(t_jpluginwrapper *x, t_symbol *, long, t_atom *) { pluginwrapper_closeeditor(x); }

long pluginwrapper_canclose(t_jpluginwrapper *) { return 1; }

// Called by the window's close button just before the window deletes itself. It must not delete
// the window, only forget it; a later pluginwrapper_closeeditor then finds null and returns.
void pluginwrapper_notifyclose(t_jpluginwrapper *x)
{
    object_notify(x, gensym("windowclosing"), nullptr);
    x->window = nullptr;
    x->editor = nullptr;
}

// Gives a borrowed pointer, null while no window is open. The window still owns the component, so
// the caller must not delete it or keep it past closing.
void pluginwrapper_getcomponent(t_jpluginwrapper *x, juce::Component **component)
{
    if (component)
        *component = x->window ? x->editor : nullptr;
}

// ---- Parameters and programs -------------------------------------------------------

juce::AudioProcessorParameter *parameter(t_jpluginwrapper *x, long index)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (!instance || index < 0 || index >= instance->getParameters().size())
        return nullptr;
    return instance->getParameters()[static_cast<int>(index)];
}

// The symbol table keeps its own copy of the text, so the pointer stays good after the temporary
// string is gone. Each new text adds a symbol that stays, and equal texts share one.
void give_text(char **out, const juce::String &text)
{
    if (out)
        *out = gensym(text.toRawUTF8())->s_name;
}

// An out text: null without an instance, the empty symbol's for an index
// outside the list.
template <typename F>
void parameter_text(t_jpluginwrapper *x, long index, char **out, F text)
{
    if (!out)
        return;
    if (!instance_of(x)) {
        *out = nullptr;
        return;
    }
    juce::AudioProcessorParameter *p = parameter(x, index);
    give_text(out, p ? text(*p) : juce::String());
}

// The value is in the plug-in's normalised range, 0 to 1, not in the units that getparametertext
// shows. An index out of range or a missing instance gives 0, which cannot be told from a
// parameter that stands at 0.
void pluginwrapper_getparameter(t_jpluginwrapper *x, long index, double *value)
{
    if (!value)
        return;
    juce::AudioProcessorParameter *p = parameter(x, index);
    *value = p ? static_cast<double>(p->getValue()) : 0.0;
}

// Takes the same normalised value and also informs the parameter's listeners, among them an open
// generic editor. The value is passed on without being limited to 0 to 1.
void pluginwrapper_setparameter(t_jpluginwrapper *x, long index, double value)
{
    if (juce::AudioProcessorParameter *p = parameter(x, index))
        p->setValueNotifyingHost(static_cast<float>(value));
}

void pluginwrapper_getparametername(t_jpluginwrapper *x, long index, char **out)
{
    parameter_text(x, index, out, [](juce::AudioProcessorParameter &p) { return p.getName(1024); });
}

void pluginwrapper_getparametertext(t_jpluginwrapper *x, long index, char **out)
{
    parameter_text(x, index, out, [](juce::AudioProcessorParameter &p) { return p.getCurrentValueAsText(); });
}

void pluginwrapper_getparameterlabel(t_jpluginwrapper *x, long index, char **out)
{
    parameter_text(x, index, out, [](juce::AudioProcessorParameter &p) { return p.getLabel(); });
}

// Compares whole names, case included, using the same 1024-character limit as getparametername, so
// a name obtained there is found again. If several parameters share a name, the first wins; -1
// means no match.
long pluginwrapper_getparameterindex(t_jpluginwrapper *x, t_symbol *name)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (!instance || !name)
        return -1;
    const juce::String wanted = juce::String::fromUTF8(name->s_name);
    const auto &parameters = instance->getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getName(1024) == wanted)
            return i;
    return -1;
}

// The list may be rebuilt with another length, so the stored count is renewed in the same step.
// Parameter pointers and indices obtained earlier should be looked up again afterwards.
void pluginwrapper_refreshparameters(t_jpluginwrapper *x)
{
    if (juce::AudioPluginInstance *instance = instance_of(x)) {
        instance->refreshParameterList();
        x->parametercount = static_cast<int32_t>(instance->getParameters().size());
    }
}

void pluginwrapper_setprogram(t_jpluginwrapper *x, long index)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (instance && index >= 0 && index < instance->getNumPrograms())
        instance->setCurrentProgram(static_cast<int>(index));
}

// Three outcomes: null without an instance, an empty text for an index out of range, else the
// program's name.
void pluginwrapper_getprogramname(t_jpluginwrapper *x, long index, char **out)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (!out)
        return;
    if (!instance)
        *out = nullptr;
    else if (index < 0 || index >= instance->getNumPrograms())
        give_text(out, {});
    else
        give_text(out, instance->getProgramName(static_cast<int>(index)));
}

// Renames the current program only; to rename another one, select it with setprogram first.
void pluginwrapper_setprogramname(t_jpluginwrapper *x, t_symbol *name)
{
    if (juce::AudioPluginInstance *instance = instance_of(x); instance && name)
        instance->changeProgramName(instance->getCurrentProgram(), juce::String::fromUTF8(name->s_name));
}

void pluginwrapper_setlatency(t_jpluginwrapper *x, long samples)
{
    if (juce::AudioPluginInstance *instance = instance_of(x))
        instance->setLatencySamples(static_cast<int>(samples));
}

void pluginwrapper_getpluginname(t_jpluginwrapper *x, char **out)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (out)
        *out = instance ? gensym(instance->getName().toRawUTF8())->s_name : nullptr;
}

// Counts as 0 when the plug-in does not support user presets. getpresetname uses this as its upper
// limit, so for such a plug-in no index is in range.
long presetcount(t_jpluginwrapper *x)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    return instance && instance->canSaveUserPresets() ? instance->getNumUserPresets() : 0;
}

// Unlike getprogramname, an index out of range leaves null here, not an empty text.
void pluginwrapper_getpresetname(t_jpluginwrapper *x, long index, char **out)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (!out)
        return;
    *out = nullptr;
    if (instance && index >= 0 && index < presetcount(x))
        give_text(out, instance->getUserPresetName(static_cast<int>(index)));
}

// ---- Presets and state ---------------------------------------------------------------

bool is_vst3(t_jpluginwrapper *x) { return juce::String(x->formatname->s_name).equalsIgnoreCase("VST3"); }

// The whole state for a bank or a VST3 plug-in, else the current program's.
bool whole_state(t_jpluginwrapper *x, long bank) { return bank != 0 || is_vst3(x); }

// restore_state picks the format by the same test, so a state has to be put back with the same
// kind of bank value it was taken with. For a VST3 plug-in the bank value makes no difference.
void take_state(t_jpluginwrapper *x, juce::AudioPluginInstance &instance, long bank, juce::MemoryBlock &state)
{
    if (whole_state(x, bank))
        instance.getStateInformation(state);
    else
        instance.getCurrentProgramStateInformation(state);
}

void restore_state(t_jpluginwrapper *x, juce::AudioPluginInstance &instance, long bank,
                   const juce::MemoryBlock &state)
{
    // The plug-in's calls take the size as an int; a larger block would turn into a wrong or
    // negative length, so it is not restored at all.
    if (state.getSize() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return;
    if (whole_state(x, bank))
        instance.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    else
        instance.setCurrentProgramStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

// The preset file's name: given as "<name>.<ext>" it stays, else trailing
// dots go and ".<ext>" is added.
juce::String preset_filename(const char *name, t_symbol *ext)
{
    // Reads at most 2047 bytes of the name, even if no zero byte comes earlier.
    juce::String file = juce::String::fromUTF8(name, static_cast<int>(strnlen(name, 2047)));
    const juce::String suffix = "." + juce::String::fromUTF8(ext->s_name);
    // The comparison respects case. With the extension "abc", "lead.abc" stays, "lead.." becomes
    // "lead.abc" and "lead.ABC" becomes "lead.ABC.abc".
    if (file.endsWith(suffix))
        return file;
    return file.trimCharactersAtEnd(".") + suffix;
}

// Two routes: a plug-in with user presets stores the preset itself under the name, and path and
// bank are ignored; otherwise the state is written to a file in the given path. An empty name or a
// missing instance ends the call without a message.
void pluginwrapper_savepresetfile(t_jpluginwrapper *x, const char *name, long path, long bank)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (!name || !*name || !instance)
        return;
    if (instance->canSaveUserPresets()) {
        instance->saveUserPreset(juce::String::fromUTF8(name), true);
        return;
    }
    t_presetformat *format = x->presetformat;
    if (!format)
        return;
    juce::MemoryBlock state;
    take_state(x, *instance, bank, state);
    const bool asbank = bank != 0;
    // Here the bank argument alone picks the extension and file type. A VST3 plug-in with bank 0
    // thus gets its whole state written under the program extension.
    const juce::String file = preset_filename(name, asbank ? format->bankext : format->progext);
    // Tested before the file is created, so a plug-in that returns no state leaves no empty file
    // behind.
    if (state.isEmpty())
        return;
    t_filehandle fh = nullptr;
    if (path_createsysfile(file.toRawUTF8(), static_cast<short>(path), asbank ? format->banktype : format->progtype,
                           &fh) != 0)
        return;
    t_ptr_size count = state.getSize();
    sysfile_write(fh, &count, state.getData());
    sysfile_close(fh);
}

// Mirrors savepresetfile, except that the name is used as given and no extension is added. The
// caller has to pass the full file name.
void pluginwrapper_loadpresetfile(t_jpluginwrapper *x, const char *name, long path, long bank)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (!instance || !name)
        return;
    if (instance->canSaveUserPresets()) {
        instance->loadUserPreset(juce::String::fromUTF8(name));
        return;
    }
    t_filehandle fh = nullptr;
    if (path_opensysfile(name, static_cast<short>(path), &fh, READ_PERM) != 0)
        return;
    t_ptr_size size = 0;
    juce::MemoryBlock state;
    // The upper limit of 2^31 bytes keeps the size within the int that restore_state hands to the
    // plug-in, and is checked before any memory is reserved for the file.
    if (sysfile_geteof(fh, &size) == 0 && size > 0 && size < (t_ptr_size{1} << 31)) {
        state.setSize(size);
        t_ptr_size count = size;
        // The read call writes back how many bytes it got. A short read empties the block, so the
        // plug-in never receives a truncated state and keeps its present one.
        if (sysfile_read(fh, &count, state.getData()) != 0 || count != size)
            state.reset();
    }
    sysfile_close(fh);
    if (!state.isEmpty())
        restore_state(x, *instance, bank, state);
}

// Both arrays need room for two entries, because the bank type is written to the second when the
// format has one. The count is set to 0 first, so a caller can rely on it even if nothing else is
// filled in.
void pluginwrapper_presetfiletypes(t_jpluginwrapper *x, t_fourcc *types, t_symbol **exts, short *count)
{
    t_presetformat *format = x->presetformat;
    if (!count)
        return;
    *count = 0;
    if (!format || !types || !exts)
        return;
    types[0] = format->progtype;
    exts[0] = format->progext;
    *count = 1;
    if (format->hasbank) {
        types[1] = format->banktype;
        exts[1] = format->bankext;
        *count = 2;
    }
}

// On success the caller receives a newly allocated block, not a symbol's text, and no pointer to
// it is kept here. On failure neither output is written, so the caller should set both beforehand.
void pluginwrapper_getpresetblobbase64(t_jpluginwrapper *x, long bank, long *length, char **text)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (!instance || !length || !text)
        return;
    juce::MemoryBlock state;
    take_state(x, *instance, bank, state);
    const juce::String encoded = state.toBase64Encoding();
    // The length includes the closing zero byte. JUCE writes the byte count and a dot before the
    // encoded data: 3 bytes of state give "3." and 4 characters, so the length is 7. This is not
    // standard Base64.
    const size_t bytes = encoded.getNumBytesAsUTF8() + 1;
    char *block = sysmem_newptr(static_cast<long>(bytes));
    if (!block)
        return;
    std::memcpy(block, encoded.toRawUTF8(), bytes);
    *text = block;
    *length = static_cast<long>(bytes);
}

// Expects the text in the form getpresetblobbase64 produces, size prefix included, and the same
// kind of bank value. Text that cannot be decoded leaves the plug-in's state unchanged.
void pluginwrapper_setpresetblobbase64(t_jpluginwrapper *x, long bank, const char *text)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    if (!instance || !text)
        return;
    juce::MemoryBlock state;
    if (state.fromBase64Encoding(juce::String::fromUTF8(text)))
        restore_state(x, *instance, bank, state);
}

// ---- Attributes ------------------------------------------------------------------------

t_kiv_err get_windowrect(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != 0)
        return -4;
    double rect[4] = {0, 0, 500, 200};
    if (x->window) {
        const auto bounds = x->window->getBounds();
        rect[0] = bounds.getX();
        rect[1] = bounds.getY();
        if (bounds.getWidth() >= 2 && bounds.getHeight() >= 2) {
            rect[2] = bounds.getWidth();
            rect[3] = bounds.getHeight();
        }
    }
    *ac = 4;
    for (int i = 0; i < 4; ++i)
        atom_setfloat(*av + i, rect[i]);
    return 0;
}

t_kiv_err set_windowrect(t_jpluginwrapper *x, t_object *, long ac, t_atom *)
{
    if (ac < 4) {
        object_error(&x->ob, "windowrect needs four numbers");
        return -1;
    }
    return 0;
}

t_kiv_err get_presetcount(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setlong(*av, presetcount(x));
    return 0;
}

// ---- The generic editor view ---------------------------------------------------------

struct t_editorview {
    t_object ob;
    juce::Viewport *view;
    juce::Component *editor;  // the view's content, deleted with it
    char enablehscroll;
    char enablevscroll;
};

t_kivclass *s_editorview_class = nullptr;

void *editorview_new(juce::AudioPluginInstance *instance)
{
    auto *v = static_cast<t_editorview *>(object_alloc(s_editorview_class));
    if (!v)
        return nullptr;
    v->view = new juce::Viewport();
    v->editor = new juce::GenericAudioProcessorEditor(*instance);
    // Passing true hands the editor to the viewport, so editorview_free deletes only the viewport.
    v->view->setViewedComponent(v->editor, true);
    v->view->setScrollBarsShown(false, false);
    return v;
}

// Detaches the viewport from the view it was embedded in before deleting it. The content refers to
// the plug-in instance, so this object must be freed while the instance still exists.
void editorview_free(t_editorview *v)
{
    if (auto *parent = v->view->getParentComponent())
        parent->removeChildComponent(v->view);
    delete v->view;
}

void editorview_patchercomponent(t_editorview *v, juce::Component **out)
{
    if (out)
        *out = v->view;
}

// Moves the editor inside the viewport, so negative values bring its right and lower parts into
// sight. Fractions are cut towards zero: -12.7 becomes -12.
void editorview_updateoffset(t_editorview *v, double left, double top)
{
    v->editor->setTopLeftPosition(static_cast<int>(left), static_cast<int>(top));
}

// One setter for both attributes; the offset says which flag byte to write. Any nonzero number is
// stored as 1.
template <size_t Offset>
t_kiv_err editorview_setscroll(t_editorview *v, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    *(reinterpret_cast<char *>(v) + Offset) = atom_getlong(av) != 0 ? 1 : 0;
    // The call sets both bars at once, vertical first, so the flag that did not change is passed
    // again.
    v->view->setScrollBarsShown(v->enablevscroll != 0, v->enablehscroll != 0);
    return 0;
}

// Makes a new view object on each call, independent of the editor window, and does not keep it.
// The caller has to free it. The constructor uses the instance without a test, so the null check
// belongs here.
t_object *pluginwrapper_geteditor(t_jpluginwrapper *x)
{
    juce::AudioPluginInstance *instance = instance_of(x);
    return instance ? static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpluginwrapper_editorview"),
                                                         instance))
                    : nullptr;
}

}  // namespace

// Has to run before the first "geteditor", which finds the class by name. A second call returns at
// once, so the class is registered only once.
void pluginwrapper_editorview_initclass()
{
    if (s_editorview_class)
        return;
    using B = classbuild<t_editorview>;
    auto b = B::make<editorview_new, editorview_free, A_CANT>("jpluginwrapper_editorview");
    b.addmethod<editorview_patchercomponent, A_CANT>("patchercomponent");
    b.addmethod<editorview_updateoffset, A_CANT>("updateoffset");
    class_addattr(b.klass(), attr_offset_new("enablehscroll", gensym("char"), 0, nullptr,
                                             B::setter<editorview_setscroll<offsetof(t_editorview, enablehscroll)>>(),
                                             offsetof(t_editorview, enablehscroll)));
    class_addattr(b.klass(), attr_offset_new("enablevscroll", gensym("char"), 0, nullptr,
                                             B::setter<editorview_setscroll<offsetof(t_editorview, enablevscroll)>>(),
                                             offsetof(t_editorview, enablevscroll)));
    b.registerclass("nobox");
    s_editorview_class = b.klass();
}

// Adds this half's methods to a class that already exists. Callers fetch them by these names and
// call them directly with C arguments, so changing a name or a signature here means changing each
// caller too.
void pluginwrapper_editor_addmethods(t_kivclass *c)
{
    using B = classbuild<t_jpluginwrapper>;
    B b(c);
    b.addmethod<pluginwrapper_openeditor, A_CANT>("openeditor");
    b.addmethod<pluginwrapper_closeeditor_method, A_CANT>("closeeditor");
    b.addmethod<pluginwrapper_close>("close");
    b.addmethod<pluginwrapper_canclose, A_CANT>("canclose");
    b.addmethod<pluginwrapper_notifyclose, A_CANT>("notifyclose");
    b.addmethod<pluginwrapper_getcomponent, A_CANT>("getcomponent");
    b.addmethod<pluginwrapper_geteditor, A_CANT>("geteditor");
    b.addmethod<pluginwrapper_getparameter, A_CANT>("getparameter");
    b.addmethod<pluginwrapper_setparameter, A_CANT>("setparameter");
    b.addmethod<pluginwrapper_getparametername, A_CANT>("getparametername");
    b.addmethod<pluginwrapper_getparametertext, A_CANT>("getparametertext");
    b.addmethod<pluginwrapper_getparameterlabel, A_CANT>("getparameterlabel");
    b.addmethod<pluginwrapper_getparameterindex, A_CANT>("getparameterindex");
    b.addmethod<pluginwrapper_refreshparameters, A_CANT>("refreshparameters");
    b.addmethod<pluginwrapper_setprogram, A_CANT>("setprogram");
    b.addmethod<pluginwrapper_getprogramname, A_CANT>("getprogramname");
    b.addmethod<pluginwrapper_setprogramname, A_CANT>("setprogramname");
    b.addmethod<pluginwrapper_setlatency, A_CANT>("setlatency");
    b.addmethod<pluginwrapper_getpluginname, A_CANT>("getpluginname");
    b.addmethod<pluginwrapper_getpresetname, A_CANT>("getpresetname");
    b.addmethod<pluginwrapper_savepresetfile, A_CANT>("savepresetfile");
    b.addmethod<pluginwrapper_loadpresetfile, A_CANT>("loadpresetfile");
    b.addmethod<pluginwrapper_presetfiletypes, A_CANT>("presetfiletypes");
    b.addmethod<pluginwrapper_getpresetblobbase64, A_CANT>("getpresetblobbase64");
    b.addmethod<pluginwrapper_setpresetblobbase64, A_CANT>("setpresetblobbase64");
    using W = classbuild<t_jpluginwrapper>;
    // The getter works the value out from the window, so no field of the struct stands behind this
    // attribute and the offsets are 0.
    class_addattr(c, attr_offset_array_new("windowrect", gensym("float64"), 4, 0, W::getter<get_windowrect>(),
                                           W::setter<set_windowrect>(), 0, 0));
    class_addattr(c, attribute_new("presetcount", gensym("int32"), 514, W::getter<get_presetcount>(), nullptr));
}
