// The application object's file, window, appearance and service messages:
// the document and editing settings they write, and the seam through which
// the subsystems that own the work behind some of them (image export, box
// colours, colour themes, translations, package information, the URL
// launcher, and the windows, styles, fonts and Clue window) take it over
// when they land. Every message checks its arguments
// and posts its own errors; with the seam's defaults nothing opens.
#ifndef KIV_APP_KIVOBJECT_FILES_H
#define KIV_APP_KIVOBJECT_FILES_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

// Settings written by the messages on the main thread; the subsystems that
// own the behaviour read them (on any thread, a byte or word at a time).
extern "C" {
extern double g_kiv_importfontscale;          // 1.0
extern char g_kiv_enablepathcache;            // 1
extern char g_kiv_enabledatabase;             // 1
extern char g_kiv_sort_patcher_dict_on_save;
extern short g_kiv_defaultpatcherwidth;       // 640
extern short g_kiv_defaultpatcherheight;      // 480
extern long g_kiv_scrollbarwidth;
extern char g_buffer_cords_to_image;
extern long g_kiv_buffer_to_image_length_or_width;
extern char g_kiv_showstylemap;
extern char g_kiv_nopclose;                   // "cantclosetoplevelpatchers"
}

// A box colour as the colour table keeps it: three 16-bit components.
struct kivobj_rgb16 {
    unsigned short red, green, blue;
};

// The work other subsystems do for these messages. Any member may be null:
// the default stands for it. Main thread.
struct kivobj_files_seams {
    // Writes the view's image (file null: the exporter asks), option and
    // rectangle as given (all 0: the whole view). Default: the view's own
    // export (patcherview_doexportimage, the option its resolution).
    void (*exportimage)(t_object *view, t_symbol *file, long option, const t_rect *rect);
    // Box colour 1..15 set (save non-zero: the table is saved) and 0..15
    // read. Defaults: nothing set; black read.
    void (*boxcolor_setcolor)(long index, const kivobj_rgb16 *color, short save);
    void (*box_getcolor)(long index, kivobj_rgb16 *color);
    // A colour theme loaded from or saved to the file (flag words as the
    // theme layer takes them): 0 on success. Default: -1, nothing done.
    long (*theme_load)(const char *name, short path, long flags);
    long (*theme_save)(const char *name, short path, long flags);
    // True when a translation of that name is installed. Default: none is.
    bool (*translation_exists)(t_symbol *name);
    // The platform's name for a language code, null when it has none.
    // Default: "English" for "en", null otherwise.
    const char *(*language_name)(const char *code);
    // The installed packages' information (a new dictionary the caller
    // frees), null when there is none. Default: null.
    t_dictionary *(*packages_info)(long flags);
    // Opens the URL in the desktop's browser: 0, or the launcher's error.
    // Only addresses urllaunch_allowed takes reach it. Default: the
    // desktop's opener (urllaunch_open, -1 when it cannot be started).
    long (*launch_url)(const char *url);
    // Messages whose whole work belongs to a later subsystem (windows,
    // console, cursor and menu bar, styles, colours, fonts, font panel,
    // object categories, shortcuts, lessons, Clue window, reference pages),
    // handed over after their argument checks
    // with the arguments as sent. Default: nothing.
    void (*later)(t_symbol *message, long ac, t_atom *av);
};

// Installs the seams (null: every default). Main thread.
void kivobj_set_files_seams(const kivobj_files_seams *seams);
const kivobj_files_seams &kivobj_files_seams_get();

// The optional parts of "exportimage" after the patcher name: a file name,
// an option and a rectangle. False when ac is 0.
struct kivobj_exportimage_args {
    t_symbol *file = nullptr;
    long option = 0;
    t_rect rect = {};
};
void kivobj_exportimage_parse(long ac, const t_atom *av, kivobj_exportimage_args *out);

// Downloads the URL into the named file of the temporary folder through
// the "kivurl" object; the completion function gets the response
// dictionary and the file name. Nothing without a "kivurl" class.
using kivobj_urlcompletion = void (*)(t_object *x, t_symbol *s, long ac, t_atom *av);
void kiv_openurl(const char *url, const char *filename, kivobj_urlcompletion completion);
// Converts the patchers in the folder (and its subfolders) into snippets
// in a new folder "Converted Snippets" (or "Converted Snippets <n>") on
// the desktop.
void kivobj_kivpat_to_kivsnip(short source);
// The patcher "openfilefront" opened under the name, or null.
t_object *kivobj_openfront(t_symbol *name);
// The language name "settranslation" last recorded (null before).
t_symbol *translation_current();

// Forgets the opened-front table, the jargon dictionary, the "kivurl"
// object, the recorded translation and the settings, for tests.
void kivobj_files_reset_for_tests();
void kivobj_look_reset_for_tests();

#endif
