// The application object's menu commands: new documents and opening files,
// the scheduler and the message tracer, the window commands, inspector and
// editor windows, help and tours, and the graphics-engine choices. The
// documentation and web-page commands are in kivobject_docs.cpp.
//
// Most of these commands open a window of a part that comes later; they
// call that part through its named function, or make its class by name,
// and nothing opens while it is missing.
#include "app/kivobject_menu.h"

#include <cstring>
#include <utility>
#include <vector>

#include "app/appfunctions.h"
#include "app/appshell.h"
#include "app/commandline.h"
#include "shell/menus/enumlists.h"
#include "shell/shell.h"
#include "shell/dialogs/filedialogs.h"
#include "graphics/colour/defaults.h"
#include "shell/menus/interfacewindows.h"
#include "shell/menus/jmenu_internal.h"
#include "app/kivobject.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/sched_seams.h"
#include "kernel/services/appflags.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/paralleltask.h"
#include "kiv/jpatchereditor.h"
#include "kiv/eventcontext.h"
#include "kiv/jmenu.h"
#include "kiv/jwindow.h"
#include "kiv/msgstack.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "plugins/classhooks.h"
#include "ui/console/kivwindowcontroller.h"

// Turns menu choices into actions on documents, windows, the tracer and the preferences. A command
// from an enumerated menu takes the item's id out of its atoms with item_id and looks it up in a
// file table or hands it to the recent-files or window code; a by-name twin does the same with a
// symbol. The commands share the lazily made objects in s_menu, the list of new patchers in
// s_newdocuments and the snap flag. A hook registered during static initialisation adds the
// messages once the class is completed, and kivmenu_freedocuments empties the list at the end.
extern char g_kiv_snaptogrid;  // kivobj_interface.cpp
extern char g_kiv_startuptour;  // preftable.cpp: the "startuptour" preference

