// The calls the shell, its preferences and the views make into the parts
// above it (windows, projects, packages, translations, the magnifier, the
// documentation browser, tours, the clue window, the embedded browser):
// each goes to the answer that part handed over, else to the shell's own,
// which is what the part does while it is not built.
#include "shell/shell.h"

namespace {

struct LaterHooksState {
    const shell_later_hooks *hooks = nullptr;  // main thread
    // The remote-debugging port is the number handed to the browser
    // framework when it starts; it is kept until then.
    long remotedebuggingport = 0;
};

LaterHooksState s_later;

// The member of the handed-over table, or null.
template <typename F>
F later(F shell_later_hooks::*member)
{
    return s_later.hooks ? s_later.hooks->*member : nullptr;
}

}  // namespace

void shell_set_later_hooks(const shell_later_hooks *hooks) { s_later.hooks = hooks; }

// No translation layer: it has no preference to add.
void translation_initpreferences(void)
{
    if (auto fn = later(&shell_later_hooks::translation_initpreferences))
        fn();
}

// No projects layer: no default folder is known (the buffer stays as it
// is), and none can be chosen.
void project_getdefaultpotentialpath(char *buf, bool device)
{
    if (auto fn = later(&shell_later_hooks::project_getdefaultpotentialpath))
        fn(buf, device);
}

void project_setdefaultpotentialpath(char *pathname, bool device)
{
    if (auto fn = later(&shell_later_hooks::project_setdefaultpotentialpath))
        fn(pathname, device);
}

// Windows: there are none to redraw.
void jwind_refreshscrollbarmode(void)
{
    if (auto fn = later(&shell_later_hooks::jwind_refreshscrollbarmode))
        fn();
}

// No proxy file is read.
void cweb_getproxyurlfromfile(char *buf, long size)
{
    if (auto fn = later(&shell_later_hooks::cweb_getproxyurlfromfile))
        return fn(buf, size);
    if (buf && size > 0)
        buf[0] = 0;
}

long cweb_getremotedebuggingport(void)
{
    if (auto fn = later(&shell_later_hooks::cweb_getremotedebuggingport))
        return fn();
    return s_later.remotedebuggingport;
}

void cweb_setremotedebuggingport(long port)
{
    if (auto fn = later(&shell_later_hooks::cweb_setremotedebuggingport))
        return fn(port);
    s_later.remotedebuggingport = port;
}

// No packages: no folders of theirs.
t_object *packages_createsubpathlist(const char *name, long flags)
{
    if (auto fn = later(&shell_later_hooks::packages_createsubpathlist))
        return fn(name, flags);
    return nullptr;
}

// No magnifier to show.
void magnifier_toggle(void)
{
    if (auto fn = later(&shell_later_hooks::magnifier_toggle))
        fn();
}

// No documentation browser to open.
long kiv_showbrowserwindow(t_symbol *kind, t_symbol *msg, long argc, t_atom *argv)
{
    if (auto fn = later(&shell_later_hooks::kiv_showbrowserwindow))
        fn(kind, msg, argc, argv);
    return 0;
}

// No tours.
void kiv_showtour(t_symbol *tour)
{
    if (auto fn = later(&shell_later_hooks::kiv_showtour))
        fn(tour);
}

// No clue window to show.
void jclue_show(void)
{
    if (auto fn = later(&shell_later_hooks::jclue_show))
        fn();
}
