/*
 * Routes kernel services to whichever parts of the program have registered themselves. A C caller
 * enters through an extern "C" function, which loads the current core object and calls the
 * matching operation on it. The kivcore_interface operations defined here then fetch the piece of
 * the part concerned and pass the call on, or give a neutral answer when that piece is absent.
 * Core and piece pointers share one block of atomics, so pieces should be registered before the
 * operations that depend on them are called. Console text has a further fallback, a direct write
 * to standard output.
 */
#include "kernel/services/kivcore.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "kiv/eventcontext.h"

namespace {

// The default core service object: its console output goes to the
// console's piece once that is registered, to standard output before.
class StdoutCore final : public kivcore_interface {};

// Static storage lets the state below point at this object from the start, and lets
// kivcore_set_interface return to it at any time without allocating.
StdoutCore s_stdout_core;

// The pointers are borrowed: nothing here deletes a piece or a core, so whoever registers one must
// keep it alive for as long as a call may still be using it. The core pointer starts non-null and
// stays so, while a null piece means that the part is not registered.
struct KivcoreState {
    // Set once at start-up on the main thread, read from any thread; so are
    // the parts' pieces.
    std::atomic<kivcore_interface *> core{&s_stdout_core};
    std::atomic<kivcore_plugins_piece *> plugins{nullptr};
    std::atomic<kivcore_patcher_piece *> patcher{nullptr};
    std::atomic<kivcore_graphics_piece *> graphics{nullptr};
    std::atomic<kivcore_shell_piece *> shell{nullptr};
    std::atomic<kivcore_ui_piece *> ui{nullptr};
    std::atomic<kivcore_console_piece *> console{nullptr};
};

KivcoreState s_kivcore;

}  // namespace

// The release store pairs with the acquire load in the getter: a thread that sees the new pointer
// also sees everything written to the piece before it was registered. So finish building a piece
// before passing it in. Passing null takes the part out for later calls, but a call that has
// already loaded the old pointer still runs on it. The other piece setters work the same way.
void kivcore_set_plugins_piece(kivcore_plugins_piece *piece) noexcept
{
    s_kivcore.plugins.store(piece, std::memory_order_release);
}
void kivcore_set_patcher_piece(kivcore_patcher_piece *piece) noexcept
{
    s_kivcore.patcher.store(piece, std::memory_order_release);
}
void kivcore_set_graphics_piece(kivcore_graphics_piece *piece) noexcept
{
    s_kivcore.graphics.store(piece, std::memory_order_release);
}
void kivcore_set_shell_piece(kivcore_shell_piece *piece) noexcept
{
    s_kivcore.shell.store(piece, std::memory_order_release);
}
void kivcore_set_ui_piece(kivcore_ui_piece *piece) noexcept { s_kivcore.ui.store(piece, std::memory_order_release); }
// Returns null until the part has registered, so callers must test the result. The other piece
// getters follow the same rule.
kivcore_plugins_piece *kivcore_plugins() noexcept { return s_kivcore.plugins.load(std::memory_order_acquire); }
kivcore_patcher_piece *kivcore_patcher() noexcept { return s_kivcore.patcher.load(std::memory_order_acquire); }
kivcore_graphics_piece *kivcore_graphics() noexcept { return s_kivcore.graphics.load(std::memory_order_acquire); }
kivcore_shell_piece *kivcore_shell() noexcept { return s_kivcore.shell.load(std::memory_order_acquire); }
kivcore_ui_piece *kivcore_ui() noexcept { return s_kivcore.ui.load(std::memory_order_acquire); }
void kivcore_set_console_piece(kivcore_console_piece *piece) noexcept
{
    s_kivcore.console.store(piece, std::memory_order_release);
}
kivcore_console_piece *kivcore_console() noexcept { return s_kivcore.console.load(std::memory_order_acquire); }

