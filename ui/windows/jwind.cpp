// The least patcher window ("jwind", nobox): a toolkit document window
// holding one view's canvas, with the menu bar and its shortcuts, placed so
// the canvas stands at the view's rectangle. Its peer names the window
// object to the toolkit's event contexts. The close button asks the view
// ("okclose"), asks the user whether to save a changed document, and closes
// the view ("close"). It has no frame, drawer or toolbars.
// The class answers for all its windows: "iterate" walks them, "frontview"
// gives the view of the active one, "closeall" asks each view and takes
// the windows off the screen for the quit. Main thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcherfile.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "shell/menus/kivmenumodel.h"
#include "shell/shell.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/windows/jwind.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

class JWindow;

struct t_jwind {
    t_object ob;
    t_hashtab *obex;
    t_object *assoc;          // the view the window was made for
    t_object *commandtarget;  // the view that receives commands
    char hasgrow;
    char fullscreen;
    char retained;
    JWindow *window;
};

// The windows in the order they were made. Main thread.
struct WindowModule {
    t_kivclass *klass = nullptr;
    std::vector<t_jwind *> windows;
};

WindowModule s_jwind;

juce::Component *canvas_of(t_object *view)
{
    return view ? static_cast<juce::Component *>(object_method(view, sym("patchercomponent"))) : nullptr;
}

void tell_view(t_object *view, const char *message, long value)
{
    if (view && zgetfn(view, sym(message)))
        object_method(view, sym(message), reinterpret_cast<void *>(static_cast<t_ptr_int>(value)));
}

void jwind_closewindow(t_jwind *x);

class JWindow final : public juce::DocumentWindow {
public:
    JWindow(t_jwind *owner, juce::Component *canvas)
        : DocumentWindow("", juce::Colours::white, allButtons, false), x(owner)
    {
        setUsingNativeTitleBar(true);
        setResizable(true, false);
        if (KivMenuModel *bar = sysmenu_getbar()) {
            model = bar;
            if (cocoa_utils_menubarshown())
                setMenuBar(bar);
            addKeyListener(bar->getKeyListener());
        }
        if (canvas)
            setContentNonOwned(canvas, true);
    }

    ~JWindow() override
    {
        if (model && model->hasCommandManager())
            removeKeyListener(model->getKeyListener());
        setMenuBar(nullptr);
        clearContentComponent();
    }

    // The canvas's screen rectangle is the view's; the window grows
    // around it by the menu bar.
    void placeCanvasAt(juce::Rectangle<int> r)
    {
        const int bar = getMenuBarComponent() && getMenuBarComponent()->isVisible()
                            ? getLookAndFeel().getDefaultMenuBarHeight()
                            : 0;
        wanted = juce::Rectangle<int>(r.getX(), r.getY() - bar, std::max(1, r.getWidth()), std::max(1, r.getHeight() + bar));
        settled = false;
        setBounds(wanted);
    }

    // The window manager frames a new window where the program asked for
    // the window itself; once the frame's size is known the window is
    // moved so that its own area, not its frame, stands there.
    void moved() override
    {
        DocumentWindow::moved();
        juce::ComponentPeer *peer = getPeer();
        if (settled || !peer || !peer->getFrameSizeIfPresent())
            return;
        settled = true;
        if (getBounds() != wanted)
            setBounds(wanted);
    }

    void closeButtonPressed() override
    {
        // Closing may free the window with its view: not inside the
        // button's own callback.
        juce::Component::SafePointer<JWindow> self(this);
        juce::MessageManager::callAsync([self] {
            if (self)
                jwind_closewindow(self->x);
        });
    }

    void activeWindowStatusChanged() override
    {
        const bool active = isActiveWindow();
        if (active)
            if (t_object *app = sym("kiv")->s_thing)
                if (object_attr_get(app, sym("activewindow"))) {
                    object_attr_setobj(app, sym("activewindow"), &x->ob);
                    object_attr_setobj(app, sym("activenonfloatingwindow"), &x->ob);
                }
        tell_view(x->commandtarget ? x->commandtarget : x->assoc, "activate", active ? 1 : 0);
    }

    t_jwind *x;

private:
    KivMenuModel *model = nullptr;
    juce::Rectangle<int> wanted;
    bool settled = true;
};

