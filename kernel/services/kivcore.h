// The core service interface: the kernel's road into the parts above it for
// console output, class prototypes, parameters, dynamic colours and plug-in
// loading. The operations are split at the part line: what a part below the
// application answers (the plug-in part, the patcher, graphics, the shell)
// that part registers as its own piece from its own start-up step, and the
// interface's default for each such operation asks the piece; the
// application registers one static implementation of the rest (the
// console, windows, packages) at the start of early start-up. Until then,
// and in headless programs and tests, a default implementation hands each
// post to the console's piece, or writes it as one line to standard output
// where no console is built.
#ifndef KIV_KERNEL_SERVICES_KIVCORE_H
#define KIV_KERNEL_SERVICES_KIVCORE_H

#include <cstdarg>
#include <cstdio>

#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kernel/services/interfaces.h"

struct _dictionary;

// The operations stand in their fixed slot order: the application's
// implementing class depends on it, so a new operation never moves another.
// Each has a default: an operation a part below the application owns asks
// that part's registered piece (below), and every operation answers a
// neutral value when nothing serves it (nothing done, 0 or null, or "not
// found" where 0 would mean success), so a headless kernel and the tests run
// with nothing implemented. An implementation that overrides
// a part's operation stands in for the piece.
class kivcore_interface {
public:
    // 0. Non-zero when the attribute is a style attribute.
    virtual long attribute_isstyleattr(t_object *attr);
    // 1. Builds the class's prototype (its dictionary of default attribute
    // values).
    virtual void class_buildprototype(t_kivclass *c);
    // 2. A read-only copy of the class's prototype that the caller owns (an
    // empty dictionary when there is none). Without the patcher's piece: a
    // copy of the prototype the kernel keeps for the class
    // (kernel/data/newargs.cpp), so that classes made from dictionaries work
    // without the parts above.
    virtual _dictionary *class_cloneprototype(t_kivclass *c);
    // 3. Adds the parameter attributes to a box class that has "getvalueof"
    // and "setvalueof".
    virtual void class_parameter_init(t_kivclass *c);
    // 4. Adds to the dictionary each default attribute value it lacks.
    virtual void dictionary_copyunique_defaults(_dictionary *d, t_kivclass *c);
    // 5. The project of the current event context, through *project.
    // Default: no project.
    virtual long event_getproject(t_object **project)
    {
        if (project)
            *project = nullptr;
        return 0;
    }
    // 6. Looks a file up in the collective being loaded: 0 when found (path
    // id and type written back). Default: not found.
    virtual short event_locatefile_collectiveload(const char *name, short *path, t_fourcc *type,
                                                  const t_fourcc *types, long count);
    // 7. Loads the plug-in in the file for the class name: 0 when its classes
    // are registered, -1 when refused or no plug-in, or a path error code.
    // Default: no plug-in.
    virtual short external_load(const char *name, short path, t_symbol *classname);
    // 8. Refreshes the search-path list of the File Preferences window.
    virtual void filepreferences_update() {}
    // 9. Non-zero when the object is an object box (class "newobj"); 0 for
    // any other object and for null. Default: no object is a box.
    virtual short isnewex(t_object *x);
    // 10. The object an object box holds, null for none. Default: null.
    virtual t_object *jbox_get_object(t_object *box);
    // 11. Empties the pending load-bang chain unless load bangs are being
    // sent. 12. Sends the pending load bangs.
    virtual void loadbang_clearqueue();
    virtual void loadbang_dequeue();
    // 13. Sets the loader's flag; gives the previous one.
    virtual long loader_setdisablesetoldreadatom(long value);
    // 14. Presets the file type and folder of the next box load.
    virtual void loader_setpath(t_fourcc type, short path);
    // 15. Releases one overdrive hold.
    virtual void kiv_unlockoverdrive(t_object *, long) {}
    // 16. Removes the object's rows from the console.
    virtual void object_consolepurge(t_object *x);
    // 17. Makes the parameter record of an instance of a parameter class.
    virtual void object_parameter_alloc(t_object *x);
    // 18. Hands one posted line to the console: object (or null), kind (0
    // info, 1 error, 2 warning, 3 internal fault, 4 watchpoint), row flags,
    // text. Default: the console's piece; without it one line on standard
    // output (kivcore_write_stdout).
    virtual void object_poststring(t_object *x, long kind, long flags, const char *text);
    // 19. Asks for the class's reference-page information.
    virtual void object_refpage_get_class_info_fromclassname(t_symbol *, long, long) {}
    // 20. Shows the object in its patcher; gives the view. Default: the
    // console's piece; without it null.
    virtual t_object *object_reveal(t_object *x, long flag);
    // 21. Shows the text as an alert with an OK button, moved to the main
    // thread when needed. Default: the shell's piece; without it (no user
    // interface) the text goes to the console as a warning, so it is not
    // lost.
    virtual void ouchstring(const char *fmt, va_list args);
    // 22. Shows the error in the patcher's message bar. Default: the
    // console's piece; without it a console error.
    virtual void object_error_obtrusive(t_object *x, const char *fmt, va_list args);
    // 23 to 27. Packages.
    virtual short packages_getpackagepath_caseinsensitive(const char *) { return 0; }
    virtual t_object *packages_getsearchpaths() { return nullptr; }
    virtual void packages_path_build() {}
    virtual void packages_resume_startup() {}
    virtual long packages_suspend_startup() { return 0; }
    // 28. Frees the parameter tables at shut-down.
    virtual void parameter_free();
    // 29. Routes an incoming MIDI event to the parameter mappings.
    virtual void parameter_map_global_midievent(void *event);
    // 30. Loads a file by its own type. Default: nothing loaded.
    virtual t_object *primload(const char *name, short path);
    // 31. Whether the application runs as a standalone.
    virtual long single_check();
    // 32. No longer supported: -1.
    virtual short textpreferences_default(short fallback);
    // 33. Redraws the watchpoint list.
    virtual void wiretap_redraw();
    // 34. Shows the console of the object's patcher filtered to the object.
    virtual void kivwindow_showoutput(t_object *x);
    // 35 to 37. Text bubbles next to a box.
    virtual t_object *popup_new() { return nullptr; }
    virtual void popup_free(t_object *) {}
    virtual long popup_show(t_object *, t_object *, const char *) { return 0; }
    // 38. Shows the stand-alone console window.
    virtual void kivwindowcontroller_showstandalone();
    // 39. Sets up the theme colours.
    virtual void dynamiccolor_init();
    // 40. Lets the class's colour attribute of that name follow the theme.
    virtual void class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags);
    // 41. Re-applies the theme colours named in the dictionary of saved
    // values just applied to the object.
    virtual void object_dynamiccolor_postprocess(t_object *x, _dictionary *d);