// One line each, written in one call so lines from several threads stay
// whole.
void kivcore_write_stdout(long kind, const char *text) noexcept
{
    // Indexed by kind: 1 is an error, 2 a warning, 3 a bug. The range check below gives any other
    // kind, negative ones included, an empty prefix instead of reading outside the table.
    static const char *const prefixes[] = {"", "error: ", "warning: ", "bug: "};
    const char *prefix = (kind >= 1 && kind <= 3) ? prefixes[kind] : "";
    // The 16 extra bytes leave room for the prefix and the newline. The worst case is "warning: "
    // with 9 characters, 2047 of text and 1 newline, 2057 bytes in a buffer of 2064. A longer
    // prefix must still fit in that margin.
    char line[2048 + 16];
    size_t plen = std::strlen(prefix);
    // Null text counts as empty, and longer text is cut at 2047 bytes. The bounded scan also stops
    // there if no terminator has been found.
    size_t tlen = text ? strnlen(text, 2047) : 0;
    std::memcpy(line, prefix, plen);
    // Skips the copy when the length is zero, since text may then be null and memcpy must not be
    // given a null pointer.
    if (tlen)
        std::memcpy(line + plen, text, tlen);
    // The newline takes the place of a terminator, because write is given an explicit length. Kind
    // 1 with "bad" sends "error: bad" and a newline, 7 + 3 + 1 = 11 bytes.
    line[plen + tlen] = '\n';
    // A failed or partial write is not retried, and the caller is not told. Going straight to the
    // descriptor bypasses stdio buffering, so this output can appear ahead of text still waiting
    // in a stdio buffer.
    ssize_t ignored = ::write(STDOUT_FILENO, line, plen + tlen + 1);
    (void)ignored;
}

// Without a console piece only kind and text are used; the object and the flags do not reach
// standard output.
void kivcore_interface::object_poststring(t_object *x, long kind, long flags, const char *text)
{
    // The pointer is loaded once into a local, so the test and the call see the same value even if
    // the registration changes in between. The operations below use the same pattern.
    if (kivcore_console_piece *console = kivcore_console())
        console->object_poststring(x, kind, flags, text);
    else
        kivcore_write_stdout(kind, text);
}

// ---- The defaults of the parts' operations: the part's piece, else neutral -----------

void kivcore_interface::object_consolepurge(t_object *x)
{
    if (kivcore_console_piece *console = kivcore_console())
        console->object_consolepurge(x);
}
// Gives null when no console piece is registered.
t_object *kivcore_interface::object_reveal(t_object *x, long flag)
{
    kivcore_console_piece *console = kivcore_console();
    return console ? console->object_reveal(x, flag) : nullptr;
}
void kivcore_interface::object_error_obtrusive(t_object *x, const char *fmt, va_list args)
{
    if (kivcore_console_piece *console = kivcore_console()) {
        // The argument list may be walked only once, so this branch must return before the
        // vsnprintf below would read the same args again.
        console->object_error_obtrusive(x, fmt, args);
        return;
    }
    char text[2048];
    // vsnprintf cuts the message to 2047 characters plus the terminator, which matches the limit
    // in kivcore_write_stdout. A null format becomes an empty message.
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    // Kind 1 gives the "error: " prefix on standard output: the format "bad %d" with 5 comes out
    // as "error: bad 5". Going through object_poststring means the console is looked up again, so
    // a piece registered in the meantime still receives the message.
    object_poststring(x, 1, 7, text);
}
void kivcore_interface::kivwindow_showoutput(t_object *x)
{
    if (kivcore_console_piece *console = kivcore_console())
        console->kivwindow_showoutput(x);
}
void kivcore_interface::kivwindowcontroller_showstandalone()
{
    if (kivcore_console_piece *console = kivcore_console())
        console->kivwindowcontroller_showstandalone();
}

