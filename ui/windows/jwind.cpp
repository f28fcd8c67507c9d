// The window object ("jwind", nobox): one top-level window for its owner,
// forwarding the window-shaped attributes between them; the close steps
// with the save question, saving and saving under a new name; the old
// "window" keywords of patch scripts; the process's window list and its
// one "Untitled" counter. The class answers for all windows: "iterate"
// walks them, "frontview" gives the active window's view, "closeall"
// closes them for the quit. Main thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jwindow.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/drawinghooks.h"
#include "shell/desktop/kivapplication.h"
#include "shell/menus/jmenu.h"
#include "ui/windows/KivTopLevelWindow.h"
#include "ui/windows/jwind.h"
#include "ui/windows/jwind_internal.h"

// Each window is a pair: a t_jwind object that takes messages and attributes, and a
// KivTopLevelWindow that draws it and exists only with a display. Messages arrive through the
// methods bound in jwind_initclass; title, dirty and similar attributes are passed on to the
// owner, whose change notices come back through jwind_notify. The close, save and save-as steps
// call one another and may free windows on the way, so pointers held across them are checked with
// alive. s_jwind holds the shared state: the live list, the "Untitled" counter and the two quit
// flags. The start-up step must run first, since it makes the class and installs the patcher and
// file-loading hooks.
int g_kiv_inside_titleset = 0;

namespace {

// Symbols are unique per string, so the code below compares them by pointer.
t_symbol *sym(const char *name) { return gensym(name); }

// State shared by all windows. The live list is filled by jwind_new and emptied by jwind_free, and
// it may hold objects the toolkit's list lacks, such as one made without a display. unasked is
// switched from outside through jwind_closewithoutasking, while quitting is set only for the
// length of closeall_procedure.
struct WindowModule {
    t_kivclass *klass = nullptr;
    std::vector<t_jwind *> live;  // every window object not yet freed
    int nextuntitled = 1;
    bool unasked = false;  // closes let changes go without asking
    bool quitting = false;  // the quit's closes: windows leave, patchers stay to the end
};

WindowModule s_jwind;

// Compares the pointer and never reads through it, so it may be asked about a window that has
// already been freed. Loops that run foreign code ask it before touching their next entry.
bool alive(t_jwind *x) { return std::find(s_jwind.live.begin(), s_jwind.live.end(), x) != s_jwind.live.end(); }

// The program object is whatever is bound to the symbol "kiv". It can be null, so callers test it
// before reading its attributes.
t_object *application() { return sym("kiv")->s_thing; }

KivTopLevelWindow *window_at(int index)
{
    // The toolkit's list can also hold top-level windows of other kinds; the cast turns those into
    // null and callers skip them.
    return dynamic_cast<KivTopLevelWindow *>(juce::TopLevelWindow::getTopLevelWindow(index));
}

// The window objects in the toolkit's order of top-level windows.
std::vector<t_jwind *> window_list()
{
    // The result is a copy, so closing or reordering windows during a walk cannot upset the
    // iteration. Its entries can still go stale, which is why the walks that call out pair it with
    // alive.
    std::vector<t_jwind *> list;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (KivTopLevelWindow *w = window_at(i))
            list.push_back(w->windowObject);
    return list;
}

// object_method takes its arguments as pointers, so an integer is widened to pointer size before
// it is passed.
void *as_arg(t_ptr_int v) { return reinterpret_cast<void *>(v); }

// Accepts a null object and answers false, so a window whose owner has gone needs no separate test
// before a message is tried.
bool has(t_object *o, const char *message) { return o && zgetfn(o, sym(message)); }

t_symbol *symbol_attr(t_object *o, const char *name)
{
    // Looks the attribute up before reading it. A missing attribute and an empty symbol both come
    // back as null, so callers can fall through to their next choice with one test.
    if (!o || !object_attr_get(o, sym(name)))
        return nullptr;
    t_symbol *s = object_attr_getsym(o, sym(name));
    return s && s->s_name[0] ? s : nullptr;
}

// A null object or a missing attribute counts as off.
bool long_attr(t_object *o, const char *name)
{
    return o && object_attr_get(o, sym(name)) && object_attr_getlong(o, sym(name)) != 0;
}

// A number from a script: NaN counts as 0, and values stay within ±2^30
// so that no later sum overflows.
double script_number(const t_atom *a)
{
    // NaN has to be caught before the clamp, because every ordered comparison with NaN is false
    // and the clamp would let it through.
    const double v = atom_getfloat(a);
    if (std::isnan(v))
        return 0;
    return std::clamp(v, -1073741824.0, 1073741824.0);
}

// ---- The close steps --------------------------------------------------------------------------------

long saveas_procedure(t_jwind *x);
// Declared ahead because saving and saving under a new name lead into each other, and the close
// steps above them need to save.
long save_procedure(t_jwind *x);

// The name a document goes by in the save question.
const char *document_name(t_object *owner)
{
    // The first attribute with text wins: a document with an empty filename, the name "foo" and
    // the title "bar" is called "foo".
    for (const char *attr : {"filename", "name", "title"})
        if (t_symbol *s = symbol_attr(owner, attr))
            return s->s_name;
    return "Untitled";
}

// Whether the patcher p0 is p or lies inside it.
bool within(t_object *p0, t_object *p)
{
    // A patcher counts as lying within itself. The depth limit ends the climb after 4096 steps, so
    // a loop in the chain of parents cannot hang the close.
    for (long depth = 0; p0 && depth < 4096; ++depth, p0 = jpatcher_get_parentpatcher(p0))
        if (p0 == p)
            return true;
    return false;
}

// Runs the close for one window: modal block, retained window, owner's veto, save question,
// changed inner windows, then the close itself. 0 means the steps went through, which includes
// merely hiding the window; -1 means something or someone refused and the window stays. It calls
// itself for inner windows, and x may be gone when it returns.
long close_procedure(t_jwind *x)
{
    t_object *owner = x->owner;
    // An owner can answer this message to have its window closed for real even while somebody
    // still retains it.
    const bool override = has(owner, "refcountoverride") && object_method(owner, sym("refcountoverride"));
    // A modal dialog in the way keeps the window; it hears that it was
    // tried. (At the end of a run the dialogs are being cancelled.)
    if (!s_jwind.unasked && x->window && x->window->isCurrentlyBlockedByAnotherModalComponent()) {
        if (juce::Component *modal = juce::Component::getCurrentlyModalComponent())
            modal->inputAttemptWhenModal();
        return -1;
    }
    // A retained window is hidden rather than closed. This comes before the save question, so
    // unsaved changes stay in the document and nobody is asked about them.
    if (!override && x->retaincount != 0) {
        if (has(owner, "hidewindow"))
            object_method(owner, sym("hidewindow"));
        else if (x->window)
            x->window->makeInvisible();
        return 0;
    }
    // The owner's veto comes before the question, so the user is not asked to save for a close
    // that cannot happen.
    if (has(owner, "forbidclose") && object_method(owner, sym("forbidclose")))
        return -1;
    bool descendants = true;
    // The question concerns the owner's own changes; without any, the steps go straight on to the
    // inner windows.
    if (long_attr(owner, "dirty")) {
        if (x->window)
            x->window->toFront(true);
        char prompt[1024] = "";
        std::snprintf(prompt, sizeof prompt, "%s", str_tr("Save changes to %s before closing?"));
        // The translated sentence still carries its own "%s", which is replaced by hand here. The
        // document's name is never used as a format, so percent signs in it stay plain text.
        std::string text = prompt;
        const size_t at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, document_name(owner));
        // Cut to 1023 bytes so that the 1024-byte copy handed to the owner keeps a closing zero.
        if (text.size() > 1023)
            text.resize(1023);
        // The owner may settle the question by changing this answer. 4 keeps the window, 2 drops
        // the changes, 3 goes on and leaves the dirty flag alone, and other values bring up the
        // dialog. With unasked set it starts at 2 and the owner is not consulted.
        short answer = s_jwind.unasked ? 2 : 0;
        if (!s_jwind.unasked && has(owner, "okclose")) {
            // The owner gets a writable buffer of full size, not the string's own storage.
            std::vector<char> buffer(text.begin(), text.end());
            buffer.resize(1024, '\0');
            object_method(owner, sym("okclose"), buffer.data(), &answer);
        }
        if (answer == 4)
            return -1;
        if (answer == 3 || answer == 2) {
            if (answer == 2)
                object_attr_setlong(owner, sym("dirty"), 0);
            // With the answer already given, inner windows are not asked about separately.
            descendants = false;
        } else {
            // The result 2 drops the changes and 1 saves them. Any other result, or a save that
            // fails or is cancelled, stops the close with -1.
            const long button = interface_wind_advise_explain(&x->ob, text.c_str(), nullptr, "Save", "Cancel",
                                                              "Don't Save");
            if (button == 2)
                object_attr_setlong(owner, sym("dirty"), 0);
            else if (button != 1 || save_procedure(x) != 0)
                return -1;
            // The dialog and the save run other code, which may have freed this window. If so
            // there is nothing left to close, and x must not be read again.
            if (!alive(x))
                return 0;
            // Read again because the owner may have gone during the dialog; jwind_notify then sets
            // it to null, and the old local pointer would dangle.
            owner = x->owner;
        }
    }
    // The changed windows of patchers inside this one ask their own
    // question. The list is taken first: a close may free other windows
    // (a parent frees its subpatchers), which are then passed over.
    if (descendants && owner) {
        // Without a patcher attribute, or with a null one, p is null and the loop below does not
        // run.
        t_object *p = object_attr_get(owner, sym("patcher")) ? object_attr_getobj(owner, sym("patcher")) : nullptr;
        const std::vector<t_jwind *> list = window_list();
        for (auto it = list.rbegin(); p && it != list.rend(); ++it) {
            t_jwind *w = *it;
            // alive has to come before w->owner is read, since an earlier turn of the loop may
            // have freed w. Inner windows without changes are passed over here; they are not
            // closed one by one.
            if (w == x || !alive(w) || !w->owner || !long_attr(w->owner, "dirty"))
                continue;
            t_object *wp = object_attr_get(w->owner, sym("patcher")) ? object_attr_getobj(w->owner, sym("patcher"))
                                                                      : nullptr;
            // A refusal by one inner window keeps this one open too. Inner windows that were
            // closed before it stay closed.
            if (wp && within(wp, p) && close_procedure(w) != 0)
                return -1;
            // Closing an inner window can take this one with it, so x is checked after each turn.
            if (!alive(x))
                return 0;
        }
    }
    // At the quit and the end of a run the windows only leave the screen:
    // the patchers go with the rest at the end, since the quit may come from
    // inside a patch's own message (a preference that restarts the program,
    // a dialog being cancelled under it), and freeing its patcher now would
    // pull the patch out from under it.
    if (s_jwind.unasked || s_jwind.quitting) {
        if (x->window)
            x->window->setVisible(false);
        return 0;
    }
    // The owner does the real closing, and x may be freed inside this call, so nothing after it
    // may touch x.
    if (x->owner)
        object_method(x->owner, sym("close"));
    return 0;
}

