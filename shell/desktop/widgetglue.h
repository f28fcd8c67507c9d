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
#include "kiv/jgraphics.h"
#include "kiv/linklist.h"
#include "kiv/object.h"

#include <string>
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

// ---- Font and colour panels ---------------------------------------------------------------

// There is no system font panel: showing waits for the toolkit's own, so
// show does nothing and isvisible is 0. Main thread.
void cocoa_utils_fontpanel_show(long flag);
long cocoa_utils_fontpanel_isvisible(void);
// Selects the font (a name as the font list spells it, "DejaVu Sans Bold"
// too; when none is installed, the preferences' default font, else the
// toolkit's sans-serif face) at the size (12 when not positive), with the
// colour when given, and keeps the fixed-width-only flag. Main thread.
void cocoa_utils_fontpanel_setselection(const char *name, const t_jrgba *color, long fixedwidthonly,
                                        long multiple, double size);
// What the user changed in the font panel: the family (null, or one not
// installed: unchanged), the size (not positive: unchanged) and the
// colour (null: unchanged).
typedef struct _fontpanel_choice {
    const char *family;
    double size;
    const t_jrgba *color;
} t_fontpanel_choice;
// Takes the change (null: none) into the selection, unless fixed-width
// faces alone are wanted and the new one is not: then the selection stays
// and the panel is refreshed later on the main queue. Either way the
// application object's "fontpanelfontname", "fontpanelfontsize" and, when
// a colour is known, "fontpanelfontcolor" hold the selected font. Does
// nothing before a selection is set. Main thread.
void cocoa_utils_fontpanel_handle_change(const t_fontpanel_choice *choice);
// The selected font's name (cut to size bytes with its zero) and size: 0,
// or -1 before a selection is set. Main thread.
long cocoa_utils_fontpanel_getselection(char *family, long size, double *points);

// The receiver hears "colorchanged" (a pointer to the new t_jrgba) when the
// user changes the colour panel's colour, and "panelclosing" when the user
// closes it; never for a colour the program sets. init must come first:
// show and setcolor do nothing before it. The panel is a window floating
// above the others, with the alpha control when alpha is non-zero; it
// keeps the receiver until the next init, so a receiver being freed calls
// init with null first. Main thread.
void cocoa_utils_colorpanel_init(t_object *receiver);
void cocoa_utils_colorpanel_show(const t_jrgba *color, long alpha);
void cocoa_utils_colorpanel_setcolor(const t_jrgba *color);
// Test hooks: the colour panel's window (null until shown) and forgetting
// both panels' state.
juce::Component *widgetglue_colorpanel_window(void);
void widgetglue_colorpanel_reset(void);
void widgetglue_fontpanel_reset(void);

// ---- Windows, cursor, restart and language -----------------------------------------------

// Toggles the view's window between maximised and its own size.
void cocoa_utils_zoom(juce::Component *view);
void cocoa_utils_miniaturizeall(void);
// Nothing to do on Linux (no application-wide Windows and Edit menus, no
// reference counts to keep for callers).
void cocoa_utils_updatewindowsmenu(void);
void cocoa_utils_editmenustatus(void);
void cocoa_utils_retain(void *object);
void cocoa_utils_release(void *object);
// 0: the system is not the old one the defaults once made allowances for.
long cocoa_utils_runninglion(void);
// 1: scroll bars always show.
long cocoa_utils_getscrollbarpreference(void);
// A new plain white component the caller owns (delete).
juce::Component *cocoa_utils_new_autoreleased_nsview(void);
// Hides nest: the cursor shows again once every hide is undone; a show
// without a hide does nothing. The count of hides not undone (tests).
// Main thread.
void cocoa_utils_hidecursor(void);
void cocoa_utils_showcursor(void);
long widgetglue_hiddencursors(void);
// kivapp_relaunch: 0 when the program quits to start again, else -1.
long cocoa_utils_relaunchkiv(void);
// The user's language tag ("de-DE") and its name in that language
// ("Deutsch (Deutschland)"), as read from the environment when the program
// was loaded; a code's name in the user's language. Each text is a new
// block the caller frees with sysmem_freeptr (null when out of memory); an
// empty code has an empty name. Main thread.
void cocoa_utils_getpreferredlanguage(char **code, char **name);
void cocoa_utils_getnameforlanguagecode(const char *code, char **name);
// The language tag of these variables' values: LANGUAGE's first entry,
// else the first of LC_ALL, LC_MESSAGES and LANG naming a language (not C
// or POSIX), without encoding or modifier; "en" when none does. Any thread.
std::string widgetglue_languagetag(const char *language, const char *all, const char *messages, const char *lang);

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
// symbolic link to a folder, or to a file that matches; else a folder that
// is not a package (a folder with a registered suffix), unless packages
// are shown as folders. Any thread: the panel lists on a thread of its own.
bool widgetglue_shouldshow(const char *path, const std::vector<juce::String> &filters,
                           bool packagesasfolders = false);

