// The font panel's object (patcher/editing/fontpanel.h) is told what the
// panel windows and the font tables answer. Linux has no system panel: its
// selection rules are the desktop glue's, and the toolkit panel's window
// is not built yet, so until it is, showing it does nothing and it is on
// screen only when a panel component was registered and shows. The console
// window is made a client window of the panel here too.
#include "app/fontpanelglue.h"

#include "graphics/text/jfont_internal.h"
#include "patcher/editing/fontpanel.h"
#include "shell/desktop/widgetglue.h"
#include "shell/shell.h"
#include "ui/console/kivwindowcontroller.h"

namespace {

// ---- Stand-ins of the toolkit panel's window ------------------------------------------------

void jucefontpanel_show(long) {}
long jucefontpanel_isvisible() { return jucefontpanel_componentshowing(); }
void jucefontpanel_setselection(const char *, long, long, double) { jucefontpanel_refreshcomponent(); }

long native_isvisible() { return cocoa_utils_fontpanel_isvisible(); }
void native_show(long show) { cocoa_utils_fontpanel_show(show); }
void native_setselection(const char *name, const t_jrgba *color, long fixedwidthonly, long mixed, double size)
{
    cocoa_utils_fontpanel_setselection(name, color, fixedwidthonly, mixed, size);
}
long isfixedwidth(const char *family) { return jfont_isfixedwidth(family); }
const char *default_fixedwidth() { return jfont_get_default_fixedwidth_name(); }

}  // namespace

void fontpanelglue_install()
{
    static const fontpanel_hooks hooks = {native_isvisible, native_show,         native_setselection,
                                          jucefontpanel_isvisible, jucefontpanel_show, jucefontpanel_setselection,
                                          isfixedwidth,     default_fixedwidth};
    fontpanel_set_hooks(&hooks);
    // The console window is one of the panel's client windows.
    static const kivwindowcontroller_fonthooks console = {fontpanel_clientwindow_initclass,
                                                          fontpanel_clientwindow_setfontinfo};
    kivwindowcontroller_set_fonthooks(&console);
}