// Takes every window through the close steps and stops at the first refusal, answering -1. Windows
// hidden before the refusal are not shown again here.
long closeall_procedure()
{
    // Windows with a close button first, then the rest; each walk takes
    // its list first and passes over windows freed meanwhile.
    const bool was = s_jwind.quitting;
    // Makes close_procedure hide windows instead of sending "close" to their owners. The old value
    // is put back at the end, so a nested call does not switch the flag off for the outer one.
    s_jwind.quitting = true;
    long result = 0;
    for (int pass = 0; pass < 2 && result == 0; ++pass) {
        const std::vector<t_jwind *> list = window_list();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            t_jwind *w = *it;
            // The second pass takes all windows still alive. As the first pass only hid its
            // windows, those go through the close steps again.
            if (!alive(w) || (pass == 0 && !(w->window && w->window->hasClose)))
                continue;
            if (close_procedure(w) != 0) {
                result = -1;
                break;
            }
        }
    }
    s_jwind.quitting = was;
    return result;
}

// ---- Saving ---------------------------------------------------------------------------------------

long saveto(t_jwind *x, const char *name, short path, long copy)
{
    // The owner writes the file; a window whose owner is gone or has no "saveto" answers -1, which
    // the close steps treat as a failed save.
    if (!has(x->owner, "saveto"))
        return -1;
    return static_cast<long>(reinterpret_cast<t_ptr_int>(
        object_method(x->owner, sym("saveto"), const_cast<char *>(name), as_arg(path), as_arg(copy))));
}

// Saves without a dialog when a place to save is known, and otherwise hands over to
// saveas_procedure. 0 means saved and nonzero means not, and the close steps rely on that to keep
// a window whose changes are still unsaved.
long save_procedure(t_jwind *x)
{
    t_object *owner = x->owner;
    if (!owner)
        return -1;
    // An owner may do the whole save itself. Its result counts only if it sets handled; otherwise
    // the normal steps follow as if it had not been asked.
    if (has(owner, "rawsave")) {
        long handled = 0;
        const auto result = reinterpret_cast<t_ptr_int>(object_method(owner, sym("rawsave"), &handled));
        if (handled)
            return static_cast<long>(result);
    }
    long copy = 0;
    t_symbol *filepath = symbol_attr(owner, "filepath");
    if (!filepath) {
        // With no filepath, the savefilepath is used and copy is set to 1, which tells the owner's
        // "saveto" about the difference.
        filepath = symbol_attr(owner, "savefilepath");
        copy = 1;
    }
    if (!filepath)
        return saveas_procedure(x);
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    // A nonzero result means the path could not be turned into a folder and a file name. The text
    // is then tried as a file of the current project.
    if (path_frompathname(filepath->s_name, &path, name) != 0) {
        // A document of the current project is saved inside the project's
        // volume; a read-only project's documents get the save dialog.
        t_object *project = kivcore_event_getproject(nullptr);
        if (!project || long_attr(project, "readonly"))
            return saveas_procedure(x);
        const auto volume = static_cast<short>(object_attr_getlong(project, sym("pluginvol")));
        std::snprintf(name, sizeof name, "%s", filepath->s_name);
        // A project volume of 0 counts as none. On success path holds the folder found for the
        // name within that volume.
        if (volume == 0 || path_resolvefile(name, volume, &path) != 0)
            return saveas_procedure(x);
    }
    const short examples = path_examplesfolder();
    // Documents below the Examples folder are not written in place: the user gets a warning and
    // then the dialog, where another folder can be chosen.
    if (examples && path_inpath(path, examples)) {
        object_warn(nullptr, "Please save Examples to a new location");
        return saveas_procedure(x);
    }
    if (name[0])
        return saveto(x, name, path, copy) == 0 ? 0 : -1;
    return saveas_procedure(x);
}

// Asks for a name and place, then lets the owner write there. The dialog opens on the present file
// when there is one, and on a name made from the owner's attributes otherwise. Cancelling gives
// -1, which also stops a close that wanted the save.
long saveas_procedure(t_jwind *x)
{
    t_object *owner = x->owner;
    if (!owner)
        return -1;
    t_fourcc type = 0;
    if (has(owner, "getdeftype"))
        type = static_cast<t_fourcc>(reinterpret_cast<t_ptr_int>(object_method(owner, sym("getdeftype"))));
    long ntypes = 0;
    t_fourcc *types = nullptr;
    // The owner fills in a list of file types that this method has to free, so every way out after
    // this point must pass the sysmem_freeptr below.
    if (has(owner, "gettypelist"))
        object_method(owner, sym("gettypelist"), &ntypes, &types);
    const char *ext = "";
    if (has(owner, "getdefext"))
        if (auto *e = static_cast<const char *>(object_method(owner, sym("getdefext"))))
            ext = e;
    // Device files keep a folder of their own; every other save shares one.
    interface_dialog_setkey(type == fileformat_fourcc("hkvd") ? type : fileformat_fourcc("save"));
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    bool proposed = false;
    if (t_symbol *filepath = symbol_attr(owner, "filepath")) {
        if (path_frompathname(filepath->s_name, &path, name) == 0) {
            const short examples = path_examplesfolder();
            if (examples && path_inpath(path, examples)) {
                // For a document from the Examples the dialog starts in the user's own folder
                // instead, while the file's name is still proposed.
                saveasdialog_pathset(path_userkivfolder(), 0);
                path = 0;
            } else {
                saveasdialog_pathset(path, 0);
            }
            proposed = name[0] != 0;
        }
    }
    if (!proposed) {
        t_symbol *base = symbol_attr(owner, "filename");
        if (!base)
            base = symbol_attr(owner, "name");
        char suffix[KIV_PATH_CHARS] = {};
        // A name that already ends in a suffix of one of the owner's types is used as it is;
        // otherwise the default extension is added. With the extension ".abc", a base of "song"
        // becomes "song.abc", and no base at all gives "Untitled.abc".
        if (base && types && ntypes > 0 && fileformat_typesuffix(base->s_name, suffix, types, ntypes) == 0 &&
            suffix[0])
            std::snprintf(name, sizeof name, "%s", base->s_name);
        else
            std::snprintf(name, sizeof name, "%s%s", base ? base->s_name : "Untitled", ext);
        path = 0;
    }
    unsigned chosen = type;
    const short cancelled =
        interface_saveasdialog_extended(name, &path, &chosen, reinterpret_cast<unsigned *>(types), static_cast<short>(ntypes));
    // Freed before the test for cancelling, so both outcomes release the list.
    if (types)
        sysmem_freeptr(types);
    if (cancelled)
        return -1;
    // A save under a new name always passes 0 for copy, even when the document has a savefilepath.
    return saveto(x, name, path, 0);
}