// Without a graphics piece the answer is 0 for every attribute.
long kivcore_interface::attribute_isstyleattr(t_object *attr)
{
    kivcore_graphics_piece *graphics = kivcore_graphics();
    return graphics ? graphics->attribute_isstyleattr(attr) : 0;
}
void kivcore_interface::class_buildprototype(t_kivclass *c)
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->class_buildprototype(c);
}
void kivcore_interface::class_parameter_init(t_kivclass *c)
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->class_parameter_init(c);
}
void kivcore_interface::dictionary_copyunique_defaults(_dictionary *d, t_kivclass *c)
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->dictionary_copyunique_defaults(d, c);
}
// Returns -1 when no patcher piece is registered, and in that case leaves *path and *type
// untouched, so the caller must check the result before reading them.
short kivcore_interface::event_locatefile_collectiveload(const char *name, short *path, t_fourcc *type,
                                                         const t_fourcc *types, long count)
{
    kivcore_patcher_piece *patcher = kivcore_patcher();
    return patcher ? patcher->event_locatefile_collectiveload(name, path, type, types, count) : -1;
}
// Depends on the plugins piece, not the patcher; without it nothing is loaded and the result is
// -1.
short kivcore_interface::external_load(const char *name, short path, t_symbol *classname)
{
    kivcore_plugins_piece *plugins = kivcore_plugins();
    return plugins ? plugins->external_load(name, path, classname) : -1;
}
short kivcore_interface::isnewex(t_object *x)
{
    kivcore_plugins_piece *plugins = kivcore_plugins();
    return plugins ? plugins->isnewex(x) : 0;
}
// Without a patcher piece this is null even for a valid box, so a null result does not prove that
// the box is empty.
t_object *kivcore_interface::jbox_get_object(t_object *box)
{
    kivcore_patcher_piece *patcher = kivcore_patcher();
    return patcher ? patcher->jbox_get_object(box) : nullptr;
}
void kivcore_interface::loadbang_clearqueue()
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->loadbang_clearqueue();
}
void kivcore_interface::loadbang_dequeue()
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->loadbang_dequeue();
}
// With no patcher piece the value is not remembered anywhere and the result is 0.
long kivcore_interface::loader_setdisablesetoldreadatom(long value)
{
    kivcore_patcher_piece *patcher = kivcore_patcher();
    return patcher ? patcher->loader_setdisablesetoldreadatom(value) : 0;
}
void kivcore_interface::loader_setpath(t_fourcc type, short path)
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->loader_setpath(type, path);
}
void kivcore_interface::object_parameter_alloc(t_object *x)
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->object_parameter_alloc(x);
}
// Asks the shell piece first, not the console. Only without a shell does the message become
// ordinary console text.
void kivcore_interface::ouchstring(const char *fmt, va_list args)
{
    if (kivcore_shell_piece *shell = kivcore_shell()) {
        // As in object_error_obtrusive, args is used up by this call, so the function has to
        // return here.
        shell->ouchstring(fmt, args);
        return;
    }
    char text[2048];
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    // Posted with no object and as kind 2, so it reaches a registered console piece, or standard
    // output with the "warning: " prefix.
    object_poststring(nullptr, 2, 7, text);
}
void kivcore_interface::parameter_free()
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->parameter_free();
}
void kivcore_interface::parameter_map_global_midievent(void *event)
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->parameter_map_global_midievent(event);
}
// Null is also the answer when no patcher piece is registered.
t_object *kivcore_interface::primload(const char *name, short path)
{
    kivcore_patcher_piece *patcher = kivcore_patcher();
    return patcher ? patcher->primload(name, path) : nullptr;
}
long kivcore_interface::single_check()
{
    kivcore_patcher_piece *patcher = kivcore_patcher();
    return patcher ? patcher->single_check() : 0;
}
short kivcore_interface::textpreferences_default(short fallback)
{
    kivcore_plugins_piece *plugins = kivcore_plugins();
    return plugins ? plugins->textpreferences_default(fallback) : -1;
}
void kivcore_interface::wiretap_redraw()
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->wiretap_redraw();
}
void kivcore_interface::dynamiccolor_init()
{
    if (kivcore_graphics_piece *graphics = kivcore_graphics())
        graphics->dynamiccolor_init();
}
void kivcore_interface::class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags)
{
    if (kivcore_graphics_piece *graphics = kivcore_graphics())
        graphics->class_attr_dynamiccolor_init(c, attrname, flags);
}
void kivcore_interface::object_dynamiccolor_postprocess(t_object *x, _dictionary *d)
{
    if (kivcore_graphics_piece *graphics = kivcore_graphics())
        graphics->object_dynamiccolor_postprocess(x, d);
}

// Never returns null, because kivcore_set_interface replaces a null core with the built-in one.
kivcore_interface *kivcore_get_interface() { return s_kivcore.core.load(std::memory_order_acquire); }

// Null restores the built-in core. The entry points below rely on this when they call through the
// pointer without a check. The core is not owned, and the previous one is neither returned nor
// freed, so it must outlive calls already running on it.
extern "C" void kivcore_set_interface(kivcore_interface *core) noexcept
{
    s_kivcore.core.store(core ? core : &s_stdout_core, std::memory_order_release);
}

// Each C entry point loads the core anew, so a core installed by kivcore_set_interface takes
// effect from the next call. They are all noexcept: an exception escaping from a core or a piece
// ends the program through std::terminate rather than unwinding into C callers.
extern "C" void kivcore_object_poststring(t_object *x, long kind, long flags, const char *text) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->object_poststring(x, kind, flags, text);
}

// With the built-in core and no plugins piece, the call passes through isnewex and comes back as
// 0.
extern "C" short kivcore_isnewex(t_object *x) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->isnewex(x);
}

extern "C" t_object *kivcore_jbox_get_object(t_object *box) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->jbox_get_object(box);
}

extern "C" void kivcore_class_parameter_init(t_kivclass *c) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->class_parameter_init(c);
}

extern "C" void kivcore_class_buildprototype(t_kivclass *c) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->class_buildprototype(c);
}