// The open panel: the title (null: none), the first folder (0: the
// toolkit's own start), the pattern text (widgetglue_splitfilters) and the
// mode bits: 1 files may be chosen, 2 folders may be, 4 several items may
// be. Filters holding "*.hkvd" bring a "Show Package Contents" check box.
// The chosen files and folders in order; none when cancelled or without a
// display. Main thread: the panel is modal.
std::vector<juce::File> widgetglue_openpanel(const char *title, short initialpath, const char *patterns,
                                             long mode);
// The list's patterns in an open panel for a file (or, with folder set, a
// folder). Chosen: 0, the first item's name (KIV_PATH_CHARS bytes) and
// folder, and with type the list's criterion the name meets (kind 0, type
// 0 when none). Cancelled: 1, the outputs unchanged. Main thread.
long cocoa_utils_openfiledialog_filetypelist(const char *title, short initialpath, char *name, short *path,
                                             t_filetypecriterion *type, const t_filetypelist *list, long folder);
// The same for a list of four-character types (at most 128 of count): the
// type becomes the criterion's type, or 0 when a suffix or none matched.
long cocoa_utils_openfiledialog(const char *title, short initialpath, char *name, short *path, t_fourcc *type,
                                const t_fourcc *types, long count, long folder);
// One chosen item of a multiple-choice panel: its folder, its name (empty
// for a folder) and its four-character type ('fold' for a folder, 0 when
// the registry has none).
typedef struct _widgetglue_choice {
    short path;
    char name[514];
    t_fourcc type;
} t_widgetglue_choice;
// A panel of the types' patterns in the mode (bits as above). Chosen: 0 and
// *list a new read-only list of t_widgetglue_choice records in order, which
// frees them with itself (object_free); an item without a folder id is
// left out. Cancelled: 1 and *list null. Main thread.
long cocoa_utils_openmultiplefiledialog(const char *title, short initialpath, t_linklist **list, long unused,
                                        const t_fourcc *types, long count, long mode);

// ---- Document types and the save dialog ------------------------------------------------------

// The program's document types, read from "kivdocumenttypes.json" in the
// interfaces folder when first asked for: its "CFBundleDocumentTypes" entries, each
// a name ("CFBundleTypeName"), four-character types
// ("CFBundleTypeOSTypes"), suffixes with or without their point
// ("CFBundleTypeExtensions") and MIME content types
// ("LSItemContentTypes"). widgetglue_documenttypes_read reads a file in
// place of the table: 0, or -1 when it cannot be read (the reader posts
// why); an entry that is not a dictionary is posted and left out. Reset
// forgets the table and what save dialogs learned (tests). Main thread.
// cocoa_utils_init_document_controller (app/appfunctions.h) names the
// start-up's file, which the table's first use then reads.
long widgetglue_documenttypes_read(const char *name, short folder);
void widgetglue_documenttypes_reset(void);
// The names of the document types that list the four-character type: one
// per suffix of each (and the suffix with its point), or one with the
// empty suffix for a type without suffixes. None, and fallback set: one
// name, the content type of the type's first registered suffix, else the
// four characters. *count holds the room on entry and the number written
// on return. 0; -1 for a null count.
long cocoa_utils_ostype_to_cfbundletypes(t_fourcc type, t_symbol **names, t_symbol **suffixes, long *count,
                                         long fallback);
// The first content type of the last document type listing the suffix
// (without its point, any case); null when none does.
t_symbol *cocoa_utils_extension_to_cfbundleuti(const char *extension);
// The names of the document types listing the suffix, or one empty name
// when none does; *count as above. 0; -1 for a null count.
long cocoa_utils_extension_to_cfbundletypes(const char *extension, t_symbol **names, long *count);
// The content type of a suffix (without its point): the program's own,
// else the system's MIME type for it, else "application/x-extension-"
// and the suffix in lower case. Null for null.
t_symbol *widgetglue_contenttype_forextension(const char *extension);
// The description a save dialog offered the content type with; the type
// itself when it has none. Null for null.
t_symbol *cocoa_utils_displaynamefortype(t_symbol *type);

// One type a save dialog offers: its content type, description (null:
// none), suffix with its point (the empty symbol for any file) and the
// list's criterion it came from.
struct widgetglue_savetype {
    t_symbol *identifier;
    t_symbol *description;
    t_symbol *suffix;
    t_filetypecriterion criterion;
};
// The types a save dialog offers for the list: each suffix criterion's,
// and one per suffix registered for each four-character type, each once;
// the type of the suggested name's suffix first. "public.content" alone,
// and *anyfile set, for an empty list, one of "TEXT" or type 0 alone, or a
// list that gives no type. The descriptions, suffixes and criteria are
// kept for the run. Main thread.
std::vector<widgetglue_savetype> widgetglue_savetypes(const t_filetypelist *list, const char *initialname,
                                                      bool *anyfile);
// The shell's save panel for the list, starting in the folder (0: its own
// start) with the suggested name (may be null). Chosen: 0, the name
// (KIV_PATH_CHARS bytes) and folder, and the criterion of the type chosen
// (the list's first for any file; kind 0, type 0 when none). Cancelled: -1,
// the outputs unchanged. Every panel is modal: the view is not used. Main
// thread.
long cocoa_utils_savedialog_filetypelist(juce::Component *view, char *name, short *path, t_filetypecriterion *type,
                                         const t_filetypelist *list, short initialpath, const char *initialname);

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