// ---- The object ------------------------------------------------------------------------------------

void jwind_dorepaint(t_jwind *x)
{
    // Runs from the queue element that jwind_repaint sets, not from within the caller that wanted
    // the repaint.
    if (x->window)
        x->window->repaint();
}

void *jwind_new(t_symbol *, long argc, t_atom *argv)
{
    KIV_ASSERT_MAIN_THREAD();
    // The one required argument is the owner object. Without it no window object is made, as
    // nearly every method here leans on the owner.
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ || !atom_getobj(argv))
        return nullptr;
    auto *x = static_cast<t_jwind *>(object_alloc(s_jwind.klass));
    if (!x)
        return nullptr;
    object_register(sym("nobox"), symbol_unique(), x);
    x->owner = static_cast<t_object *>(atom_getobj(argv));
    // The command target starts out as the owner, and the single attachment below serves both
    // roles. That is why commandtarget_set and jwind_free detach the target only when it differs
    // from the owner.
    x->commandtarget = x->owner;
    x->userwantsmenu = 1;
    x->repaintqueue = qelem_new_typed<jwind_dorepaint>(x);
    object_attach_byptr(x, x->owner);
    // The object is listed and attached before its window is built, so whatever the window's
    // constructor reaches finds it complete and alive.
    s_jwind.live.push_back(x);
    // Without a display the object stands alone: no window is shown.
    if (kivapp_hasdisplay())
        x->window = new KivTopLevelWindow(x, x->owner);
    return x;
}

// Undoes jwind_new in an order that cuts every way back to x before the window is deleted: the
// live list, the repaint queue, the menu target, the attachments and the application's attributes.
void jwind_free(t_jwind *x)
{
    KIV_ASSERT_MAIN_THREAD();
    // Done first, so that alive answers false for x during the rest of the clean-up.
    s_jwind.live.erase(std::remove(s_jwind.live.begin(), s_jwind.live.end(), x), s_jwind.live.end());
    // Freed so that no queued repaint can fire later on a freed object.
    if (x->repaintqueue)
        qelem_free(x->repaintqueue);
    x->repaintqueue = nullptr;
    jmenu_cleartargetwind(&x->ob);
    // object_isnogood guards against a target that has itself been freed or is being freed;
    // detaching is only for objects still in order.
    if (x->commandtarget && x->commandtarget != x->owner && !object_isnogood(x->commandtarget))
        object_detach_byptr(x, x->commandtarget);
    if (x->owner && !object_isnogood(x->owner))
        object_detach_byptr(x, x->owner);
    // The application must not go on naming this window as active, so both attributes are cleared
    // if they still point here.
    if (t_object *app = application())
        for (const char *name : {"activewindow", "activenonfloatingwindow"})
            if (object_attr_get(app, sym(name)) && object_attr_getobj(app, sym(name)) == &x->ob)
                object_attr_setobj(app, sym(name), nullptr);
    delete x->window;
    x->window = nullptr;
}

// Hears from the owner and the command target. When one of them is freed, its pointer is cleared
// here, and other code takes a null owner as the sign that the document has gone. Changes of the
// owner's dirty, title and bgcolor are passed on to the window on screen.
void jwind_notify(t_jwind *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == sym("free")) {
        if (sender == x->owner) {
            // When both roles are held by the same object, the target must go as well, or it would
            // keep pointing at the freed owner.
            if (x->commandtarget == x->owner)
                x->commandtarget = nullptr;
            object_detach_byptr(x, x->owner);
            x->owner = nullptr;
        } else if (sender == x->commandtarget) {
            object_detach_byptr(x, x->commandtarget);
            x->commandtarget = nullptr;
        }
        return;
    }
    // From here on only the owner's notices count; those of a separate command target matter only
    // for its "free".
    if (sender != x->owner || !x->window)
        return;
    if (msg == sym("attr_modified") && data) {
        t_symbol *name = attr_getname(static_cast<t_object *>(data));
        if (name == sym("dirty"))
            x->window->updateDirty();
        else if (name == sym("title"))
            x->window->updateTitle();
        else if (name == sym("bgcolor"))
            x->window->updateBackgroundColor();
    } else if (msg == sym("activetabviewchanged")) {
        x->window->updateBackgroundColor();
    }
}

// A scripted "close" takes the same path as the user's, with the save question and the owner's
// veto.
long jwind_close(t_jwind *x, t_symbol *, long, t_atom *) { return close_procedure(x); }

// A Window-menu number after the arguments is the menu bar's; the menu
// bar reports its own choices here, so nothing is passed back.
void menu_number(long, t_atom *) {}

void jwind_minimize(t_jwind *x, t_symbol *, long argc, t_atom *argv)
{
    // Floating and hidden windows are left alone.
    if (x->window && x->window->isVisible() && !x->window->floating)
        x->window->setMinimised(true);
    menu_number(argc, argv);
}

void jwind_restore(t_jwind *x, t_symbol *, long argc, t_atom *argv)
{
    if (x->window)
        x->window->setMinimised(false);
    menu_number(argc, argv);
}

void jwind_zoomwindow(t_jwind *x, t_symbol *, long argc, t_atom *argv)
{
    // Toggles, so sending the message twice brings the old size back.
    if (x->window)
        x->window->setFullScreen(!x->window->isFullScreen());
    menu_number(argc, argv);
}

void jwind_refresh(t_jwind *x, t_symbol *, long, t_atom *)
{
    if (x->window)
        x->window->sendLookAndFeelChange();
}

void bring_to_front(t_jwind *x)
{
    // A window that is not on the desktop is not raised, so selecting it does not make it appear.
    if (x->window && x->window->isOnDesktop())
        x->window->toFront(true);
}

void jwind_selectwindow(t_jwind *x, t_symbol *, long, t_atom *) { bring_to_front(x); }

void send_to_back(t_jwind *x)
{
    const std::vector<t_jwind *> list = window_list();
    // The first entry of the list counts as already being at the back, so nothing moves in that
    // case.
    if (!x->window || list.empty() || list.front() == x)
        return;
    x->window->toBack();
}

void jwind_sendwindowtoback(t_jwind *x, t_symbol *, long argc, t_atom *argv)
{
    send_to_back(x);
    menu_number(argc, argv);
}

// The desktop order is the toolkit's: its list of top-level windows.
t_jwind *neighbour(t_jwind *x, int step)
{
    // Null comes back both when x is not in the list and when the step leads past either end. In a
    // list of A, B and C, a step of 1 from A gives B, and a step of -1 from A gives null.
    const std::vector<t_jwind *> list = window_list();
    auto it = std::find(list.begin(), list.end(), x);
    if (it == list.end())
        return nullptr;
    const long i = (it - list.begin()) + step;
    return i >= 0 && i < static_cast<long>(list.size()) ? list[static_cast<size_t>(i)] : nullptr;
}

void jwind_previouswindow(t_jwind *x, t_symbol *, long, t_atom *)
{
    t_jwind *w = neighbour(x, -1);
    const std::vector<t_jwind *> list = window_list();
    // With no neighbour before it the first window is chosen, so on the first window itself this
    // simply raises it again.
    if (!w && !list.empty())
        w = list.front();
    if (w)
        bring_to_front(w);
}

void jwind_nextwindow(t_jwind *x, t_symbol *, long, t_atom *)
{
    // The neighbour is picked before x moves to the back, because that move can change the order
    // the neighbour is read from.
    t_jwind *w = neighbour(x, 1);
    const std::vector<t_jwind *> list = window_list();
    if (!w && !list.empty())
        w = list.back();
    send_to_back(x);
    if (w)
        bring_to_front(w);
}

void jwind_scrollto(t_jwind *x, void *a, void *b)
{
    if (has(x->owner, "scrollto"))
        object_method(x->owner, sym("scrollto"), a, b);
}

void jwind_vis(t_jwind *x)
{
    if (x->window)
        x->window->makeVisible();
}

void jwind_invis(t_jwind *x)
{
    if (x->window)
        x->window->makeInvisible();
}

void jwind_updatecomponent(t_jwind *x)
{
    if (x->window)
        x->window->updateComponent();
}

// Fills r with the content's place on the screen, without the frame. Here -1 means success and 0
// means there was no window or no r, in which case r is left unchanged.
t_atom_long jwind_getrect(t_jwind *x, t_rect *r)
{
    if (!r || !x->window)
        return 0;
    const juce::Rectangle<int> b = x->window->getContentScreenBounds();
    *r = {static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
          static_cast<double>(b.getHeight())};
    return -1;
}