// Answers only for the current event context. A null event stands for that context; any other
// event gives null without asking the core.
extern "C" t_object *kivcore_event_getproject(struct _eventcontext *event) noexcept
{
    if (event && event != eventcontext_get())
        return nullptr;
    // Starts as null so that the result is defined even if the core leaves the out parameter
    // unset.
    t_object *project = nullptr;
    s_kivcore.core.load(std::memory_order_acquire)->event_getproject(&project);
    return project;
}

extern "C" short kivcore_event_locatefile_collectiveload(char *name, short *path, t_fourcc *type,
                                                         const t_fourcc *types, long count) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)
        ->event_locatefile_collectiveload(name, path, type, types, count);
}

extern "C" _dictionary *kivcore_class_cloneprototype(t_kivclass *c) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->class_cloneprototype(c);
}

extern "C" void kivcore_dictionary_copyunique_defaults(_dictionary *d, t_kivclass *c) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->dictionary_copyunique_defaults(d, c);
}

extern "C" void kivcore_object_dynamiccolor_postprocess(t_object *x, _dictionary *d) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->object_dynamiccolor_postprocess(x, d);
}

extern "C" long kivcore_attribute_isstyleattr(t_object *attr) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->attribute_isstyleattr(attr);
}

extern "C" void kivcore_class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->class_attr_dynamiccolor_init(c, attrname, flags);
}

extern "C" void kivcore_object_parameter_alloc(t_object *x) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->object_parameter_alloc(x);
}

extern "C" void kivcore_object_consolepurge(t_object *x) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->object_consolepurge(x);
}

extern "C" void kivcore_object_refpage_get_class_info_fromclassname(t_symbol *classname, long arg,
                                                                     long flags) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)
        ->object_refpage_get_class_info_fromclassname(classname, arg, flags);
}

// Turns the variable arguments into a va_list, since a variadic call cannot be passed on as it is.
// The list is valid only until va_end, so the core and the shell piece must finish with it before
// they return and must not store it.
extern "C" void kivcore_ouchstring(const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    s_kivcore.core.load(std::memory_order_acquire)->ouchstring(fmt, args);
    va_end(args);
}

extern "C" t_object *kivcore_object_reveal(t_object *x, long flag) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->object_reveal(x, flag);
}

extern "C" void kivcore_wiretap_redraw(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->wiretap_redraw();
}

extern "C" void kivcore_kiv_unlockoverdrive(t_object *x, long flag) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->kiv_unlockoverdrive(x, flag);
}

extern "C" void kivcore_filepreferences_update(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->filepreferences_update();
}

extern "C" long kivcore_loader_setdisablesetoldreadatom(long value) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->loader_setdisablesetoldreadatom(value);
}

extern "C" t_object *kivcore_primload(const char *name, short path) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->primload(name, path);
}

extern "C" short kivcore_textpreferences_default(short fallback) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->textpreferences_default(fallback);
}

extern "C" long kivcore_single_check(void) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->single_check();
}

extern "C" void kivcore_packages_path_build(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->packages_path_build();
}

// This and kivcore_packages_resume_startup each look up the core separately, so replacing the core
// between the two sends them to different objects.
extern "C" long kivcore_packages_suspend_startup(void) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->packages_suspend_startup();
}

extern "C" void kivcore_packages_resume_startup(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->packages_resume_startup();
}

extern "C" void kivcore_dynamiccolor_init(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->dynamiccolor_init();
}

extern "C" void kivcore_parameter_free(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->parameter_free();
}

extern "C" short kivcore_external_load(const char *name, short path, t_symbol *classname) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->external_load(name, path, classname);
}

extern "C" void kivcore_loader_setpath(t_fourcc type, short path) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->loader_setpath(type, path);
}

// Same va_list handling as kivcore_ouchstring, but the message goes to the console piece, or is
// posted as an error with x attached.
extern "C" void kivcore_object_error_obtrusive(t_object *x, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    s_kivcore.core.load(std::memory_order_acquire)->object_error_obtrusive(x, fmt, args);
    va_end(args);
}

extern "C" void kivcore_parameter_map_global_midievent(void *event) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->parameter_map_global_midievent(event);
}

extern "C" void kivcore_kivwindow_showoutput(t_object *x) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->kivwindow_showoutput(x);
}

extern "C" void kivcore_kivwindowcontroller_showstandalone(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->kivwindowcontroller_showstandalone();
}

extern "C" t_object *kivcore_popup_new(void) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->popup_new();
}

// The popup goes to the core installed now, which is the one that made it only if
// kivcore_set_interface has not swapped cores since kivcore_popup_new.
extern "C" void kivcore_popup_free(t_object *popup) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->popup_free(popup);
}

extern "C" long kivcore_popup_show(t_object *popup, t_object *box, const char *text) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->popup_show(popup, box, text);
}