// Whether the view's patcher may close now: not while one of its
// objects is still at work on the message stack (a patch's message that
// opened a dialog, say), which would go on in a freed patcher.
bool may_close(t_object *view)
{
    return !zgetfn(view, sym("forbidclose")) || !object_method(view, sym("forbidclose"));
}

// Saves the patcher to its file, or where the save dialog says when it
// has none: false when it was not saved (the dialog cancelled, or the save
// failed and said why).
bool save_patcher(t_object *patcher)
{
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    t_symbol *filepath = jpatcher_getfilepath(patcher);
    if (!filepath || !filepath->s_name[0] || path_frompathname(filepath->s_name, &path, name) != 0 || !name[0]) {
        t_symbol *title = object_attr_getsym(patcher, sym("title"));
        std::snprintf(name, sizeof name, "%s.kivpat", title && title->s_name[0] ? title->s_name : "Untitled");
        path = 0;
        t_fourcc type = jpatcher_filetype(patcher);
        t_fourcc types[1] = {type};
        if (saveasdialog_extended(name, &path, &type, types, 1) != 0)
            return false;
    }
    return jpatcher_saveto(patcher, nullptr, name, path, 0) == 0;
}

// The name a document goes by in the save question: its file's, else its
// patcher's, else its title.
const char *document_name(t_object *view, t_object *patcher)
{
    for (t_object *o : {view, patcher})
        for (const char *attr : {"filename", "name", "title"})
            if (t_symbol *s = o && object_attr_get(o, sym(attr)) ? object_attr_getsym(o, sym(attr)) : nullptr)
                if (s->s_name[0])
                    return s->s_name;
    return "Untitled";
}

void jwind_closewindow(t_jwind *x)
{
    t_object *view = x->assoc;
    if (!view || !may_close(view))
        return;
    short result = 0;
    char text[2048] = "";
    t_object *patcher = object_attr_get(view, sym("patcher")) ? object_attr_getobj(view, sym("patcher")) : nullptr;
    const bool dirty = object_attr_getlong(view, sym("dirty")) != 0;
    if (dirty)
        sprintf_tr(text, "Save changes to %s before closing?", document_name(view, patcher));
    if (zgetfn(view, sym("okclose")))
        object_method(view, sym("okclose"), text, &result);
    // 4: the view keeps its window open; 3: it closes without asking; 2:
    // its changes are let go.
    if (result == 4)
        return;
    if (result == 2)
        object_attr_setlong(view, sym("dirty"), 0);
    // Changes are not lost without asking: Save, Cancel or Don't Save.
    if (dirty && result != 3 && result != 2) {
        if (x->window)
            x->window->toFront(true);
        const long answer = interface_wind_advise_explain(&x->ob, text, nullptr, "Save", "Cancel", "Don't Save");
        if (answer == 2)
            object_attr_setlong(view, sym("dirty"), 0);
        else if (answer != 1 || !patcher || !save_patcher(patcher))
            return;
    }
    object_method(view, sym("close"));
}

// ---- The object ------------------------------------------------------------------------------------

void *jwind_new(t_symbol *, long argc, t_atom *argv)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *x = static_cast<t_jwind *>(object_alloc(s_jwind.klass));
    if (!x)
        return nullptr;
    x->assoc = argc > 0 && argv && atom_gettype(argv) == A_OBJ ? static_cast<t_object *>(atom_getobj(argv)) : nullptr;
    x->commandtarget = x->assoc;
    x->hasgrow = 1;
    // The title follows the view's.
    if (x->assoc)
        object_attach_byptr(x, x->assoc);
    s_jwind.windows.push_back(x);
    return x;
}

void jwind_free(t_jwind *x)
{
    KIV_ASSERT_MAIN_THREAD();
    if (t_object *app = sym("kiv")->s_thing)
        for (const char *name : {"activewindow", "activenonfloatingwindow"})
            if (object_attr_get(app, sym(name)) && object_attr_getobj(app, sym(name)) == &x->ob)
                object_attr_setobj(app, sym(name), nullptr);
    if (x->assoc && !object_isnogood(x->assoc))
        object_detach_byptr(x, x->assoc);
    delete x->window;
    x->window = nullptr;
    s_jwind.windows.erase(std::remove(s_jwind.windows.begin(), s_jwind.windows.end(), x), s_jwind.windows.end());
}