protected:
    ~kivcore_interface() = default;
};

// ---- The parts' pieces ----------------------------------------------------------
//
// Each part between the kernel and the application answers its own
// operations of the core interface and of the patcher interface library
// (interfaces.h) through one piece, which it registers from a start-up step
// of its own in the services band, before anything asks. Every operation
// calls the part's function of the same name with the same arguments. The
// kernel never owns a piece; an unregistered piece leaves the neutral
// answer.

// The plug-in part: object boxes, plug-in loading.
class kivcore_plugins_piece {
public:
    virtual short external_load(const char *name, short path, t_symbol *classname) = 0;
    virtual short isnewex(t_object *x) = 0;
    virtual short textpreferences_default(short fallback) = 0;

protected:
    ~kivcore_plugins_piece() = default;
};

// The patcher: prototypes, parameters, boxes, loading and load bangs, the
// collective being loaded, the watchpoints, the standalone test, snippets.
class kivcore_patcher_piece {
public:
    virtual void class_buildprototype(t_kivclass *c) = 0;
    virtual _dictionary *class_cloneprototype(t_kivclass *c) = 0;
    virtual void class_parameter_init(t_kivclass *c) = 0;
    virtual void dictionary_copyunique_defaults(_dictionary *d, t_kivclass *c) = 0;
    virtual short event_locatefile_collectiveload(const char *name, short *path, t_fourcc *type,
                                                  const t_fourcc *types, long count) = 0;
    virtual t_object *jbox_get_object(t_object *box) = 0;
    virtual void loadbang_clearqueue() = 0;
    virtual void loadbang_dequeue() = 0;
    virtual long loader_setdisablesetoldreadatom(long value) = 0;
    virtual void loader_setpath(t_fourcc type, short path) = 0;
    virtual void object_parameter_alloc(t_object *x) = 0;
    virtual void parameter_free() = 0;
    virtual void parameter_map_global_midievent(void *event) = 0;
    virtual t_object *primload(const char *name, short path) = 0;
    virtual long single_check() = 0;
    virtual void wiretap_redraw() = 0;
    virtual t_atom_long snippet_file_to_dbid(const char *name, short path) = 0;
    // Box groups in the patcher's dictionary ("boxgroups").
    virtual void jboxgroup_restorefromdictionary(t_object *patcher, _dictionary *d) = 0;
    virtual void jboxgroup_appendtodictionary(t_object *patcher, _dictionary *d) = 0;

protected:
    ~kivcore_patcher_piece() = default;
};