// Rounds to the nearest whole pixel, halves away from zero: 2.5 gives 3 and -2.5 gives -3. The
// clamp comes first because converting a number outside the range of int is undefined.
int pixel(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::lround(std::clamp(v, -1073741824.0, 1073741824.0)));
}

// The view asks with four numbers: x, y, width and height of the content.
void jwind_setrect(t_jwind *x, t_symbol *, long argc, t_atom *argv)
{
    if (argc < 4 || !argv)
        return;
    // Negative sizes become 0, so a width of -20 gives an empty rectangle and not an inverted one.
    const juce::Rectangle<int> r(pixel(atom_getfloat(argv)), pixel(atom_getfloat(argv + 1)),
                                 std::max(0, pixel(atom_getfloat(argv + 2))),
                                 std::max(0, pixel(atom_getfloat(argv + 3))));
    if (x->window) {
        x->window->setContentScreenBounds(r);
        return;
    }
    // Without a window (no display) the owner's component stands there.
    juce::Component *content = nullptr;
    if (has(x->owner, "getcomponent"))
        object_method(x->owner, sym("getcomponent"), &content);
    // A component that already sits inside another is not moved, since its bounds would then be
    // relative to that parent and not to the screen.
    if (content && !content->getParentComponent())
        content->setBounds(r);
}

// A nonzero count makes close_procedure hide the window instead of closing it, so each retain
// needs its release before the window can really close. "imbed" is bound to this as well.
void jwind_retain(t_jwind *x) { ++x->retaincount; }
void jwind_release(t_jwind *x) { --x->retaincount; }

t_atom_long jwind_externaleditor_enabled(t_jwind *x) { return x->window && x->window->externalEditorEnabled(); }

// The file manager and external editors are another program's: without
// a "workspace" class these do nothing.
void ask_workspace(t_jwind *x, const char *message)
{
    t_symbol *filepath = symbol_attr(x->owner, "filepath");
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    // Needs a file on disk: a document never saved, or one whose path does not resolve, ends the
    // request without a message.
    if (!filepath || path_frompathname(filepath->s_name, &path, name) != 0)
        return;
    // The workspace object is made for this one request and freed right after it.
    auto *workspace = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("workspace"), 0, nullptr));
    if (!workspace)
        return;
    if (has(workspace, message))
        object_method(workspace, sym(message), as_arg(path), name);
    object_free(workspace);
}

void jwind_showinfinder(t_jwind *x) { ask_workspace(x, "revealinfinder"); }
void jwind_openexternaleditor(t_jwind *x) { ask_workspace(x, "open"); }

t_atom_long jwind_save(t_jwind *x) { return save_procedure(x); }
t_atom_long jwind_saveas(t_jwind *x) { return saveas_procedure(x); }

// ---- The old "window" keywords ------------------------------------------------------------------------

void queue(t_jwind *x, t_symbol *s)
{
    // Holds up to 20 keywords until "exec" applies them. Further ones are dropped without a
    // message, which keeps the fixed array from overflowing.
    if (x->npending < 20)
        x->pending[x->npending++] = s;
}

// Writes the window's state as script lines that jwind_window can read back: flags, limits, size,
// title, and last "exec". That order matters, since the flags, size and title lines are only
// stored on reading and "exec" is what applies them.
void jwind_savewindow(t_jwind *x, void *b, t_symbol *s)
{
    if (!b || !s)
        return;
    t_atom a[8];
    atom_setsym(a, sym("flags"));
    // Each row holds the attribute's name, the word for on and the word for off. With hasgrow set
    // the line gets "grow", otherwise "nogrow".
    const char *names[6][3] = {{"hasgrow", "grow", "nogrow"},     {"hasclose", "close", "noclose"},
                               {"haszoom", "zoom", "nozoom"},     {"floating", "float", "nofloat"},
                               {"hasmenu", "menu", "nomenu"},     {"hasminimize", "minimize", "nominimize"}};
    for (int i = 0; i < 6; ++i)
        atom_setsym(a + 1 + i, sym(object_attr_getlong(x, sym(names[i][0])) ? names[i][1] : names[i][2]));
    t_atom line[9];
    atom_setsym(line, sym("window"));
    std::copy(a, a + 7, line + 1);
    binbuf_insert(b, s, 8, line);
    const int *l = x->contentlimits;
    atom_setsym(line, sym("window"));
    // Limits given for the content are written back as they were given. Otherwise the window's own
    // limits are written, which count the frame as well. Without a window and without content
    // limits the line is left out.
    if (l[0] || l[1] || l[2] || l[3]) {
        atom_setsym(line + 1, sym("constraincontent"));
        for (int i = 0; i < 4; ++i)
            atom_setlong(line + 2 + i, l[i]);
        binbuf_insert(b, s, 6, line);
    } else if (x->window) {
        const juce::ComponentBoundsConstrainer &c = x->window->constrainer;
        atom_setsym(line + 1, sym("constrain"));
        atom_setlong(line + 2, c.getMinimumWidth());
        atom_setlong(line + 3, c.getMinimumHeight());
        atom_setlong(line + 4, c.getMaximumWidth());
        atom_setlong(line + 5, c.getMaximumHeight());
        binbuf_insert(b, s, 6, line);
    }
    t_rect r{};
    // The owner's view is asked first, and the window's own rectangle is the fallback. With
    // neither, the zeros set above are written.
    if (!x->owner || patcherview_get_rect(x->owner, &r) != 0)
        jwind_getrect(x, &r);
    atom_setsym(line + 1, sym("size"));
    atom_setlong(line + 2, static_cast<t_atom_long>(r.x));
    atom_setlong(line + 3, static_cast<t_atom_long>(r.y));
    // The line holds corners, not a size: an origin of 100, 80 with a size of 400 by 300 is
    // written as 100 80 500 380. pending_rect subtracts them again on reading.
    atom_setlong(line + 4, static_cast<t_atom_long>(r.x + r.width));
    atom_setlong(line + 5, static_cast<t_atom_long>(r.y + r.height));
    binbuf_insert(b, s, 6, line);
    atom_setsym(line + 1, object_attr_getlong(x, sym("hastitlebar")) ? sym("title") : sym("notitle"));
    binbuf_insert(b, s, 2, line);
    atom_setsym(line + 1, sym("exec"));
    binbuf_insert(b, s, 2, line);
}

void bad_arguments() { object_error(nullptr, "patcher: window: bad arguments"); }

// Turns "window <keyword> ..." into a call of the method "jw_<keyword>" with the remaining
// arguments, so a new keyword needs only a method bound under such a name. A keyword without a
// method is ignored without a message.
void jwind_window(t_jwind *x, t_symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM) {
        bad_arguments();
        return;
    }
    // The method's name, "jw_" and the keyword, is held to 256 bytes: a
    // longer keyword names nothing.
    const char *k = atom_getsym(argv)->s_name;
    // The prefix takes 3 bytes and the closing zero 1, so 252 is the longest keyword that fits in
    // 256 bytes uncut.
    if (std::strlen(k) > 252) {
        bad_arguments();
        return;
    }
    char name[256];
    std::snprintf(name, sizeof name, "jw_%s", k);
    if (zgetfn(&x->ob, sym(name)))
        object_method_typed(x, sym(name), argc - 1, argv + 1, nullptr);
}

void jw_flags(t_jwind *x, t_symbol *, long argc, t_atom *argv)
{
    // Stops at the first argument that is not a symbol; the words before it stay queued.
    for (long i = 0; i < argc && argv && atom_gettype(argv + i) == A_SYM; ++i)
        queue(x, atom_getsym(argv + i));
}

// One body for the keywords that only queue themselves. The text is a template argument, which has
// to be a named constant like those below, because a string literal is not allowed there.
template <const char *K>
void jw_keyword(t_jwind *x, t_symbol *, long, t_atom *)
{
    queue(x, sym(K));
}

constexpr char kTitle[] = "title";
constexpr char kNotitle[] = "notitle";
constexpr char kMenu[] = "menu";
constexpr char kNomenu[] = "nomenu";

void jw_zoom(t_jwind *x, t_symbol *, long argc, t_atom *argv)
{
    // Unlike the "zoom" flag, which concerns the title bar's button, this changes the window's
    // state: a nonzero number queues "maximize", and zero or no number queues "restore".
    queue(x, argc > 0 && argv && script_number(argv) != 0 ? sym("maximize") : sym("restore"));
}