void title_from_view(t_jwind *x)
{
    t_symbol *title = x->assoc ? object_attr_getsym(x->assoc, sym("title")) : nullptr;
    if (x->window)
        x->window->setName(juce::String::fromUTF8(title && title->s_name ? title->s_name : ""));
}

JWindow *window_of(t_jwind *x)
{
    if (!x->window && kivapp_hasdisplay())
        x->window = new JWindow(x, canvas_of(x->assoc));
    return x->window;
}

void jwind_vis(t_jwind *x, long front)
{
    // Until the window holds it, the canvas stands where the view put it.
    const bool first = !x->window;
    juce::Component *canvas = canvas_of(x->assoc);
    const juce::Rectangle<int> r = canvas ? canvas->getBounds() : juce::Rectangle<int>(0, 0, 640, 480);
    JWindow *w = window_of(x);
    if (!w)
        return;
    title_from_view(x);
    if (!w->isOnDesktop()) {
        if (first)
            w->placeCanvasAt(r);
        w->addToDesktop();
        // The window manager keeps a window where its program asked for it
        // only when asked before the window maps.
        if (juce::ComponentPeer *peer = w->getPeer()) {
            peer->eventContextParam = x;
            peer->setBounds(w->getBounds(), false);
        }
    }
    w->setVisible(true);
    if (front)
        w->toFront(true);
}

void jwind_invis(t_jwind *x, long)
{
    if (x->window)
        x->window->setVisible(false);
}

void jwind_close(t_jwind *x) { jwind_closewindow(x); }

void jwind_notify(t_jwind *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (sender != x->assoc)
        return;
    if (msg == sym("free")) {
        x->assoc = x->commandtarget = nullptr;
        return;
    }
    if (msg == sym("attr_modified") && data && attr_getname(static_cast<t_object *>(data)) == sym("title"))
        title_from_view(x);
}

void jwind_retain(t_jwind *x) { x->retained = 1; }

void *jwind_getcomponentpeer(t_jwind *x) { return x->window ? x->window->getPeer() : nullptr; }

t_object *jwind_getwind(t_jwind *x) { return &x->ob; }

t_object *jwind_getassoc(t_jwind *x) { return x->assoc; }

t_atom_long jwind_focusonvis(t_jwind *) { return 1; }

void *jwind_getsyswind(t_jwind *x)
{
    juce::ComponentPeer *peer = x->window ? x->window->getPeer() : nullptr;
    return peer ? peer->getNativeHandle() : nullptr;
}

void jwind_setrect(t_jwind *x, t_symbol *, long argc, t_atom *argv)
{
    if (argc < 4 || !argv)
        return;
    const juce::Rectangle<int> r(canvasToPixel(atom_getfloat(argv)), canvasToPixel(atom_getfloat(argv + 1)),
                                 canvasToPixel(atom_getfloat(argv + 2)), canvasToPixel(atom_getfloat(argv + 3)));
    if (x->window && x->window->isOnDesktop())
        x->window->placeCanvasAt(r);
    else if (juce::Component *canvas = canvas_of(x->assoc))
        canvas->setBounds(r);
}

void jwind_bringtofront(t_jwind *x)
{
    if (x->window && x->window->isOnDesktop())
        x->window->toFront(true);
}

// ---- The class's own methods -------------------------------------------------------------------------

// Calls fn for every window, in the order they were made (a copy: fn may
// close one).
void jwind_iterate(long (*fn)(t_object *))
{
    if (!fn)
        return;
    const std::vector<t_jwind *> windows = s_jwind.windows;
    for (t_jwind *x : windows)
        if (std::find(s_jwind.windows.begin(), s_jwind.windows.end(), x) != s_jwind.windows.end())
            if (fn(&x->ob))
                break;
}

t_object *jwind_frontview()
{
    for (t_jwind *x : s_jwind.windows)
        if (x->window && x->window->isActiveWindow())
            return x->commandtarget ? x->commandtarget : x->assoc;
    return nullptr;
}