// Graphics: style attributes and theme colours, box layers, fills, and
// drawing objects let go.
class kivcore_graphics_piece {
public:
    virtual long attribute_isstyleattr(t_object *attr) = 0;
    virtual void dynamiccolor_init() = 0;
    virtual void class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags) = 0;
    virtual void object_dynamiccolor_postprocess(t_object *x, _dictionary *d) = 0;
    virtual t_kiv_err jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *layer) = 0;
    virtual void fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out) = 0;
    virtual void jgraphics_path_destroy(t_jpath *path) = 0;
    virtual void jgraphics_destroy(t_jgraphics *g) = 0;

protected:
    ~kivcore_graphics_piece() = default;
};

// The shell: alerts and recent files.
class kivcore_shell_piece {
public:
    virtual void ouchstring(const char *fmt, va_list args) = 0;
    virtual void recent_add(char *name, short path, unsigned type, short flags) = 0;

protected:
    ~kivcore_shell_piece() = default;
};

// The views: what the mouse pointer is over.
class kivcore_ui_piece {
public:
    virtual t_object *jmouse_getobject() = 0;

protected:
    ~kivcore_ui_piece() = default;
};

// The console: every post of every thread.
class kivcore_console_piece {
public:
    virtual void object_poststring(t_object *x, long kind, long flags, const char *text) = 0;
    // The console's windows: reveal, obtrusive errors, the sidebar's
    // output of one object, the stand-alone window.
    virtual void object_consolepurge(t_object *x) = 0;
    virtual t_object *object_reveal(t_object *x, long flag) = 0;
    virtual void object_error_obtrusive(t_object *x, const char *fmt, va_list args) = 0;
    virtual void kivwindow_showoutput(t_object *x) = 0;
    virtual void kivwindowcontroller_showstandalone() = 0;

protected:
    ~kivcore_console_piece() = default;
};

// Register a part's piece (null takes it back). Main thread, at start-up
// before use; the getters any thread.
void kivcore_set_plugins_piece(kivcore_plugins_piece *piece) noexcept;
void kivcore_set_patcher_piece(kivcore_patcher_piece *piece) noexcept;
void kivcore_set_graphics_piece(kivcore_graphics_piece *piece) noexcept;
void kivcore_set_shell_piece(kivcore_shell_piece *piece) noexcept;
void kivcore_set_ui_piece(kivcore_ui_piece *piece) noexcept;
kivcore_plugins_piece *kivcore_plugins() noexcept;
kivcore_patcher_piece *kivcore_patcher() noexcept;
kivcore_graphics_piece *kivcore_graphics() noexcept;
kivcore_shell_piece *kivcore_shell() noexcept;
kivcore_ui_piece *kivcore_ui() noexcept;
void kivcore_set_console_piece(kivcore_console_piece *piece) noexcept;
kivcore_console_piece *kivcore_console() noexcept;
// The line a post makes on standard output before the console stands (and
// where none is built): the kind's marker ("error: ", "warning: ", "bug: ")
// and the text, cut at 2,047 characters. Any thread.
void kivcore_write_stdout(long kind, const char *text) noexcept;

// The registered core service object (the default one when none is), so
// that whoever stands in for it for a while can put it back. Any thread.
kivcore_interface *kivcore_get_interface();