// Keeps a rectangle for "exec", turning corners into a size: 100 80 500 380 becomes 100, 80, 400,
// 300. A later size or windowrect replaces an earlier one, as there is room for just one. With any
// number of arguments but four, the earlier one stays.
void pending_rect(t_jwind *x, long argc, t_atom *argv, char kind)
{
    if (argc != 4 || !argv)
        return;
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = script_number(argv + i);
    atom_setfloat(x->pendingrect, v[0]);
    atom_setfloat(x->pendingrect + 1, v[1]);
    atom_setlong(x->pendingrect + 2, static_cast<t_atom_long>(v[2] - v[0]));
    atom_setlong(x->pendingrect + 3, static_cast<t_atom_long>(v[3] - v[1]));
    x->pendingrectkind = kind;
}

void jw_size(t_jwind *x, t_symbol *, long argc, t_atom *argv) { pending_rect(x, argc, argv, 1); }
void jw_windowrect(t_jwind *x, t_symbol *, long argc, t_atom *argv) { pending_rect(x, argc, argv, 2); }

// Limits: missing ones take their default, NaN counts as missing, every
// value is held to 5..32768.
void size_limits(t_jwind *x, long argc, t_atom *argv, bool content)
{
    const int defaults[4] = {50, 50, 32768, 32768};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        // For example, the single argument 200 gives the limits 200, 50, 32768, 32768, and a value
        // of 2 is raised to 5.
        double d = i < argc && argv ? atom_getfloat(argv + i) : defaults[i];
        if (std::isnan(d))
            d = defaults[i];
        v[i] = static_cast<int>(std::clamp(d, 5.0, 32768.0));
    }
    // Cleared first, so a plain "constrain" also cancels content limits set earlier, and
    // jwind_savewindow then writes the right one of the two lines.
    std::fill(x->contentlimits, x->contentlimits + 4, 0);
    if (!x->window)
        return;
    if (content) {
        std::copy(v, v + 4, x->contentlimits);
        // The constrainer works on the whole window, so the frame is added to content limits. With
        // borders of 4 left and right, 30 above and 4 below, a content minimum of 50 by 50 becomes
        // 58 by 84. If the frame's size is not known, it counts as zero.
        juce::BorderSize<int> f;
        if (juce::ComponentPeer *peer = x->window->getPeer())
            if (auto size = peer->getFrameSizeIfPresent())
                f = *size;
        x->window->constrainer.setSizeLimits(v[0] + f.getLeftAndRight(), v[1] + f.getTopAndBottom(),
                                             v[2] + f.getLeftAndRight(), v[3] + f.getTopAndBottom());
    } else {
        x->window->constrainer.setSizeLimits(v[0], v[1], v[2], v[3]);
    }
}

void jw_constrain(t_jwind *x, t_symbol *, long argc, t_atom *argv) { size_limits(x, argc, argv, false); }
void jw_constraincontent(t_jwind *x, t_symbol *, long argc, t_atom *argv) { size_limits(x, argc, argv, true); }

// Goes through the attribute, so its setter runs and the window or the owner takes up the change.
void set_char(t_jwind *x, const char *name, long v) { object_attr_setlong(x, sym(name), v); }

// Applies what the earlier keywords stored: first the rectangle, then the queued words in the
// order they came, so of two opposite words the later one wins. Both stores are emptied
// afterwards, and a second "exec" does nothing new.
void jw_exec(t_jwind *x, t_symbol *, long, t_atom *)
{
    // Kind 2 comes from jw_windowrect and sets the owner's windowrect; kind 1 comes from jw_size
    // and sets its rect.
    if (x->owner && x->pendingrectkind == 2)
        object_attr_setvalueof(x->owner, sym("windowrect"), 4, x->pendingrect);
    else if (x->owner && x->pendingrectkind == 1)
        object_attr_setvalueof(x->owner, sym("rect"), 4, x->pendingrect);
    x->pendingrectkind = 0;
    if (x->window)
        x->window->setRecreateDisabled(true);
    for (long i = 0; i < x->npending; ++i) {
        const std::string k = x->pending[i]->s_name;
        // A leading "no" is cut off and turns the value to 0: "nogrow" is handled as "grow" with
        // 0. Words that match no branch are passed over.
        const bool no = k.rfind("no", 0) == 0;
        const std::string base = no ? k.substr(2) : k;
        if (base == "grow") {
            // The scroll bars follow the grow flag. Those two attributes are the owner's and reach
            // it through fromowner_set.
            for (const char *name : {"hasgrow", "hashorizscroll", "hasvertscroll"})
                set_char(x, name, no ? 0 : 1);
        } else if (base == "float") {
            set_char(x, "floating", no ? 0 : 1);
        } else if (base == "title") {
            set_char(x, "hastitlebar", no ? 0 : 1);
        } else if (base == "zoom") {
            set_char(x, "haszoom", no ? 0 : 1);
        } else if (base == "close") {
            set_char(x, "hasclose", no ? 0 : 1);
        } else if (base == "minimize") {
            set_char(x, "hasminimize", no ? 0 : 1);
        } else if (base == "hud") {
            set_char(x, "ishud", no ? 0 : 1);
        } else if (base == "menu") {
            set_char(x, "hasmenu", no ? 0 : 1);
        } else if ((k == "maximize" || k == "restore") && x->window) {
            x->window->setFullScreen(k == "maximize");
        }
    }
    if (x->window)
        x->window->setRecreateDisabled(false);
    x->npending = 0;
}

void jwind_fullscreen(t_jwind *x, t_object *, long v) { set_char(x, "fullscreen", v ? 1 : 0); }

// Answers the command target, whereas the attribute of nearly the same name, "assoc", reads the
// owner. The two differ once commandtarget has been set to another object.
t_object *jwind_getassoc(t_jwind *x) { return x->commandtarget; }
t_object *jwind_getowner(t_jwind *x) { return x->owner; }
t_object *jwind_getwind(t_jwind *x) { return &x->ob; }

void *jwind_getsyswind_method(t_jwind *x) { return jwind_getsyswind(&x->ob); }

// The peer exists only while the window is on the desktop, so null is a normal answer.
void *jwind_getcomponentpeer(t_jwind *x, void **out)
{
    juce::ComponentPeer *peer = x->window ? x->window->getPeer() : nullptr;
    if (out)
        *out = peer;
    return peer;
}

void jwind_getcomponent(t_jwind *x, void **out)
{
    // Cast to juce::Component before it becomes a void pointer, because the address of a base
    // class can differ from that of the derived object. Whoever receives it must cast back to
    // juce::Component, not to the window class.
    if (out)
        *out = static_cast<juce::Component *>(x->window);
}

void jwind_repaint(t_jwind *x)
{
    // Repaints are queued, so the actual repaint waits until the queue element runs
    // jwind_dorepaint.
    if (x->repaintqueue)
        qelem_set(x->repaintqueue);
}

void jwind_screentocanvas(t_jwind *x, long sx, long sy, double *cx, double *cy)
{
    // A null source component means screen coordinates to the toolkit. Without a window the answer
    // is 0, 0.
    const juce::Point<int> p = x->window ? x->window->getLocalPoint(nullptr, juce::Point<int>(static_cast<int>(sx),
                                                                                             static_cast<int>(sy)))
                                         : juce::Point<int>();
    if (cx)
        *cx = p.x;
    if (cy)
        *cy = p.y;
}

void jwind_canvastoscreen(t_jwind *x, long *sx, long *sy, double cx, double cy)
{
    const juce::Point<int> p =
        x->window ? x->window->localPointToGlobal(juce::Point<int>(pixel(cx), pixel(cy))) : juce::Point<int>();
    if (sx)
        *sx = p.x;
    if (sy)
        *sy = p.y;
}

void jwind_moveifoffdisplay(t_jwind *x)
{
    if (x->window)
        x->window->moveIfOffDisplay();
}

t_atom_long jwind_one(t_jwind *) { return 1; }

void jwind_topmost(t_jwind *x, t_object *, long on)
{
    if (x->window)
        x->window->setTopmost(on != 0);
}

void jwind_movetomainscreen(t_jwind *x)
{
    const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (!x->window || !d)
        return;
    const juce::Rectangle<int> r = x->window->getContentScreenBounds();
    // Puts the content 100 pixels in from the corner of the main display's usable area and keeps
    // its size. If that area starts at 0, 25, the content goes to 100, 125.
    x->window->setContentScreenBounds(r.withPosition(d->userArea.getTopLeft() + juce::Point<int>(100, 100)));
}

void jwind_bringtofront(t_jwind *x) { bring_to_front(x); }
void jwind_sendtoback(t_jwind *x) { send_to_back(x); }

void jwind_sendbehind(t_jwind *x, t_jwind *other)
{
    // other comes from the caller and may be stale, so alive is asked before its window is read.
    if (x->window && other && other != x && alive(other) && other->window)
        x->window->toBehind(other->window);
}

t_atom_long jwind_canclose(t_jwind *x) { return x->window && x->window->hasClose ? 0x80 : 0; }