namespace {

// Main thread only.
struct MenuState {
    // Single instances made on first use and kept for the run.
    t_object *filepreferences = nullptr;
    // Holds only the fallback object that debugsettings() makes, not one bound to "kivdebug", so
    // the reset for tests can free it without touching an object that belongs elsewhere.
    t_object *debugsettings = nullptr;
};

MenuState s_menu;

t_symbol *nobox() { return gensym("nobox"); }

// Commands that open documents run outside the event that chose them, so
// the new document is not taken for part of that event's work.
template <typename F>
void without_context(F work)
{
    // eventcontext_set hands back the context it replaces. With event E current, the work sees
    // null and E is current again afterwards; a nested use simply puts null back. The work runs
    // before this returns, so a lambda may capture locals.
    t_eventcontext *saved = eventcontext_set(nullptr);
    work();
    eventcontext_set(saved);
}

// An enumerated item arrives as its text, its id and its data.
bool item_id(long ac, t_atom *av, long *id)
{
    // The id is the second atom, so a single atom is not an item: (text, 12, data) gives 12. On
    // false *id is left as it was, and the callers act only on true.
    if (ac < 2 || !av)
        return false;
    *id = static_cast<long>(atom_getlong(av + 1));
    return true;
}

// ---- Documents and files --------------------------------------------------------------

void kivmenu_nothing(t_kivapp *, t_symbol *, long, t_atom *) {}

// The new documents, each with a watch that tells whether it was closed
// (freed) meanwhile.
std::vector<std::pair<t_object *, t_objectdeletionwatcher *>> s_newdocuments;

// The watcher is made at once, while the patcher is surely there, because kivmenu_freedocuments
// relies on it to tell a closed patcher from a live one. An entry stays in the list after its
// patcher is closed; only that function takes entries out.
void kivmenu_newjpatcher(t_kivapp *, t_symbol *, long, t_atom *)
{
    without_context([] {
        if (t_object *patcher = jpatcher_newdefault())
            s_newdocuments.emplace_back(patcher, objectdeletionwatcher_new(patcher));
    });
}

void kivmenu_newproj(t_kivapp *, t_symbol *, long, t_atom *) { project_newfrommenu(); }

void kivmenu_newtable(t_kivapp *, t_symbol *, long, t_atom *) { bug("kiv_newtable: no longer supported"); }

// The editor is not added to s_newdocuments, so kivmenu_freedocuments leaves it alone. Without an
// untitled name it keeps whatever title it was made with.
void kivmenu_newtext(t_kivapp *, t_symbol *, long, t_atom *)
{
    t_object *editor = jed_new();
    t_symbol *title = jwind_nextuntitled();
    if (editor && title)
        object_attr_setsym(editor, gensym("title"), title);
}

// The clipboard object lives for one message only: it is made, told "newfrom" and freed. When its
// class is not registered the maker returns null and the command does nothing.
void kivmenu_newfromclipboard(t_kivapp *, t_symbol *, long, t_atom *)
{
    if (t_object *clipboard = kivmenu_newbyname("clipboard", 0, nullptr)) {
        object_method(clipboard, gensym("newfrom"));
        object_free(clipboard);
    }
}

void kivmenu_open(t_kivapp *, t_symbol *, long, t_atom *)
{
    without_context([] { menuload(); });
}

void kivmenu_openastext(t_kivapp *, t_symbol *, long, t_atom *)
{
    without_context([] { jed_open(); });
}

// A template item is resolved to its file; what a patcher made from it
// looks like belongs to the templates.
void kivmenu_template(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    long id = 0;
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    if (item_id(ac, av, &id))
        jmenu_enumerate_getfile(enumlists_table("templates"), id, nullptr, name, &path, nullptr);
}

void kivmenu_templatebyname(t_kivapp *, t_symbol *name)
{
    char file[KIV_PATH_CHARS] = "";
    short path = 0;
    if (!kivmenu_empty(name))
        jmenu_enumerate_getfilebyname(enumlists_table("templates"), name, nullptr, file, &path, nullptr);
}

void kivmenu_openrecent(t_kivapp *, t_symbol *s, long ac, t_atom *av)
{
    long id = 0;
    if (!item_id(ac, av, &id))
        return;
    // One method serves both messages, and the selector decides which recent list the id belongs
    // to. A symbol exists once per text, so comparing pointers is enough.
    bool project = s == gensym("openrecentproject");
    without_context([=] { project ? recent_project_fromcmd(id) : recent_fromcmd(id); });
}

void kivmenu_recentbyname(t_kivapp *, t_symbol *name)
{
    if (!kivmenu_empty(name))
        without_context([=] { recent_fromname(name); });
}

void kivmenu_recentprojectbyname(t_kivapp *, t_symbol *name)
{
    if (!kivmenu_empty(name))
        without_context([=] { recent_project_fromname(name); });
}

// The file behind an item id (or a name) of one of the file tables, handed
// to the opener; an id or name the table does not hold does nothing.
bool open_from_table(const char *table, long id, t_symbol *byname, void (*opener)(const char *, short))
{
    // A non-null byname decides the kind of lookup and the id is then ignored, which is why the
    // by-name callers pass 0. The name buffer lives in this frame only, so an opener must not keep
    // the pointer it gets.
    t_jmenu_filetable *t = enumlists_table(table);
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    long found = byname ? jmenu_enumerate_getfilebyname(t, byname, nullptr, name, &path, nullptr)
                        : jmenu_enumerate_getfile(t, id, nullptr, name, &path, nullptr);
    // Zero from either lookup means found. Anything else has to stop here, or the opener would be
    // called without a file.
    if (found != 0)
        return false;
    opener(name, path);
    // True means the item was found and handed over, not that it opened: the opener returns
    // nothing.
    return true;
}

t_kiv_err kivmenu_extra(t_kivapp *, t_symbol *s, long ac, t_atom *av, t_atom *)
{
    long id = 0;
    // An id is looked up in one table only, so the selector has to pick the table the item came
    // from.
    if (item_id(ac, av, &id))
        open_from_table(s == gensym("extrapackage") ? "extras_packages" : "extras", id, nullptr, extras_openfile);
    return KIV_ERR_NONE;
}

void kivmenu_extrabyname(t_kivapp *, t_symbol *name)
{
    // The packages are tried only after a miss in "extras", so a name held by both tables opens
    // the one from "extras".
    if (!kivmenu_empty(name) && !open_from_table("extras", 0, name, extras_openfile))
        open_from_table("extras_packages", 0, name, extras_openfile);
}

t_kiv_err kivmenu_example(t_kivapp *, t_symbol *, long ac, t_atom *av, t_atom *)
{
    long id = 0;
    if (item_id(ac, av, &id))
        open_from_table("examples", id, nullptr, examples_openfile);
    return KIV_ERR_NONE;
}

void kivmenu_examplebyname(t_kivapp *, t_symbol *name)
{
    if (!kivmenu_empty(name))
        open_from_table("examples", 0, name, examples_openfile);
}

// A preference editor is a patcher: the window already showing it is
// reused.
void kivmenu_editor(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    long id = 0;
    if (!item_id(ac, av, &id))
        return;
    post("prefeditors_fromcmd cmd %lx", id);
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    t_fourcc type = 0;
    if (jmenu_enumerate_getfile(enumlists_table("editors"), id, &type, name, &path, nullptr) != 0)
        return;
    // The lookup above fills in name, path and type together, and the loader takes them as a set.
    // The loaded object need not have a "vis" method, so the message is sent only when the method
    // is found.
    if (t_object *editor = dropload_getloader().fileload_unique(name, path, type, 1))
        if (zgetfn(editor, gensym("vis")))
            object_method(editor, gensym("vis"));
}

void kivmenu_midisetup(t_kivapp *, t_symbol *, long, t_atom *) { sysmidi_setup(); }

// ---- Scheduler and snapping ---------------------------------------------------------------

void kivmenu_stopscheduler(t_kivapp *, t_symbol *, long, t_atom *) { sched_stop(); }

void kivmenu_resume(t_kivapp *, t_symbol *, long, t_atom *) { sched_restart(); }

// Called for the patchers by patcher_eachdo. A patcher without the method is passed over and gives
// the same result, 0, as one that was told.
long snaptogrid_notify(t_object *patcher, void *)
{
    if (zgetfn(patcher, gensym("snaptogrid_notify")))
        object_method(patcher, gensym("snaptogrid_notify"));
    return 0;
}

void kivmenu_snaptogrid(t_kivapp *, t_atom_long value)
{
    // Reduced to 0 or 1 before the comparison: 5 while the flag is already 1 counts as no change,
    // and neither the menu nor the patchers are told.
    char flag = value != 0 ? 1 : 0;
    if (flag == g_kiv_snaptogrid)
        return;
    // Stored before the others are told, so a patcher that reads the flag while handling the
    // notification finds the new value.
    g_kiv_snaptogrid = flag;
    jmenu_command_setstate(gensym("snaptogrid"), flag);
    patcher_eachdo(classbuild_callback<snaptogrid_notify, long, t_object *, void *>(), nullptr);
}

// ---- Tracing --------------------------------------------------------------------------------

void kivmenu_traceenable(t_kivapp *, t_symbol *, long, t_atom *) { trace_enable(!g_kiv_trace); }
// Passes 0 whatever the present state, so repeating it changes nothing, while "traceenable" asks
// for the opposite of g_kiv_trace and so works as a toggle.
void kivmenu_tracedisable(t_kivapp *, t_symbol *, long, t_atom *) { trace_enable(0); }
void kivmenu_tracestep(t_kivapp *, t_symbol *, long, t_atom *) { msg_debug_step(); }
void kivmenu_tracecontinue(t_kivapp *, t_symbol *, long, t_atom *) { msg_debug_continue(); }
void kivmenu_traceabort(t_kivapp *, t_symbol *, long, t_atom *) { msg_debug_abort(); }
void kivmenu_tracepause(t_kivapp *, t_symbol *, long, t_atom *) { msg_debug_pause(); }

// The deferred half of "traceautostep": the wanted state comes as the first atom, and no atom
// counts as off.
void traceautostep_check(t_object *, t_symbol *, long ac, t_atom *av)
{
    jmenu_command_setstate(gensym("traceautostep"), ac > 0 ? static_cast<long>(atom_getlong(av)) : 0);
}

// The tracer gets the new setting at once, while the menu item's state follows later from the
// low-priority queue. The value travels as an atom because that is the form in which the deferred
// function receives its arguments.
void kivmenu_traceautostep(t_kivapp *x, t_atom_long on)
{
    msg_debug_setautostep(static_cast<long>(on));
    t_atom a;
    atom_setlong(&a, on);
    defer_sys_low_typed<traceautostep_check>(&x->ob, nullptr, 1, &a);
}

// ---- Windows --------------------------------------------------------------------------------

void kivmenu_kivwindow(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    kivwindowcontroller_showstandalone();
    kivmenu_windowmenureport(ac, av);
}

void kivmenu_closeall(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    // The window class is reached by name, and a missing class or method only skips the closing;
    // the report to the menu bar still goes out. class_method gives an untyped pointer, so
    // dispatch_call is told the return type, and "closeall" is called with no object, as it
    // concerns the class as a whole.
    t_kivclass *jwind = class_findbyname(nobox(), gensym("jwind"));
    if (method closeall = jwind ? class_method(jwind, gensym("closeall")) : nullptr)
        dispatch_call<t_atom_long>(closeall);
    kivmenu_windowmenureport(ac, av);
}

void kivmenu_minimizeall(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    kivapp_minimizeall();
    kivmenu_windowmenureport(ac, av);
}

void kivmenu_bringalltofront(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    kivapp_bringalltofront();
    kivmenu_windowmenureport(ac, av);
}

void kivmenu_hidesubs(t_kivapp *, t_symbol *, long ac, t_atom *av) { kivmenu_windowmenureport(ac, av); }

// Serves "window", "subwindow" and "subwindow2" alike: the selector is not looked at, because the
// id alone identifies the window.
t_kiv_err kivmenu_window(t_kivapp *, t_symbol *, long ac, t_atom *av, t_atom *)
{
    long id = 0;
    if (item_id(ac, av, &id))
        interface_selectwindow_fromcmd(id);
    return KIV_ERR_NONE;
}

void kivmenu_magnifier(t_kivapp *, t_symbol *, long, t_atom *) { magnifier_toggle(); }

// ---- Inspector and editor windows ---------------------------------------------------------

void inspect(t_object *subject)
{
    // Null is allowed, so a caller can pass on the result of a maker that may fail, such as
    // debugsettings() or the colour editor.
    if (!subject)
        return;
    t_atom a;
    atom_setobj(&a, subject);
    kivmenu_newbyname("singleinspector", 1, &a);
}

// The application object is inspected itself, because the preferences are its attributes;
// preferences_setsym and preferences_getsym rest on the same fact.
void kivmenu_preferences(t_kivapp *x, t_symbol *, long, t_atom *) { inspect(&x->ob); }

void kivmenu_defaults(t_kivapp *, t_symbol *, long, t_atom *) { inspect(defaults_getinstance()); }

// Instance layout of the fallback "kivdebug" class. The object header must stay first, since the
// instance is handled through a t_object pointer, and enabledebug must stay a char to match the
// type given to its attribute.
struct t_kivdebug {
    t_object ob;
    char enabledebug;
};

// The debug settings belong to patcher editing; when it has not bound its
// object, a plain one with the one setting stands in.
t_object *debugsettings()
{
    // Asked on each call, before the kept object, so an object bound later takes over from the
    // fallback.
    if (t_object *bound = kivobj_thing(gensym("kivdebug")))
        return bound;
    if (s_menu.debugsettings)
        return s_menu.debugsettings;
    // The class may already be registered, for instance by an earlier call whose object
    // kivmenu_reset_for_tests has freed. It is then used again and not registered a second time.
    t_kivclass *c = class_findbyname(nobox(), gensym("kivdebug"));
    if (!c) {
        auto b = classbuild<t_kivdebug>::make<nullptr, nullptr>("kivdebug");
        if (!b.klass())
            return nullptr;
        // With null for both getter and setter, the attribute reads and writes the field directly
        // at this offset.
        class_addattr(b.klass(), attr_offset_new("enabledebug", gensym("char"), 0, nullptr, nullptr,
                                                 offsetof(t_kivdebug, enabledebug)));
        // The registry must be the one nobox() names, or the lookup above would not find the class
        // on a later call.
        if (b.registerclass("nobox") != 0)
            return nullptr;
        c = b.klass();
    }
    // If the allocation fails, null is stored: inspect() ignores it and the next call tries again.
    s_menu.debugsettings = static_cast<t_object *>(object_alloc(c));
    return s_menu.debugsettings;
}

void kivmenu_debugpanel(t_kivapp *, t_symbol *, long, t_atom *) { inspect(debugsettings()); }

void kivmenu_editcolors(t_kivapp *, t_symbol *, long, t_atom *)
{
    // An editor that is already bound is reused. Otherwise the class has to be initialised first,
    // because kivmenu_newbyname makes objects of registered classes only.
    t_object *editor = kivobj_thing(gensym("__coloreditor__"));
    if (!editor) {
        coloreditor_initclass();
        editor = kivmenu_newbyname("coloreditor", 0, nullptr);
    }
    inspect(editor);
}

void kivmenu_filepreferences(t_kivapp *, t_symbol *, long, t_atom *)
{
    // The window object is made once and then only shown again. Its class must be initialised
    // before kivmenu_newbyname looks it up, and a failed attempt leaves the pointer null, so the
    // next command tries again.
    if (!s_menu.filepreferences) {
        filepreferences_initclass();
        t_atom av[3];
        // The translated title goes in as the third atom; the two null objects before it keep it
        // in that place.
        atom_setobj(av, nullptr);
        atom_setobj(av + 1, nullptr);
        atom_setsym(av + 2, gensym_tr("File Preferences"));
        s_menu.filepreferences = kivmenu_newbyname("filepreferences", 3, av);
    }
    if (s_menu.filepreferences)
        filepreferences_doshow(s_menu.filepreferences);
}

// ---- Help, tours and relaunch ---------------------------------------------------------------

void openhelp_deferred(t_object *, t_symbol *, long ac, t_atom *av)
{
    // The atoms are the name and the file, in the order kivmenu_openhelp packs them; an absent one
    // counts as the empty symbol.
    t_symbol *name = ac > 0 ? atom_getsym(av) : gensym("");
    t_symbol *file = ac > 1 ? atom_getsym(av + 1) : gensym("");
    // Without a file the class name alone leads to the help. With name "abc" and file "xyz",
    // openhelp tries "xyz", and a non-zero result is reported under "abc", the name the user asked
    // for.
    if (kivmenu_empty(file))
        classname_openhelp(name->s_name);
    else if (openhelp(file->s_name) != 0)
        error("no help file found for %s", name->s_name);
}

void kivmenu_openhelp(t_kivapp *x, t_symbol *name, t_symbol *file)
{
    t_atom av[2];
    // openhelp_deferred reads name->s_name without a test for null, so a null symbol has to become
    // the empty one before it goes into the atom.
    atom_setsym(av, name ? name : gensym(""));
    atom_setsym(av + 1, file ? file : gensym(""));
    defer_low_typed<openhelp_deferred>(&x->ob, nullptr, 2, av);
}

void kivmenu_showtour(t_kivapp *, t_symbol *tour)
{
    if (!kivmenu_empty(tour))
        kiv_showtour(tour);
}

// The program is never started by a partner host here, so the preference
// alone decides.
void kivmenu_startuptour(t_kivapp *, t_symbol *s, long, t_atom *)
{
    // "forcestartuptour" shows the tour whatever the preference says; "startuptour" shows it only
    // while the preference is on.
    if (s == gensym("forcestartuptour") || g_kiv_startuptour)
        kiv_showtour(gensym("kiv_startuptour.kivtour"));
}

t_atom_long kivmenu_relaunchkiv(t_kivapp *) { return kivapp_relaunch(); }

// ---- Graphics engines -------------------------------------------------------------------------

void kivmenu_installengine(t_kivapp *x, t_symbol *s, long ac, t_atom *av)
{
    // Adds the engine to the choices of a preference, kept in the "enumvals" of its attribute, by
    // reading the list and writing back a copy that is one longer. The engine currently chosen is
    // not changed.
    t_symbol *engine = kivmenu_firstsymbol(ac, av);
    if (!engine)
        return;
    // A symbol in second place names a platform, and one other than "mac" ends the command. A lone
    // engine name goes on, and so does one followed by a number.
    if (ac > 1 && atom_gettype(av + 1) == A_SYM && atom_getsym(av + 1) != gensym("mac"))
        return;
    t_symbol *pref = gensym(s == gensym("installvideoengine") ? "videoengine" : "glengine");
    t_symbol *enumvals = gensym("enumvals");
    long n = 0;
    t_atom *values = nullptr;
    // The getter hands over an array that this function must free, here and at the end. Only an
    // existing list is extended: a failed read or an empty list ends the command.
    if (object_attr_attr_getvalueof(&x->ob, pref, enumvals, &n, &values) != 0 || n <= 0 || !values) {
        sysmem_freeptr(values);
        return;
    }
    bool listed = false;
    // Values that are not symbols cannot match, but they are still copied along below. An engine
    // that is already listed is not added twice.
    for (long i = 0; i < n; ++i)
        listed = listed || (atom_gettype(values + i) == A_SYM && atom_getsym(values + i) == engine);
    // With the limit at 32, a list of 31 takes one more and a list of 32 is refused here. An
    // engine already in a full list gives no error.
    if (!listed && n >= KIVMENU_MAXENGINES)
        error("%s: %s: no room for another engine (at most %d)", s->s_name, engine->s_name, KIVMENU_MAXENGINES);
    if (!listed && n < KIVMENU_MAXENGINES) {
        // The test n < KIVMENU_MAXENGINES keeps both the copy and the added symbol inside this
        // array: with n at 31 the new one goes into slot 31, the last.
        t_atom grown[KIVMENU_MAXENGINES];
        std::memcpy(grown, values, sizeof(t_atom) * static_cast<size_t>(n));
        atom_setsym(grown + n, engine);
        object_attr_attr_setvalueof(&x->ob, pref, enumvals, n + 1, grown);
    }
    sysmem_freeptr(values);
}

// The selector picks the attribute to set, and a message that does not start with a symbol changes
// nothing.
void kivmenu_glengine(t_kivapp *x, t_symbol *s, long ac, t_atom *av)
{
    if (t_symbol *value = kivmenu_firstsymbol(ac, av))
        object_attr_setsym(&x->ob, s == gensym("glengine") ? gensym("glengine") : gensym("defaultglcontext"), value);
}

// The engine's name is sent as the message itself, without arguments: a value of "abc" reaches the
// receiver as the message abc. An unbound receiver or an empty value sends nothing.
void kivmenu_getglengine(t_kivapp *x, t_symbol *receiver)
{
    t_object *target = kivobj_thing(receiver);
    t_symbol *engine = object_attr_getsym(&x->ob, gensym("glengine"));
    if (target && !kivmenu_empty(engine))
        typedmess(target, engine, 0, nullptr);
}

// ---- Registration -------------------------------------------------------------------------------

void register_documents(const kivbuild &b)
{
    // These names share an empty method, so the class knows the messages and accepts them without
    // doing anything.
    for (const char *name : {"newpatcher", "newtimeline", "install", "cascade", "tilehorizontally", "tilevertically",
                             "restoreall", "showwelcomescreen", "checkforupdates"})
        b.addmethod<kivmenu_nothing>(name);
    b.addmethod<kivmenu_newjpatcher>("newjpatcher");
    b.addmethod<kivmenu_newproj>("newproj");
    b.addmethod<kivmenu_newtable>("newtable");
    b.addmethod<kivmenu_newtext>("newtext");
    b.addmethod<kivmenu_newtext>("runtime_newtext");
    b.addmethod<kivmenu_newfromclipboard>("newfromclipboard");
    b.addmethod<kivmenu_open>("open");
    b.addmethod<kivmenu_open>("jopen");
    b.addmethod<kivmenu_openastext>("openastext");
    b.addmethod<kivmenu_template>("template");
    // The by-name commands declare one typed symbol, while the item commands take the raw atoms
    // that item_id unpacks.
    b.addmethod<kivmenu_templatebyname, A_DEFSYM>("templatebyname");
    b.addmethod<kivmenu_openrecent>("openrecent");
    b.addmethod<kivmenu_openrecent>("openrecentproject");
    b.addmethod<kivmenu_recentbyname, A_DEFSYM>("recentbyname");
    b.addmethod<kivmenu_recentprojectbyname, A_DEFSYM>("recentprojectbyname");
    b.addmethod<kivmenu_extra>("extra");
    b.addmethod<kivmenu_extra>("extrapackage");
    b.addmethod<kivmenu_extrabyname, A_DEFSYM>("extrabyname");
    b.addmethod<kivmenu_example>("example");
    b.addmethod<kivmenu_examplebyname, A_DEFSYM>("examplebyname");
    b.addmethod<kivmenu_editor>("editor");
    b.addmethod<kivmenu_midisetup>("midisetup");
}

void register_scheduler_and_windows(const kivbuild &b)
{
    b.addmethod<kivmenu_stopscheduler>("stopscheduler");
    b.addmethod<kivmenu_resume>("resume");
    b.addmethod<kivmenu_snaptogrid>("snaptogrid");
    b.addmethod<kivmenu_traceenable>("traceenable");
    b.addmethod<kivmenu_tracedisable>("tracedisable");
    b.addmethod<kivmenu_tracestep>("tracestep");
    b.addmethod<kivmenu_tracecontinue>("tracecontinue");
    b.addmethod<kivmenu_traceabort>("traceabort");
    b.addmethod<kivmenu_tracepause>("tracepause");
    b.addmethod<kivmenu_traceautostep>("traceautostep");
    b.addmethod<kivmenu_kivwindow>("kivwindow");
    b.addmethod<kivmenu_closeall>("closeall");
    b.addmethod<kivmenu_minimizeall>("minimizeall");
    b.addmethod<kivmenu_bringalltofront>("bringalltofront");
    b.addmethod<kivmenu_hidesubs>("hidesubs");
    b.addmethod<kivmenu_window>("window");
    b.addmethod<kivmenu_window>("subwindow");
    b.addmethod<kivmenu_window>("subwindow2");
    b.addmethod<kivmenu_magnifier>("magnifier");
}

void register_windows_help_engines(const kivbuild &b)
{
    b.addmethod<kivmenu_preferences>("preferences");
    b.addmethod<kivmenu_defaults>("defaults");
    b.addmethod<kivmenu_debugpanel>("debugpanel");
    b.addmethod<kivmenu_editcolors>("editcolors");
    b.addmethod<kivmenu_filepreferences>("filepreferences");
    b.addmethod<kivmenu_openhelp, A_SYM, A_DEFSYM>("openhelp");
    b.addmethod<kivmenu_showtour, A_DEFSYM>("showtour");
    b.addmethod<kivmenu_startuptour>("startuptour");
    b.addmethod<kivmenu_startuptour>("forcestartuptour");
    b.addmethod<kivmenu_relaunchkiv>("relaunchkiv");
    b.addmethod<kivmenu_glengine>("glengine");
    b.addmethod<kivmenu_glengine>("defaultglcontext");
    b.addmethod<kivmenu_getglengine, A_DEFSYM>("getglengine");
    // The engine installers are for the engines' own packages, not for
    // patches: marked undocumented.
    t_kivclass *c = b.klass();
    t_symbol *sticky = gensym("sticky_method");
    // A sticky attribute goes onto the methods added while it is in force, so this has to come
    // before the two installers. If the mark cannot be made they are still registered, just
    // without it.
    if (t_object *mark = attribute_new_parse("undocumented", gensym("long"), 0, "1"))
        class_sticky(c, sticky, gensym("undocumented"), mark);
    b.addmethod<kivmenu_installengine>("installvideoengine");
    b.addmethod<kivmenu_installengine>("installglengine");
    // Ends the marking. Without this, methods added to the class later would be marked
    // undocumented too.
    class_sticky_clear(c, sticky, nullptr);
}

void kivobj_register_menu(t_kivclass *c)
{
    kivbuild b(c);
    register_documents(b);
    register_scheduler_and_windows(b);
    register_windows_help_engines(b);
}

// Messages only: added with the application's own when its class is
// completed (see app/kivobject.cpp).
[[maybe_unused]] const bool s_hooked = [] {
    // The constant only gives this call a place to run during static initialisation; its value is
    // not read.
    register_class_registration_hook("kiv messages", KIV_CLASSHOOK_KIV_MENU, kivobj_register_menu);
    return true;
}();

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------------

void kivmenu_windowmenureport(long argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return;
    // The id is read from the first atom here, whereas item_id reads the second. An unknown id or
    // an unbound menu bar ends the report quietly, so the window commands can call it without
    // checks of their own.
    t_jmenuitem *item = jmenuitem_fromid(static_cast<long>(atom_getlong(argv)));
    t_object *menubar = kivobj_thing(gensym("menubar"));
    if (item && menubar)
        object_method_long(menubar, gensym("windowmenuindex"), item->position, nullptr);
}

t_symbol *kivmenu_firstsymbol(long argc, t_atom *argv)
{
    return argc > 0 && argv && atom_gettype(argv) == A_SYM ? atom_getsym(argv) : nullptr;
}

t_object *kivmenu_newbyname(const char *classname, long argc, t_atom *argv)
{
    if (!class_findbyname(nobox(), gensym(classname)))
        return nullptr;
    // What becomes of the object is up to the caller: the clipboard command frees it at once,
    // while the file preferences are kept in s_menu.
    return static_cast<t_object *>(object_new_typed(nobox(), gensym(classname), argc, argv));
}

// "showclue" (registered with the class's own messages) comes here.
extern "C" void kiv_showclue(t_object *, t_symbol *, long ac, t_atom *av)
{
    jclue_show();
    kivmenu_windowmenureport(ac, av);
}

// Sends "refresh" to every window of the window list, last to first.
extern "C" void kiv_refreshall(void)
{
    // Going downwards, a window that leaves the list while handling "refresh" does not shift the
    // ones still to come: with three windows the order is 2, 1, 0.
    for (long i = jwind_getcount() - 1; i >= 0; --i)
        if (t_object *window = jwind_getat(i))
            object_method(window, gensym("refresh"));
}

// The command line cancels the welcome screen, which this program does not
// show.
extern "C" void kiv_cancelwelcome(void) {}

void kivmenu_reset_for_tests(void)
{
    // Only the object goes. The "kivdebug" class stays registered, and debugsettings() finds it
    // again by name.
    if (s_menu.debugsettings)
        object_free(s_menu.debugsettings);
    s_menu = MenuState{};
    // Set directly and not through kivmenu_snaptogrid, so neither the menu nor the patchers are
    // told.
    g_kiv_snaptogrid = 0;
}

// ---- Preferences by symbol ----------------------------------------------------------------------

extern "C" t_kiv_err preferences_setsym(const char *name, t_symbol *value) noexcept
{
    // A preference is an attribute of the application object, so nothing can be set before that
    // object exists; the caller then gets KIV_ERR_GENERIC.
    t_kivapp *x = kiv_appobject();
    if (!x || !name)
        return KIV_ERR_GENERIC;
    return object_attr_setsym(&x->ob, gensym(name), value);
}

extern "C" t_symbol *preferences_getsym(const char *name) noexcept
{
    t_kivapp *x = kiv_appobject();
    // Callers must be ready for null, which also stands for an application object that does not
    // exist yet.
    if (!x || !name)
        return nullptr;
    return object_attr_getsym(&x->ob, gensym(name));
}

void kivmenu_freedocuments()
{
    // s_newdocuments has no lock, so it may be touched on the main thread only.
    KIV_ASSERT_MAIN_THREAD();
    // Taken first: freeing a document may make or close others.
    const auto documents = std::move(s_newdocuments);
    // The shared list is empty from here on: a patcher made while the loop runs goes onto it
    // afresh and is not freed by this call.
    s_newdocuments.clear();
    for (const auto &[patcher, watch] : documents) {
        // Without a watch whether it is still there is unknown: kept.
        if (watch && !objectdeletionwatcher_wasobjectdeleted(watch))
            object_free(patcher);
        // The watch is freed whether or not its patcher was, and only after the test that needs
        // it. Of two patchers with one closed earlier, one patcher and both watches are freed.
        if (watch)
            object_free(watch);
    }
}