extern "C" {
// Registers the application's core service object (null restores the
// default). The kernel never owns or frees it. Main thread, before use.
KIV_EXPORT void kivcore_set_interface(kivcore_interface *core) KIV_NOEXCEPT;

// Forwards, arguments unchanged, to the registered core service object.
KIV_EXPORT void kivcore_object_poststring(t_object *x, long kind, long flags, const char *text) KIV_NOEXCEPT;
KIV_EXPORT short kivcore_isnewex(t_object *x) KIV_NOEXCEPT;
KIV_EXPORT t_object *kivcore_jbox_get_object(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_class_parameter_init(t_kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_class_buildprototype(t_kivclass *c) KIV_NOEXCEPT;
// File lookup: the project of an event (null: the current one; the service
// answers for the current event only, so another event gives null), and
// the search of the collective being loaded by the current event (0 found,
// the name possibly given a suffix). Any thread.
KIV_EXPORT t_object *kivcore_event_getproject(struct _eventcontext *event) KIV_NOEXCEPT;
KIV_EXPORT short kivcore_event_locatefile_collectiveload(char *name, short *path, t_fourcc *type,
                                                         const t_fourcc *types, long count) KIV_NOEXCEPT;
// Creation dictionaries and saved attribute values: a copy of the class's
// prototype, missing defaults added, theme colours re-applied.
KIV_EXPORT _dictionary *kivcore_class_cloneprototype(t_kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_dictionary_copyunique_defaults(_dictionary *d, t_kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_object_dynamiccolor_postprocess(t_object *x, _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT long kivcore_attribute_isstyleattr(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_object_parameter_alloc(t_object *x) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_object_consolepurge(t_object *x) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_object_refpage_get_class_info_fromclassname(t_symbol *classname, long arg,
                                                                     long flags) KIV_NOEXCEPT;
// Gathers the values into an argument list for the alert operation.
KIV_EXPORT void kivcore_ouchstring(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);
// The message debugger's: shows the object in its patcher, redraws the
// watchpoints, ends one overdrive hold.
KIV_EXPORT t_object *kivcore_object_reveal(t_object *x, long flag) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_wiretap_redraw(void) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_kiv_unlockoverdrive(t_object *x, long flag) KIV_NOEXCEPT;
// The path layer's: search-path preferences, their file and packages.
KIV_EXPORT void kivcore_filepreferences_update(void) KIV_NOEXCEPT;
KIV_EXPORT long kivcore_loader_setdisablesetoldreadatom(long value) KIV_NOEXCEPT;
KIV_EXPORT t_object *kivcore_primload(const char *name, short path) KIV_NOEXCEPT;
KIV_EXPORT short kivcore_textpreferences_default(short fallback) KIV_NOEXCEPT;
KIV_EXPORT long kivcore_single_check(void) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_packages_path_build(void) KIV_NOEXCEPT;
KIV_EXPORT long kivcore_packages_suspend_startup(void) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_packages_resume_startup(void) KIV_NOEXCEPT;
// Kernel start-up and shut-down: the theme colours, the parameter tables.
KIV_EXPORT void kivcore_dynamiccolor_init(void) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_parameter_free(void) KIV_NOEXCEPT;
// Class loading: the plug-in loader's answer for the file, unchanged (0
// loaded, -1 refused or no plug-in, or the path layer's error code).
KIV_EXPORT short kivcore_external_load(const char *name, short path, t_symbol *classname) KIV_NOEXCEPT;
// The MIDI driver loader presets the type and folder of the next box load.
KIV_EXPORT void kivcore_loader_setpath(t_fourcc type, short path) KIV_NOEXCEPT;
// Gathers the values into an argument list for the obtrusive error.
KIV_EXPORT void kivcore_object_error_obtrusive(t_object *x, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(2, 3);
// The MIDI input objects offer an incoming event to the parameter mappings.
KIV_EXPORT void kivcore_parameter_map_global_midievent(void *event) KIV_NOEXCEPT;
// The console: the object's output in its patcher's console, the
// stand-alone console window.
KIV_EXPORT void kivcore_kivwindow_showoutput(t_object *x) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_kivwindowcontroller_showstandalone(void) KIV_NOEXCEPT;
// The print object's text bubbles.
KIV_EXPORT t_object *kivcore_popup_new(void) KIV_NOEXCEPT;
KIV_EXPORT void kivcore_popup_free(t_object *popup) KIV_NOEXCEPT;
KIV_EXPORT long kivcore_popup_show(t_object *popup, t_object *box, const char *text) KIV_NOEXCEPT;
}

#endif