void jwind_reference(t_jwind *x)
{
    // The command target gets the first chance to show a reference page; the application's browser
    // is the fallback when it has no such method.
    if (has(x->commandtarget, "reference"))
        object_method(x->commandtarget, sym("reference"));
    else if (t_object *app = application())
        if (has(app, "showunibrowser"))
            object_method(app, sym("showunibrowser"));
}

t_atom_long jwind_reference_enable(t_jwind *x)
{
    if (has(x->commandtarget, "reference_enable"))
        return reinterpret_cast<t_ptr_int>(object_method(x->commandtarget, sym("reference_enable"), sym("reference")));
    // Without a say from the target the command stays enabled, as jwind_reference then turns to
    // the application.
    return 1;
}

// ---- Attributes ---------------------------------------------------------------------------------------

t_kiv_err answer_long(long *ac, t_atom **av, t_atom_long v)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setlong(*av, v);
    return 0;
}

t_kiv_err answer_obj(long *ac, t_atom **av, t_object *o)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setobj(*av, o);
    return 0;
}

t_kiv_err answer_doubles(long *ac, t_atom **av, const double *v, long n)
{
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != 0)
        return -1;
    for (long i = 0; i < n; ++i)
        atom_setfloat(*av + i, v[i]);
    *ac = n;
    return 0;
}

// One getter for all attributes that really belong to the owner: the name is taken from the
// attribute being read and looked up on the owner. With the owner gone, reading fails with -1.
t_kiv_err fromowner_get(t_jwind *x, t_object *attr, long *ac, t_atom **av)
{
    t_symbol *name = attr ? attr_getname(attr) : nullptr;
    if (!x->owner || !name)
        return -1;
    return object_attr_getvalueof(x->owner, name, ac, av);
}

t_kiv_err fromowner_set(t_jwind *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *name = attr ? attr_getname(attr) : nullptr;
    if (!x->owner || !name)
        return -1;
    return object_attr_setvalueof(x->owner, name, ac, av);
}

int flags_of(t_jwind *x) { return x->window ? x->window->getDesktopWindowStyleFlags() : 0; }

// Shared check of the flag setters: any nonzero number becomes 1. Without a window it answers
// false and the setter fails, so nothing is remembered for later.
bool flag_value(t_jwind *x, long ac, t_atom *av, long *v)
{
    if (ac < 1 || !av || !x->window)
        return false;
    *v = atom_getlong(av) != 0 ? 1 : 0;
    return true;
}

// These values only choose the branch in flag_get and flag_set when the templates are
// instantiated.
enum Flag { kGrow, kTitleBar, kZoom, kMinimize, kClose, kFloating, kFullScreen, kZoomed, kMinimized, kHud };

template <Flag F>
t_kiv_err flag_get(t_jwind *x, t_object *, long *ac, t_atom **av)
{
    KivTopLevelWindow *w = x->window;
    const int flags = flags_of(x);
    t_atom_long v = 0;
    // Most answers are 0 or 1, but the title bar's is the masked style bit itself, so readers
    // should test for nonzero as jwind_savewindow does. fullscreen and zoomed read the same state,
    // though their setters make different calls.
    switch (F) {
    case kGrow: v = (flags & juce::ComponentPeer::windowIsResizable) ? 1 : 0; break;
    case kTitleBar: v = flags & juce::ComponentPeer::windowHasTitleBar; break;
    case kZoom: v = w && w->hasZoom; break;
    case kMinimize: v = w && w->hasMinimize; break;
    case kClose: v = w && w->hasClose; break;
    case kFloating: v = (flags & 0x800) ? 1 : 0; break;
    case kFullScreen:
    case kZoomed: v = w && w->isFullScreen(); break;
    case kMinimized: v = w && w->isMinimised(); break;
    case kHud: v = (flags & 0x2000) ? 1 : 0; break;
    }
    return answer_long(ac, av, v);
}

template <Flag F>
t_kiv_err flag_set(t_jwind *x, t_object *, long ac, t_atom *av)
{
    long v = 0;
    if (!flag_value(x, ac, av, &v))
        return -1;
    KivTopLevelWindow *w = x->window;
    switch (F) {
    case kGrow:
        // Only a real change reaches the window, so setting the same value again costs nothing.
        if (w->isResizable() != (v != 0)) {
            w->setRecreateDisabled(true);
            w->setResizable(v != 0, false);
            w->setRecreateDisabled(false);
        }
        break;
    case kTitleBar: {
        t_object *app = application();
        // Changing the border can disturb which window is in front. The active one is remembered
        // here and brought forward again afterwards, unless it is this window.
        t_object *before = app && object_attr_get(app, sym("activewindow"))
                               ? static_cast<t_object *>(object_attr_getobj(app, sym("activewindow")))
                               : nullptr;
        w->setPlainBorder(v == 0);
        if (before && before != &x->ob && has(before, "bringtofront"))
            object_method(before, sym("bringtofront"));
        break;
    }
    // The first argument picks the button: 0 for zoom, 1 for close, 2 for minimize.
    case kZoom: w->setTitleBarButton(0, v != 0); break;
    case kClose: w->setTitleBarButton(1, v != 0); break;
    case kMinimize: w->setTitleBarButton(2, v != 0); break;
    case kFloating: w->setFloating(v != 0); break;
    case kFullScreen:
        // (X11 displays share one desktop: the window keeps its form.)
        w->setReallyFullScreen(v != 0);
        break;
    case kZoomed: w->setFullScreen(v != 0); break;
    case kMinimized: w->setMinimised(v != 0); break;
    case kHud: w->setHud(v != 0); break;
    }
    return 0;
}

t_kiv_err size_get(t_jwind *x, t_object *, long *ac, t_atom **av)
{
    const juce::Rectangle<int> r = x->window ? x->window->getContentScreenBounds() : juce::Rectangle<int>();
    const double v[2] = {static_cast<double>(r.getWidth()), static_cast<double>(r.getHeight())};
    return answer_doubles(ac, av, v, 2);
}

// Changes the size and keeps the top left corner of the content where it is.
t_kiv_err size_set(t_jwind *x, t_object *, long ac, t_atom *av)
{
    if (ac < 2 || !av || !x->window)
        return -1;
    const juce::Rectangle<int> r = x->window->getContentScreenBounds();
    x->window->setContentScreenBounds(
        r.withSize(std::max(0, pixel(script_number(av))), std::max(0, pixel(script_number(av + 1)))));
    return 0;
}

t_kiv_err rect_get(t_jwind *x, t_object *, long *ac, t_atom **av)
{
    const juce::Rectangle<int> r = x->window ? x->window->getContentScreenBounds() : juce::Rectangle<int>();
    const double v[4] = {static_cast<double>(r.getX()), static_cast<double>(r.getY()),
                         static_cast<double>(r.getWidth()), static_cast<double>(r.getHeight())};
    return answer_doubles(ac, av, v, 4);
}

t_kiv_err rect_set(t_jwind *x, t_object *, long ac, t_atom *av)
{
    if (ac < 4 || !av || !x->window)
        return -1;
    x->window->setContentScreenBounds({pixel(script_number(av)), pixel(script_number(av + 1)),
                                       std::max(0, pixel(script_number(av + 2))),
                                       std::max(0, pixel(script_number(av + 3)))});
    return 0;
}

t_kiv_err commandtarget_get(t_jwind *x, t_object *, long *ac, t_atom **av)
{
    return answer_obj(ac, av, x->commandtarget);
}

t_kiv_err commandtarget_set(t_jwind *x, t_object *, long ac, t_atom *av)
{
    // Anything that is not an object counts as null and clears the target.
    auto *target = ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    if (target == x->commandtarget)
        return 0;
    // The owner's attachment from jwind_new must survive a change of target, or its "free" would
    // no longer reach jwind_notify. So the owner is neither detached here nor attached a second
    // time below.
    if (x->commandtarget && x->commandtarget != x->owner && !object_isnogood(x->commandtarget))
        object_detach_byptr(x, x->commandtarget);
    x->commandtarget = target;
    if (target && target != x->owner)
        object_attach_byptr(x, target);
    return 0;
}

template <int Step>
t_kiv_err neighbour_get(t_jwind *x, t_object *, long *ac, t_atom **av)
{
    t_jwind *w = neighbour(x, Step);
    // At either end of the list there is no neighbour, and the read fails instead of giving a null
    // object.
    return w ? answer_obj(ac, av, &w->ob) : -1;
}

t_kiv_err hasmenu_set(t_jwind *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // The wish is stored even without a window, unlike the flags handled by flag_set.
    x->userwantsmenu = atom_getlong(av) != 0 ? 1 : 0;
    if (x->window)
        x->window->updateUserWantsMenu();
    return 0;
}