// The quit's "closeall": every window's view is asked whether it may
// close (0 answers let the quit go on; 4, the view keeps its window,
// cancels it: 1). The windows then only go off the screen: the quit may
// run inside a patch's own message (a dialog it opened, a run that ends
// there), so the patchers are freed by the end of the run, after the
// patch's work has returned.
t_atom_long jwind_closeall()
{
    const std::vector<t_jwind *> windows = s_jwind.windows;
    for (t_jwind *x : windows) {
        if (!x->assoc || !zgetfn(x->assoc, sym("okclose")))
            continue;
        short result = 0;
        char text[512] = "";
        object_method(x->assoc, sym("okclose"), text, &result);
        if (result == 4)
            return 1;
    }
    for (t_jwind *x : s_jwind.windows)
        if (x->window)
            x->window->setVisible(false);
    return 0;
}

t_kiv_err visible_get(t_jwind *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setlong(*av, x->window && x->window->isVisible() ? 1 : 0);
    return 0;
}

t_kiv_err fromview_get(t_jwind *x, t_object *attr, long *ac, t_atom **av)
{
    t_symbol *name = attr ? attr_getname(attr) : nullptr;
    if (!x->assoc || !name)
        return -1;
    return object_attr_getvalueof(x->assoc, name, ac, av);
}

}  // namespace

void jwind_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_jwind.klass)
        return;
    using Build = classbuild<t_jwind>;
    auto b = Build::make<jwind_new, jwind_free>("jwind");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jwind, obex)));
    b.addmethod<jwind_vis, A_CANT>("vis");
    b.addmethod<jwind_invis, A_CANT>("invis");
    b.addmethod<jwind_close, A_CANT>("close");
    b.addmethod<jwind_notify, A_CANT>("notify");
    b.addmethod<jwind_retain, A_CANT>("retain");
    b.addmethod<jwind_getcomponentpeer, A_CANT>("getcomponentpeer");
    b.addmethod<jwind_getwind, A_CANT>("getwind");
    b.addmethod<jwind_getassoc, A_CANT>("getassoc");
    b.addmethod<jwind_focusonvis, A_CANT>("focusonvis");
    b.addmethod<jwind_getsyswind, A_CANT>("getsyswind");
    b.addmethod<jwind_setrect>("setrect");
    b.addmethod<jwind_bringtofront, A_CANT>("bringtofront");
    class_addmethod(c, classbuild_exact(jwind_iterate), "iterate", A_CANT, 0);
    class_addmethod(c, classbuild_exact(jwind_frontview), "frontview", A_CANT, 0);
    class_addmethod(c, classbuild_exact(jwind_closeall), "closeall", A_CANT, 0);
    class_addattr(c, attr_offset_new("assoc", sym("object"), 0x202, nullptr, nullptr, offsetof(t_jwind, assoc)));
    class_addattr(c, attr_offset_new("commandtarget", sym("object"), 0, nullptr, nullptr,
                                     offsetof(t_jwind, commandtarget)));
    class_addattr(c, attr_offset_new("hasgrow", sym("char"), 0x202, nullptr, nullptr, offsetof(t_jwind, hasgrow)));
    class_addattr(c, attr_offset_new("fullscreen", sym("char"), 0, nullptr, nullptr, offsetof(t_jwind, fullscreen)));
    class_addattr(c, attribute_new("visible", sym("char"), 0x202, Build::getter<visible_get>(), nullptr));
    // What the window list and the quit read of a window: its view's.
    class_addattr(c, attribute_new("title", sym("symbol"), 0x202, Build::getter<fromview_get>(), nullptr));
    class_addattr(c, attribute_new("patcher", sym("object"), 0x202, Build::getter<fromview_get>(), nullptr));
    class_addattr(c, attribute_new("listwindow", sym("char"), 0x202, Build::getter<fromview_get>(), nullptr));
    b.registerclass("nobox");
    s_jwind.klass = c;
}

long jwind_windowcount() { return static_cast<long>(s_jwind.windows.size()); }

namespace {

// Windows only for a program with a display: a headless run makes none
// and says the same as before.
void jwind_register()
{
    if (kivapp_hasdisplay())
        jwind_initclass();
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 20, jwind_register);
