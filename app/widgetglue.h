// The platform glue of the cocoa_utils_ family that takes toolkit types:
// popup menus shown as the system's context menus (on Linux the toolkit's
// own). The ones with plain C arguments are declared in appfunctions.h.
#ifndef KIV_APP_WIDGETGLUE_H
#define KIV_APP_WIDGETGLUE_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"

#include <vector>

// A copy of the menu as a context menu shows it: each item's text cut
// before the first "<end>" (in any case), section headers disabled, no
// keyboard shortcuts, submenus alike. The caller owns the copy (delete).
// Main thread.
juce::PopupMenu *cocoa_utils_convert_juce_to_nsmenu(const juce::PopupMenu &menu);

// Shows the menu at the mouse (for the view when given; the two position
// values are not used) and waits for the answer: *chosen is the chosen
// item's id, 0 when the menu was dismissed. Hovering an item shows its
// command's clue. While the menu shows no event context is open, so the
// commands it runs are not taken for nested ones. Main thread.
void cocoa_utils_popup(juce::PopupMenu *menu, juce::Component *view, long x, long y, long *chosen, long flag);

// ---- Window order ------------------------------------------------------------------------

// The program's windows on screen in activation order, front first: the
// front one, the last one, the one after the view's window (null after the
// last or when the view is in none) and the one before it (the last one for
// the front window; null when the view is in none). Main thread.
juce::Component *cocoa_utils_topwindow(void);
juce::Component *cocoa_utils_bottomwindow(void);
juce::Component *cocoa_utils_nextwindow(juce::Component *view);
juce::Component *cocoa_utils_prevwindow(juce::Component *view);

// ---- Child windows -----------------------------------------------------------------------

// Keeps the child's window above the parent's and with it, when both are on
// the desktop; detaches it again; and makes the window it is kept above the
// active one. Main thread.
void AssociateWithParent(juce::Component *child, juce::Component *parent);
void DisassociateFromParent(juce::Component *component);
void MakeParentKeyWindow(juce::Component *component);
// The partner host's major version (at most two digits) from the text it
// publishes through "##VellVersionString##": 0 and *version set, or -1
// (unchanged) when the host has published none.
long vell_major_version(long *version);

// ---- File dialogs ------------------------------------------------------------------------

// The wildcard patterns of a type list, ","-separated ("*.aif,*.aiff,*.txt":
// a four-character type gives one per suffix registered for it), in a new
// block the caller frees with sysmem_freeptr; empty text for an empty list.
// Main thread.
void cocoa_utils_typelist_topatterns(const t_filetypelist *typelist, char **out);
// A pattern text split into filters: ",", ":" and ";" separate, each
// filter trimmed, empty ones dropped. Any thread.
std::vector<juce::String> widgetglue_splitfilters(const char *text);
// Whether an open panel with these filters shows the item: all without
// filters; an item whose name matches one (wildcards, any case); a
// symbolic link to a folder, or to a file that matches; else a folder.
bool widgetglue_shouldshow(const char *path, const std::vector<juce::String> &filters);

// ---- Process and system facts ----------------------------------------------------------

// A release text ("6.1.0-18-amd64") packed as binary-coded decimal: major
// in bits 16-23, minor 8-15, patch 0-7, and the three parts in the out
// values; 0 (parts left as they were) when a part is above 99. Any thread.
long widgetglue_packversion(const char *release, long *major, long *minor, long *patch);
// The atoms of an environment value read as message text ("," and ";"
// ordinary), at most max of them into out: their count. Main thread.
long widgetglue_valueatoms(const char *value, t_atom *out, long max);

// The kernel's release packed as above (0 when unknown), and its parts.
long cocoa_utils_get_sysv(void);
long cocoa_utils_get_sysvers(long *major, long *minor, long *patch);
// The distribution's name (PRETTY_NAME of /etc/os-release, else the
// kernel's release).
t_symbol *cocoa_utils_get_systemversion(void);
long cocoa_utils_get_pid(void);
long cocoa_utils_get_processorcount(void);
long long cocoa_utils_get_physicalmemory(void);
t_symbol *cocoa_utils_get_hostname(void);
t_symbol *cocoa_utils_get_processname(void);
// The program's arguments, its path first, as a new array of new string
// objects that it frees with itself (object_free); null without any.
t_atomarray *cocoa_utils_get_arguments(void);
// A new dictionary of the environment: each variable's value as at most
// 256 atoms under its name; null for an empty environment. The caller
// frees it (object_free). Main thread.
t_dictionary *cocoa_utils_get_environment(void);

#endif