t_kiv_err component_get(t_jwind *x, t_object *, long *ac, t_atom **av)
{
    return answer_obj(ac, av, reinterpret_cast<t_object *>(static_cast<juce::Component *>(x->window)));
}

// ---- The class's own methods -------------------------------------------------------------------------

// Calls fn for every window object, in the toolkit's order of windows (a
// list taken first: fn may close one).
void jwind_iterate_windows(long (*fn)(t_object *))
{
    if (!fn)
        return;
    // A nonzero result from fn ends the walk.
    for (t_jwind *x : window_list())
        if (alive(x) && fn(&x->ob))
            break;
}

t_object *jwind_frontview()
{
    if (t_object *w = jwind_getactive())
        return reinterpret_cast<t_jwind *>(w)->commandtarget;
    return nullptr;
}

t_atom_long jwind_closeall() { return closeall_procedure(); }

t_symbol *next_untitled() { return jwind_nextuntitled(); }

void add_flag_attr(t_kivclass *c, const char *name, method get, method set)
{
    class_addattr(c, attribute_new(name, sym("char"), 0, get, set));
}

}  // namespace

namespace {
// Declared ahead, because jwind_initclass hands it over as a hook and its definition comes further
// down.
t_object *window_showing_file(const char *name, short path);
}

void jwind_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    // A second call does nothing, so the class and the hooks are set up once. klass is stored only
    // after registration below; until then jwind_new has no class to allocate from.
    if (s_jwind.klass)
        return;
    using Build = classbuild<t_jwind>;
    auto b = Build::make<jwind_new, jwind_free>("jwind");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jwind, obex)));
    b.addmethod<jwind_close>("close");
    b.addmethod<jwind_minimize>("minimize");
    b.addmethod<jwind_restore>("restore");
    b.addmethod<jwind_zoomwindow>("zoomwindow");
    b.addmethod<jwind_refresh>("refresh");
    b.addmethod<jwind_selectwindow>("selectwindow");
    b.addmethod<jwind_sendwindowtoback>("sendwindowtoback");
    b.addmethod<jwind_previouswindow>("previouswindow");
    b.addmethod<jwind_nextwindow>("nextwindow");
    b.addmethod<jwind_scrollto, A_CANT>("scrollto");
    b.addmethod<jwind_notify, A_CANT>("notify");
    b.addmethod<jwind_vis, A_CANT>("vis");
    b.addmethod<jwind_invis, A_CANT>("invis");
    b.addmethod<jwind_updatecomponent, A_CANT>("updatecomponent");
    b.addmethod<jwind_getrect, A_CANT>("getrect");
    b.addmethod<jwind_setrect>("setrect");
    // Two message names share one counter, so "imbed" is undone by "release" just like "retain".
    b.addmethod<jwind_retain, A_CANT>("imbed");
    b.addmethod<jwind_retain, A_CANT>("retain");
    b.addmethod<jwind_release, A_CANT>("release");
    b.addmethod<jwind_externaleditor_enabled, A_CANT>("externaleditor_enabled");
    b.addmethod<jwind_showinfinder, A_CANT>("showinfinder");
    b.addmethod<jwind_openexternaleditor, A_CANT>("openexternaleditor");
    b.addmethod<jwind_save, A_CANT>("save");
    b.addmethod<jwind_saveas, A_CANT>("saveas");
    b.addmethod<jwind_savewindow, A_CANT>("savewindow");
    b.addmethod<jwind_window>("window");
    b.addmethod<jwind_fullscreen, A_CANT>("fullscreen");
    b.addmethod<jwind_getassoc, A_CANT>("getassoc");
    b.addmethod<jwind_getowner, A_CANT>("getowner");
    b.addmethod<jwind_getwind, A_CANT>("getwind");
    b.addmethod<jwind_getsyswind_method, A_CANT>("getsyswind");
    b.addmethod<jwind_getcomponentpeer, A_CANT>("getcomponentpeer");
    b.addmethod<jwind_getcomponent, A_CANT>("getcomponent");
    b.addmethod<jwind_repaint, A_CANT>("repaint");
    b.addmethod<jwind_screentocanvas, A_CANT>("screentocanvas");
    b.addmethod<jwind_canvastoscreen, A_CANT>("canvastoscreen");
    b.addmethod<jwind_moveifoffdisplay, A_CANT>("moveifoffdisplay");
    b.addmethod<jwind_one, A_CANT>("focusonvis");
    b.addmethod<jwind_one, A_CANT>("paintsbackground");
    b.addmethod<jwind_topmost, A_CANT>("topmost");
    b.addmethod<jwind_movetomainscreen, A_CANT>("movetomainscreen");
    b.addmethod<jwind_bringtofront, A_CANT>("bringtofront");
    b.addmethod<jwind_sendtoback, A_CANT>("sendtoback");
    b.addmethod<jwind_sendbehind, A_CANT>("sendbehind");
    b.addmethod<jwind_canclose, A_CANT>("canclose");
    b.addmethod<jwind_reference, A_CANT>("reference");
    b.addmethod<jwind_reference_enable, A_CANT>("reference_enable");
    b.addmethod<jw_flags>("jw_flags");
    b.addmethod<jw_keyword<kTitle>>("jw_title");
    b.addmethod<jw_keyword<kNotitle>>("jw_notitle");
    b.addmethod<jw_keyword<kMenu>>("jw_menu");
    b.addmethod<jw_keyword<kNomenu>>("jw_nomenu");
    b.addmethod<jw_zoom>("jw_zoom");
    b.addmethod<jw_size>("jw_size");
    b.addmethod<jw_windowrect>("jw_windowrect");
    b.addmethod<jw_constrain>("jw_constrain");
    b.addmethod<jw_constraincontent>("jw_constraincontent");
    b.addmethod<jw_exec>("jw_exec");
    class_addmethod(c, classbuild_exact(jwind_iterate_windows), "iterate", A_CANT, 0);
    class_addmethod(c, classbuild_exact(jwind_frontview), "frontview", A_CANT, 0);
    class_addmethod(c, classbuild_exact(jwind_closeall), "closeall", A_CANT, 0);

    const long RO = 0x202;
    // RO marks the attributes that are meant for reading and have no setter here.
    class_addattr(c, attribute_new("component", sym("object"), RO, Build::getter<component_get>(), nullptr));
    class_addattr(c, attr_offset_new("refcount", sym("long"), 0, nullptr, nullptr, offsetof(t_jwind, retaincount)));
    class_addattr(c, attr_offset_new("active", sym("char"), 0, nullptr, nullptr, offsetof(t_jwind, active)));
    // The same getter and setter serve all of these, since they find the owner's attribute by
    // name.
    for (const char *name : {"hashorizscroll", "hasvertscroll", "visible", "dirty", "listwindow"})
        class_addattr(c, attribute_new(name, sym("char"), 0, Build::getter<fromowner_get>(),
                                       Build::setter<fromowner_set>()));
    class_addattr(c,
                  attribute_new("title", sym("symbol"), 0, Build::getter<fromowner_get>(), Build::setter<fromowner_set>()));
    class_addattr(c, attribute_new("filepath", sym("symbol"), RO, Build::getter<fromowner_get>(), nullptr));
    // What the quit's clean-up reads of a window: its view's patcher.
    class_addattr(c, attribute_new("patcher", sym("object"), RO, Build::getter<fromowner_get>(), nullptr));
    add_flag_attr(c, "hasgrow", Build::getter<flag_get<kGrow>>(), Build::setter<flag_set<kGrow>>());
    add_flag_attr(c, "hastitlebar", Build::getter<flag_get<kTitleBar>>(), Build::setter<flag_set<kTitleBar>>());
    add_flag_attr(c, "haszoom", Build::getter<flag_get<kZoom>>(), Build::setter<flag_set<kZoom>>());
    add_flag_attr(c, "hasminimize", Build::getter<flag_get<kMinimize>>(), Build::setter<flag_set<kMinimize>>());
    add_flag_attr(c, "hasclose", Build::getter<flag_get<kClose>>(), Build::setter<flag_set<kClose>>());
    add_flag_attr(c, "floating", Build::getter<flag_get<kFloating>>(), Build::setter<flag_set<kFloating>>());
    add_flag_attr(c, "fullscreen", Build::getter<flag_get<kFullScreen>>(), Build::setter<flag_set<kFullScreen>>());
    add_flag_attr(c, "zoomed", Build::getter<flag_get<kZoomed>>(), Build::setter<flag_set<kZoomed>>());
    add_flag_attr(c, "minimized", Build::getter<flag_get<kMinimized>>(), Build::setter<flag_set<kMinimized>>());
    add_flag_attr(c, "ishud", Build::getter<flag_get<kHud>>(), Build::setter<flag_set<kHud>>());
    class_addattr(c, attribute_new("size", sym("float64"), 0, Build::getter<size_get>(), Build::setter<size_set>()));
    class_addattr(c, attribute_new("rect", sym("float64"), 0, Build::getter<rect_get>(), Build::setter<rect_set>()));
    class_addattr(c, attr_offset_new("assoc", sym("object"), RO, nullptr, nullptr, offsetof(t_jwind, owner)));
    class_addattr(c, attribute_new("commandtarget", sym("object"), 0, Build::getter<commandtarget_get>(),
                                   Build::setter<commandtarget_set>()));
    class_addattr(c, attribute_new("next", sym("object"), RO, Build::getter<neighbour_get<1>>(), nullptr));
    class_addattr(c, attribute_new("prev", sym("object"), RO, Build::getter<neighbour_get<-1>>(), nullptr));
    // hasmenu and userwantsmenu share one field. Only a change through hasmenu tells the window at
    // once; one through userwantsmenu just stores the value.
    class_addattr(c, attr_offset_new("hasmenu", sym("char"), 0, nullptr, Build::setter<hasmenu_set>(),
                                     offsetof(t_jwind, userwantsmenu)));
    class_addattr(c, attr_offset_new("userwantsmenu", sym("char"), 0, nullptr, nullptr,
                                     offsetof(t_jwind, userwantsmenu)));
    for (const char *name : {"nogrow", "grow", "nofloat", "float", "notitle", "title", "nozoom", "zoom", "noclose",
                             "close", "minimize", "nominimize", "menu", "nomenu", "maximize", "restore", "hud",
                             "nohud", "processactive", "activetabviewchanged"})
        gensym(name);
    b.registerclass("nobox");
    s_jwind.klass = c;
    // New documents take their names from the one counter from now on.
    jpatcher_set_untitled_hook(next_untitled);
    jpatcher_set_untitledinuse_hooks(jwind_getuntitledprefix, jwind_setuntitlednum_inuse);
    // Opening a file a window shows brings that window's patcher.
    fileload_set_windowfinder_hook(window_showing_file);
}

// Counts window objects, including any without a window on screen, so it can differ from
// jwind_getcount, which counts the toolkit's top-level windows.
long jwind_windowcount() { return static_cast<long>(s_jwind.live.size()); }

// Walks the list from its last entry to its first and gives fn the owner, then arg, then the
// window object. Windows without an owner are skipped, and the first nonzero result stops the walk
// and is returned.
long jwind_iterate(long (*fn)(t_object *, void *, t_object *), void *arg)
{
    if (!fn)
        return 0;
    const std::vector<t_jwind *> list = window_list();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (alive(*it) && (*it)->owner)
            if (long r = fn((*it)->owner, arg, &(*it)->ob))
                return r;
    return 0;
}

bool jwind_isactivenonfloatingwindow(void *toplevelwindow)
{
    // The pointer must have started out as a juce::Component, as the answer of jwind_getcomponent
    // does, or the cast is not valid. Other kinds of component give false.
    auto *w = dynamic_cast<KivTopLevelWindow *>(static_cast<juce::Component *>(toplevelwindow));
    t_object *app = application();
    return w && app && object_attr_get(app, sym("activenonfloatingwindow")) &&
           object_attr_getobj(app, sym("activenonfloatingwindow")) == &w->windowObject->ob;
}

bool jwind_isfloating(void *toplevelwindow)
{
    auto *w = dynamic_cast<KivTopLevelWindow *>(static_cast<juce::Component *>(toplevelwindow));
    return w && w->floating;
}

// Clears the application's active window, but only if it is this one, so a window activated in the
// meantime keeps its place.
void jwind_checkactive(t_object *window)
{
    t_object *app = application();
    if (app && object_attr_get(app, sym("activewindow")) && object_attr_getobj(app, sym("activewindow")) == window)
        object_attr_setobj(app, sym("activewindow"), nullptr);
}

void jwind_setuntitlednum_inuse(int n)
{
    // Moves the counter past a number already taken and never back. With the next number at 3, a 5
    // in use makes it 6, while a 2 leaves it at 3. The INT_MAX test keeps n + 1 from overflowing.
    if (n >= s_jwind.nextuntitled && n < INT_MAX)
        s_jwind.nextuntitled = n + 1;
}

const char *jwind_getuntitledprefix() { return "Untitled"; }

// The platform's own window handle, or null while the window has no peer.
void *jwind_getsyswind(t_object *window)
{
    auto *x = reinterpret_cast<t_jwind *>(window);
    juce::ComponentPeer *peer = x && x->window ? x->window->getPeer() : nullptr;
    return peer ? peer->getNativeHandle() : nullptr;
}

extern "C" void jwind_notifyprocessactive(long active)
{
    for (t_jwind *x : window_list())
        if (alive(x) && has(x->owner, "processactive"))
            object_method(x->owner, sym("processactive"), as_arg(active));
}

void jwind_refreshscrollbarmode_all()
{
    for (t_jwind *x : window_list())
        if (alive(x) && has(x->owner, "refreshscrollbarmode"))
            object_method(x->owner, sym("refreshscrollbarmode"));
}

long jwind_closewindow(t_object *window)
{
    auto *x = reinterpret_cast<t_jwind *>(window);
    // A null or already freed window answers -1, the same as a refused close.
    return x && alive(x) ? close_procedure(x) : -1;
}

long jwind_closeall_windows() { return closeall_procedure(); }

// While on, closes skip the modal check and the question, clear the dirty flag instead of saving,
// and only hide windows that are not retained.
void jwind_closewithoutasking(long on) { s_jwind.unasked = on != 0; }

int jwind_cascadecount(int slot) { return slot >= 0 && slot < 6 ? KivTopLevelWindow::cascadeCount(slot) : 0; }

// Counts every top-level window the toolkit knows, so jwind_getat can answer null for some of the
// indexes below this count.
extern "C" long jwind_getcount(void) noexcept { return juce::TopLevelWindow::getNumTopLevelWindows(); }

extern "C" t_object *jwind_getat(long index) noexcept
{
    if (index < 0 || index >= juce::TopLevelWindow::getNumTopLevelWindows())
        return nullptr;
    KivTopLevelWindow *w = window_at(static_cast<int>(index));
    return w ? &w->windowObject->ob : nullptr;
}

// Returns the first window in the list that the toolkit calls active, or null when none of this
// program's own windows is.
extern "C" t_object *jwind_getactive(void) noexcept
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (KivTopLevelWindow *w = window_at(i))
            if (w->isActiveWindow())
                return &w->windowObject->ob;
    return nullptr;
}

extern "C" long jwind_canfullscreen(void) noexcept
{
    for (t_jwind *x : window_list())
        if (x->window && x->window->isFullScreen())
            return 0;
    return 1;
}

extern "C" t_symbol *jwind_nextuntitled(void) noexcept
{
    // The number is taken first and the counter moved afterwards, so the first name is
    // "Untitled1". At INT_MAX the counter stays where it is and the name repeats, rather than
    // overflowing.
    const int n = s_jwind.nextuntitled;
    if (s_jwind.nextuntitled < INT_MAX)
        ++s_jwind.nextuntitled;
    return gensym(("Untitled" + std::to_string(n)).c_str());
}

namespace {

// Windows only for a program with a display: a headless run makes none
// and says the same as before.
bool s_registered = false;

// The top-level patcher a window shows for the file, when one does:
// opening the file again brings that window forward instead.
t_object *window_showing_file(const char *name, short path)
{
    // File names are compared as symbols, by pointer, so the match is exact, including upper and
    // lower case.
    t_symbol *wanted = gensym(name);
    for (t_jwind *x : s_jwind.live) {
        t_object *p = nullptr;
        // Only windows on screen whose "#P" entry is a patcher without a parent qualify; a
        // subpatcher's window does not stand for the file.
        if (!x->window || object_obex_lookup(x, sym("#P"), &p) != 0 || !p || jpatcher_get_parentpatcher(p))
            continue;
        // The name alone is not enough, as files in different folders may share it; the patcher's
        // vol must equal the folder too.
        if (jpatcher_get_filename(p) == wanted && object_attr_getlong(p, sym("vol")) == path)
            return p;
    }
    return nullptr;
}

void jwind_register()
{
    // Without a display the class is never made here, and the hooks for untitled names and open
    // files stay uninstalled as well.
    if (!kivapp_hasdisplay())
        return;
    jwind_initclass();
    s_registered = true;
}

// The quit hides the temporary windows (popups, captions) early. A run
// without windows has none, and must not make the toolkit's desktop (nor
// its display guard) this late, after the toolkit's own clean-up.
void jwind_close_temporaries()
{
    if (s_registered)
        KivApplication::hideAllTemporaryWindows();
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 20, jwind_register);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_UI_TEMPORARY_WINDOWS, jwind_close_temporaries);
