// The application object's appearance and service messages: box colours,
// colour themes, styles and fonts, file formats and the search path,
// revealing files, help and reference pages, the Clue window's jargon,
// translations, the version check of opened documents, the remote-object
// server, and the messages kept so that old patches get no error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/appfunctions.h"
#include "app/appshell.h"
#include "app/kivobject.h"
#include "app/kivobject_files.h"
#include "app/remote/kivserver.h"
#include "app/urllaunch.h"
#include "graphics/text/fontinfo_internal.h"
#include "kernel/host.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jnewobj.h"
#include "kiv/linklist.h"
#include "kiv/sysmem.h"
#include "kiv/atomtext.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/syslog.h"
#include "objects/through.h"
#include "patcher/objdata.h"
#include "ui/console/jclue.h"

namespace {

// ---- Seams and their defaults ---------------------------------------------------------------------

void no_boxcolor(long, const kivobj_rgb16 *, short) {}
void black_boxcolor(long, kivobj_rgb16 *c) { *c = kivobj_rgb16{0, 0, 0}; }
// The -1 is what sends kiv_loadtheme on to the packages' folders. With this default each attempt
// there fails as well, so no theme is loaded.
long no_theme(const char *, short, long) { return -1; }
bool no_translation(t_symbol *) { return false; }
const char *language_name(const char *code) { return std::strcmp(code, "en") == 0 ? "English" : nullptr; }
t_dictionary *no_packages(long) { return nullptr; }
void nothing_later(t_symbol *, long, t_atom *) {}

// A view writes its own image ("exportimage").
const kivobj_files_seams kDefaults = {patcherview_doexportimage,
                                      no_boxcolor,
                                      black_boxcolor,
                                      no_theme,
                                      no_theme,
                                      no_translation,
                                      language_name,
                                      no_packages,
                                      urllaunch_open,
                                      nothing_later};

// One instance, s_look, holds what these handlers keep between messages. The seams start as
// kDefaults, so a handler can call through them before kivobj_set_files_seams has ever run.
struct LookState {
    // Main thread.
    kivobj_files_seams seams = kDefaults;
    t_dictionary *jargon = nullptr;        // from the first "definejargon" to "killjargon"
    // Read or created by the first translation_set that accepts a language, then kept and
    // rewritten by later ones. The state owns it until the reset for tests frees it.
    t_dictionary *translationprefs = nullptr;
    t_symbol *translation = nullptr;       // the last recorded
    t_symbol *refgen[3] = {};              // source, destination and test folders
};

LookState s_look;

void later(t_symbol *s, long ac, t_atom *av) { s_look.seams.later(s, ac, av); }

// For messages with no arguments to check here. The selector goes along because several names
// share this handler, and it alone tells the receiver which message was sent.
void kiv_handover(t_kivapp *, t_symbol *s, long ac, t_atom *av) { later(s, ac, av); }

// The object list's categories: the badge is the symbol itself, which
// lives as long as the run.
void kiv_addobjecttocategory(t_kivapp *, t_symbol *object, t_symbol *category)
{
    // A std::exception ends here as a posted error, so it does not travel up into the code that
    // dispatched the message.
    try {
        objdata_addobjecttocategory(object, category);
    } catch (const std::exception &) {
        error("addobjecttocategory: out of memory");
    }
}

void kiv_setbadgeforcategory(t_kivapp *, t_symbol *category, t_symbol *badge)
{
    try {
        objdata_setcategorybadge(category, badge);
    } catch (const std::exception &) {
        error("setbadgeforcategory: out of memory");
    }
}

// Tests the count and the pointer before reading the atom, so handlers can call it with ac 0 or av
// null. Callers rely on it before they use atom_getsym(av).
bool first_is_symbol(long ac, t_atom *av) { return ac >= 1 && av && atom_gettype(av) == A_SYM; }

// ---- Colours, styles and themes -------------------------------------------------------------------

void kiv_boxcolor(t_kivapp *, t_atom_long index, t_atom_long red, t_atom_long green, t_atom_long blue,
                  t_atom_long save)
{
    // Colour 0 can be read by kiv_getboxcolor but not set, hence the different lower bound. Other
    // indexes are ignored without an error.
    if (index < 1 || index > 15)
        return;
    // Moves a component of 0..255 into the high byte of the 16-bit form: 255 becomes 65280. The
    // cast keeps 16 bits, so only the low eight bits of the argument count, and 256 gives 0.
    auto component = [](t_atom_long v) { return static_cast<unsigned short>(v << 8); };
    const kivobj_rgb16 c = {component(red), component(green), component(blue)};
    s_look.seams.boxcolor_setcolor(static_cast<long>(index), &c, save != 0);
}

void kiv_getboxcolor(t_kivapp *, t_atom_long index, t_symbol *receiver)
{
    if (index < 0 || index > 15)
        return;
    // Zeroed first, so a seam that leaves the colour untouched still yields black.
    kivobj_rgb16 c = {};
    s_look.seams.box_getcolor(static_cast<long>(index), &c);
    t_atom rgb[3];
    // Undoes the shift in kiv_boxcolor: 65280 >> 8 is 255 again. The receiver therefore sees the
    // same 0..255 range that "boxcolor" takes.
    atom_setlong(rgb, c.red >> 8);
    atom_setlong(rgb + 1, c.green >> 8);
    atom_setlong(rgb + 2, c.blue >> 8);
    kivobj_answer(receiver, gensym("list"), 3, rgb);
}

// Takes exactly five atoms, the first a symbol, and drops anything else silently. The types of the
// other four are left to whoever handles the message.
void kiv_setcolor(t_kivapp *, t_symbol *s, long ac, t_atom *av)
{
    if (ac == 5 && first_is_symbol(ac, av))
        later(s, ac, av);
}

void kiv_setdefaultstylecolor(t_kivapp *, t_symbol *s, long ac, t_atom *av)
{
    if (first_is_symbol(ac, av))
        later(s, ac, av);
}

// The "themes" folder inside the "interfaces" folder of the search path,
// 0 when either is missing.
short themes_folder()
{
    // Works in two steps because the search path only yields "interfaces": that folder's id is
    // turned into the pathname of "themes" inside it, and the pathname back into a folder id. The
    // name buffer is there only because the call needs somewhere to write.
    short interfaces = 0;
    if (path_sysnameinpath("interfaces", &interfaces) != 0 || !interfaces)
        return 0;
    char pathname[KIV_PATH_CHARS] = {};
    char name[KIV_PATH_CHARS] = {};
    short themes = 0;
    if (path_toabsolutesystempath(interfaces, "themes", pathname) != 0 ||
        path_frompathname(pathname, &themes, name) != 0)
        return 0;
    return themes;
}

constexpr long kThemeSaveFlags = 6;
constexpr long kThemeLoadFlags = 2;

// Settles a name and a folder id, then hands both to the seam. A symbol argument gives them
// directly; without one the user is asked through the save dialog.
void kiv_savetheme(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    if (first_is_symbol(ac, av)) {
        // When the argument does not resolve to a folder and a name, its text is used as the file
        // name. Both outputs are set anew because the failed call may have written to them, and
        // the zero path then selects the themes folder below.
        if (path_frompotentialpathname(atom_getsym(av)->s_name, &path, name) != 0) {
            std::snprintf(name, sizeof name, "%s", atom_getsym(av)->s_name);
            path = 0;
        }
    } else {
        std::snprintf(name, sizeof name, "%s", "default.kivtheme");
        t_fourcc type = fileformat_fourcc("kvCT");
        t_fourcc types[1] = {type};
        // A non-zero result means that no file was chosen, and nothing is saved. On success the
        // dialog has replaced both the suggested name and the path.
        if (saveasdialog_extended(name, &path, &type, types, 1) != 0)
            return;
    }
    // Zero stands for "no folder yet". It stays zero when themes_folder finds nothing, and the
    // seam is then called with path 0.
    if (!path)
        path = themes_folder();
    s_look.seams.theme_save(name, path, kThemeSaveFlags);
}

// The theme is looked for in the program's themes, then in those of the
// packages, in order.
bool theme_from_packages(const char *name)
{
    // The list belongs to this function and is freed before it returns. It is null when there is
    // nothing to walk.
    t_object *list = packages_createsubpathlist("interfaces", 0);
    if (!list)
        return false;
    auto *folders = reinterpret_cast<t_linklist *>(list);
    bool loaded = false;
    // Stops at the first package whose theme loads. A file that is found but fails to load does
    // not end the search; the next package is tried.
    for (t_atom_long i = 0, n = linklist_getsize(folders); i < n && !loaded; ++i) {
        // The list's items are folder ids stored in the pointer value itself, not addresses. They
        // must be narrowed back like this and never dereferenced.
        const auto interfaces = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(folders, i)));
        char pathname[KIV_PATH_CHARS] = {};
        char file[KIV_PATH_CHARS] = {};
        char folder[KIV_PATH_CHARS] = {};
        short themes = 0, found = 0;
        // path_resolvefile gets a writable copy, made afresh for each package, so the name passed
        // to theme_load stays as the caller gave it.
        std::snprintf(file, sizeof file, "%s", name);
        // The order matters: each call uses the result of the one before. The last one keeps the
        // loader from being asked for a file that the package does not have.
        if (path_toabsolutesystempath(interfaces, "themes", pathname) == 0 &&
            path_frompathname(pathname, &themes, folder) == 0 && path_resolvefile(file, themes, &found) == 0)
            loaded = s_look.seams.theme_load(name, themes, kThemeLoadFlags) == 0;
    }
    object_free(list);
    return loaded;
}

// Tries the program's own themes folder first and turns to the packages only when that load fails.
// An empty symbol counts as no argument and selects the default theme.
void kiv_loadtheme(t_kivapp *x, t_symbol *, long ac, t_atom *av)
{
    const char *name = "default.kivtheme";
    if (first_is_symbol(ac, av) && atom_getsym(av)->s_name[0])
        name = atom_getsym(av)->s_name;
    if (s_look.seams.theme_load(name, themes_folder(), kThemeLoadFlags) != 0)
        theme_from_packages(name);
    // Sent whether or not a theme was loaded, so "refresh" follows each "loadtheme".
    typedmess(&x->ob, gensym("refresh"), 0, nullptr);
}

// ---- File formats, the search path and revealing files ---------------------------------------------

void kiv_fileformat(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    // The first two atoms must be symbols; the rest are optional and read by position: flags,
    // description, then the kinds.
    if (ac < 2 || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_SYM)
        return;
    const long flags = ac > 2 ? static_cast<long>(atom_getlong(av + 2)) : 0;
    t_symbol *description = ac > 3 ? atom_getsym(av + 3) : nullptr;
    std::vector<t_symbol *> kinds;
    // Everything from the fifth atom on is a kind: with six atoms, indexes 4 and 5 give two of
    // them.
    for (long i = 4; i < ac; ++i)
        kinds.push_back(atom_getsym(av + i));
    // Makes sure that the array passed on has at least one element, so the count is never 0.
    if (kinds.empty())
        kinds.push_back(gensym(""));
    // The array belongs to the local vector and is valid only while this call runs.
    fileformat_addmulti(atom_getsym(av), atom_getsym(av + 1), flags, description, static_cast<long>(kinds.size()),
                        kinds.data());
}

void kiv_definesniffer(t_kivapp *, t_symbol *, long ac, t_atom *av) { fileformat_definesniffer(ac, av); }
void kiv_definekind(t_kivapp *, t_symbol *, long ac, t_atom *av) { filekind_define(ac, av); }
void kiv_dumpkinds(t_kivapp *) { filekind_dump(); }

void kiv_definesubstitution(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    // Needs the name and at least one atom after it. The remaining ac - 1 atoms are passed on as
    // they stand, whatever their types.
    if (ac >= 2 && first_is_symbol(ac, av))
        substitute_set(atom_getsym(av), ac - 1, av + 1);
}

// Serves both "setsearchpath" and "setsearchpath_nonrecursive". The selector is passed on because
// nothing else tells the two apart.
void kiv_setsearchpath(t_kivapp *x, t_symbol *s, long ac, t_atom *av) { path_setsearchpath(&x->ob, s, ac, av); }
void kiv_sethelppath(t_kivapp *x, t_symbol *folder) { path_sethelppath(&x->ob, folder); }
void kiv_setactionpath(t_kivapp *x, t_symbol *folder) { path_setactionpath(&x->ob, folder); }
// A file a message adds is found for this run; it does not join the
// user's own list of single files, which later runs search too.
void kiv_addfiletosearchpath(t_kivapp *, t_symbol *file) { path_doaddfile(file->s_name, 0); }
void kiv_removefilefromsearchpath(t_kivapp *, t_symbol *file) { path_removefile(file->s_name); }

// Shows the file in the desktop's file manager through the outside
// "workspace" class; without it nothing is revealed.
void reveal(short path, const char *name)
{
    if (!class_findbyname(gensym("nobox"), gensym("workspace")))
        return;
    auto *w = static_cast<t_object *>(object_new(gensym("nobox"), gensym("workspace")));
    if (!w)
        return;
    // object_method takes untyped, pointer-sized arguments, so the short is widened first and the
    // const is cast away. The object exists for this one call and is freed right after it.
    object_method(w, gensym("revealinfinder"), reinterpret_cast<void *>(static_cast<t_ptr_int>(path)),
                  const_cast<char *>(name));
    object_free(w);
}

// Looks for the name along the search path, then tries it as a pathname, and warns when neither
// gives a file that can be turned into an absolute pathname.
void kiv_reveal(t_kivapp *, t_symbol *file)
{
    char name[KIV_PATH_CHARS] = {};
    char pathname[KIV_PATH_CHARS] = {};
    // The lookup gets a writable copy because a symbol's text is shared by everyone who holds the
    // symbol.
    std::snprintf(name, sizeof name, "%s", file->s_name);
    short path = 0;
    t_fourcc type = 0;
    // The second attempt starts again from the symbol's text, not from the buffer, which the
    // failed first attempt may have changed.
    const bool found = locatefile_extended(name, &path, &type, nullptr, 0) == 0 ||
                       path_frompotentialpathname(file->s_name, &path, name) == 0;
    // Joins folder and name into an absolute pathname and splits it again, so reveal gets the pair
    // as path_frompathname forms it, however the file was found.
    if (!found || path_toabsolutesystempath(path, name, pathname) != 0 ||
        path_frompathname(pathname, &path, name) != 0) {
        object_warn(nullptr, "Could not locate file at path %s", file->s_name);
        return;
    }
    reveal(path, name);
}

// Uses the same join and split as kiv_reveal, but takes no argument and gives up without a
// warning.
void kiv_reveal_resources(t_kivapp *, t_symbol *, long, t_atom *)
{
    char pathname[KIV_PATH_CHARS] = {};
    char name[KIV_PATH_CHARS] = {};
    short parent = 0;
    if (path_toabsolutesystempath(path_appsupport_kivfolder(), "", pathname) != 0 ||
        path_frompathname(pathname, &parent, name) != 0)
        return;
    reveal(parent, name);
}

// ---- Help, reference, Clue window and translation ----------------------------------------------------

void launch_deferred(t_object *, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    const char *text = atom_string(av);
    // Checked here, ahead of the seam, so that a replacement launcher also receives only addresses
    // urllaunch_allowed takes. Keep the test before the call.
    if (!urllaunch_allowed(text)) {
        error("launchbrowser: %s: not a web, mail or document address", text);
        return;
    }
    if (long err = s_look.seams.launch_url(text))
        error("Kiv could not launch URL. err = %ld", err);
}

// Only the first atom is handed on; further arguments are dropped. The address is checked in
// launch_deferred, not here, so a refusal is posted when the deferred call runs.
void kiv_launchbrowser(t_kivapp *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac >= 1 && av)
        defer_medium_typed<launch_deferred>(x, s, 1, av);
}

// Builds the page's file name from the class name, so "foo" looks for "foo.kivref.xml", and asks
// the application object itself to show it through "showdoc".
void htmlref_deferred(t_kivapp *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    const char *classname = atom_string(av);
    char name[KIV_PATH_CHARS] = {};
    std::snprintf(name, sizeof name, "%s.kivref.xml", classname);
    short path = 0;
    t_fourcc type = 0;
    char pathname[KIV_PATH_CHARS] = {};
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0 ||
        path_toabsolutesystempath(path, name, pathname) != 0) {
        error("Kiv could not locate %s.kivref.xml", classname);
        error("Please make sure that the xml object ");
        error("reference is in the Kiv search path.");
        return;
    }
    t_atom doc;
    // The atom holds a symbol, not the local buffer, so the pathname remains valid after this
    // function returns.
    atom_setsym(&doc, gensym(pathname));
    object_method_typed(&x->ob, gensym("showdoc"), 1, &doc, nullptr);
}

void kiv_htmlref(t_kivapp *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac >= 1 && av)
        defer_medium_typed<htmlref_deferred>(x, s, 1, av);
}

void kiv_showclue_message(t_kivapp *x, t_symbol *s, long ac, t_atom *av) { kiv_showclue(&x->ob, s, ac, av); }

// The clue window shows the term, keeping the kind of the last text.
void clue_write(t_symbol *term, const char *text) { jclue_writetext(-1, term->s_name, text); }

void kiv_jargon(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    if (!first_is_symbol(ac, av))
        return;
    t_symbol *term = atom_getsym(av);
    // "clear" is a command here, not a term: it blanks the window. That is why kiv_definejargon
    // refuses to define it.
    if (term == gensym("clear")) {
        clue_write(gensym(""), "");
        return;
    }
    // A term with no definition, or no dictionary at all, leaves the window showing what it had.
    const char *text = nullptr;
    if (s_look.jargon && dictionary_getstring(s_look.jargon, term, &text) == 0 && text)
        clue_write(term, text);
}

// The first atom is the term and the others together form its text. The dictionary is made on the
// first valid definition, so a run that defines none never has one.
void kiv_definejargon(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !first_is_symbol(ac, av) || atom_getsym(av) == gensym("clear"))
        return;
    if (!s_look.jargon)
        s_look.jargon = dictionary_new();
    if (!s_look.jargon) {
        error("could not initialize jargon dictionary");
        return;
    }
    // Size 0 and a null pointer let atom_gettext allocate the text. The buffer is ours and is
    // freed below whether or not the definition was stored.
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac - 1, av + 1, &size, &text, 0) == 0 && text)
        dictionary_appendstring(s_look.jargon, atom_getsym(av), text);
    sysmem_freeptr(text);
}

// Clearing the pointer is what lets a later "definejargon" start a new dictionary and keeps
// "jargon" off the freed one. The reset for tests calls this with a null application, so the first
// parameter must stay unused.
void kiv_killjargon(t_kivapp *)
{
    if (s_look.jargon)
        object_free(s_look.jargon);
    s_look.jargon = nullptr;
}

// One body for three messages, each registered with its own slot number. Which must stay within
// the three elements of refgen.
template <int Which>
void kiv_setrefgenpath(t_kivapp *, t_symbol *folder)
{
    s_look.refgen[Which] = folder;
}

// English whatever the installed translations: the empty name, "en", or a
// name whose code ("(en)", or its first two letters) is "en".
bool is_english(const char *name)
{
    if (!name[0] || std::strcmp(name, "en") == 0)
        return true;
    // A code in parentheses wins over the start of the name: "English (en)" is compared from "en)"
    // and matches, "French (fr)" from "fr)" and does not. Without parentheses the name itself is
    // compared, so "en-GB" matches.
    const char *paren = std::strchr(name, '(');
    const char *code = paren ? paren + 1 : name;
    return std::strncmp(code, "en", 2) == 0;
}

// Records the language in memory first and in the preferences second, so the choice holds for this
// run even when no preferences can be read or written.
void translation_set(t_symbol *language)
{
    t_symbol *name = language;
    if (is_english(language->s_name)) {
        const char *platform = s_look.seams.language_name("en");
        // The quotation marks are part of the recorded name: with the default seam it is "English
        // (en)" inside quotes. is_english accepts that form too, so the recorded name can be
        // passed back in.
        name = platform ? gensym(("\"" + std::string(platform) + " (en)\"").c_str()) : gensym("en");
    } else if (!s_look.seams.translation_exists(language)) {
        error("%s: no such translation", language->s_name);
        // An unknown language returns before anything is recorded, so the earlier choice stands.
        return;
    }
    s_look.translation = name;
    short prefs = 0;
    const bool folder = preferences_path("", 0, &prefs) == 0;
    // The file is read once, before the first write, so that its other entries survive the
    // rewrite. With no preferences folder the read is skipped; then, or when the read fails, an
    // empty dictionary takes its place.
    if (!s_look.translationprefs && (!folder || dictionary_read("translation2.kivpref", prefs,
                                                                &s_look.translationprefs) != 0))
        s_look.translationprefs = dictionary_new();
    if (!s_look.translationprefs)
        return;
    // The flag is cleared before the append because a dictionary marked read-only is not to be
    // changed.
    dictionary_readonly(s_look.translationprefs, 0);
    dictionary_appendsym(s_look.translationprefs, gensym("current_translation"), name);
    // Without a preferences folder the entry stays in memory only.
    if (folder)
        dictionary_write(s_look.translationprefs, "translation2.kivpref", prefs);
}

void kiv_settranslation(t_kivapp *, t_symbol *language) { translation_set(language); }

// The counterpart of kiv_loadbangresume. The answer is set to 0 when the caller gave an atom for
// it, so that atom is never left unset.
t_kiv_err kiv_loadbangsuspend(t_kivapp *, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    loadbang_suspend();
    return KIV_ERR_NONE;
}

t_kiv_err kiv_loadbangresume(t_kivapp *, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    loadbang_resume();
    return KIV_ERR_NONE;
}

// Documents of a newer major version open all the same, with a word of
// warning; the answer never refuses them.
t_atom_long kiv_checkpatcherversion(t_kivapp *, t_atom_long major, t_atom_long, t_atom_long)
{
    const long version = kivversion();
    // The version keeps one number in each group of four bits, the major in bits 8 to 11: 0x812
    // would read as 8.1.2.
    const long own = (version >> 8) & 0xF;
    // Only the major number decides. A document from a later minor version of the same major gets
    // no warning, and the other two arguments are not looked at.
    if (own >= major)
        return 0;
    post("You are opening a patcher or device created with Kiv %ld in an older", static_cast<long>(major));
    post("version of the software (%ld.%ld.%ld). It's possible that everything", own, (version >> 4) & 0xF,
         version & 0xF);
    post("will work as expected, but please be aware that some of its functionality");
    post("may not be backward-compatible with this version.");
    post("The newest version of Kiv is available at https://kiv-music.org/download");
    return 0;
}

// ---- Remote-object server and remote sends -------------------------------------------------------------

void kiv_startkivserver(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    // A trace of the start, for whoever follows the server's life: behind
    // "--log".
    if (g_kiv_startuplog)
        cpost("kiv_startkivserver\n");
    kivserver_startkivserver(ac, av);
}

void kiv_stopkivserver(t_kivapp *) { kivserver_stopkivserver(); }

void kiv_handleremotesend(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    // Expects the receiver's name, a message name, then that message's arguments:
    // "handleremotesend foo list 1 2" sends "list" with two atoms to foo. With just the two names
    // the count passed on is 0.
    if (ac < 2 || !first_is_symbol(ac, av) || atom_gettype(av + 1) != A_SYM)
        return;
    t_object *thing = kivobj_thing(atom_getsym(av));
    // The class test must come before the cast: the name may be bound to any kind of object, and
    // only a "through" may be treated as a t_through. Otherwise the message is dropped without an
    // error.
    if (thing && object_classname_compare(thing, gensym("through")))
        through_scheduler_sendit(reinterpret_cast<t_through *>(thing), nullptr, nullptr, 0, atom_getsym(av + 1),
                                 ac - 2, av + 2);
}

void kiv_nothing(t_kivapp *, t_symbol *, long, t_atom *) {}

// The font map and the old font table (graphics/text/).
template <long (*F)(void *, t_symbol *, t_symbol *)>
void kiv_fontmap(t_kivapp *x, t_symbol *name, t_symbol *replacement)
{
    // The table function is fixed at compile time by the template argument, so four messages share
    // this body. Its result is not used.
    F(x, name, replacement);
}

void kiv_fontinfo(t_kivapp *x, t_atom_long number, t_symbol *name) { fontinfo_add(x, static_cast<long>(number), name); }

}  // namespace

// A member left null keeps its default.
template <typename Fn>
void or_default(Fn &fn, Fn fallback)
{
    if (!fn)
        fn = fallback;
}

// Replaces the whole set. The new one starts from the struct given, not from what was installed,
// so a seam left out of a second call does not keep its earlier function. The struct is copied and
// need not outlive the call.
void kivobj_set_files_seams(const kivobj_files_seams *seams)
{
    kivobj_files_seams s = seams ? *seams : kDefaults;
    or_default(s.boxcolor_setcolor, kDefaults.boxcolor_setcolor);
    or_default(s.box_getcolor, kDefaults.box_getcolor);
    or_default(s.theme_load, kDefaults.theme_load);
    or_default(s.theme_save, kDefaults.theme_save);
    or_default(s.translation_exists, kDefaults.translation_exists);
    or_default(s.language_name, kDefaults.language_name);
    or_default(s.packages_info, kDefaults.packages_info);
    or_default(s.launch_url, kDefaults.launch_url);
    or_default(s.later, kDefaults.later);
    s_look.seams = s;
}

// Refers to the live state, not a copy: a later kivobj_set_files_seams changes what the holder
// sees.
const kivobj_files_seams &kivobj_files_seams_get() { return s_look.seams; }

t_symbol *translation_current() { return s_look.translation; }

// Frees both dictionaries and clears their pointers, so the next messages build them again. The
// preferences file on disk is left as it is.
void kivobj_look_reset_for_tests()
{
    kiv_killjargon(nullptr);
    if (s_look.translationprefs)
        object_free(s_look.translationprefs);
    s_look.translationprefs = nullptr;
    s_look.translation = nullptr;
    s_look.seams = kDefaults;
}

// Ties each message name to its handler. Where names share one, either the handler tells them
// apart by the selector or they are plain aliases, as with "launchbrowser" and "launch_browser".
void kivobj_look_messages(const kivbuild &b)
{
    b.addmethod<kiv_boxcolor>("boxcolor");
    b.addmethod<kiv_getboxcolor>("getboxcolor");
    b.addmethod<kiv_setcolor>("setcolor");
    b.addmethod<kiv_setdefaultstylecolor>("setdefaultstylecolor");
    b.addmethod<kiv_handover>("resetdefaultstyle");
    b.addmethod<kiv_savetheme>("savetheme");
    b.addmethod<kiv_loadtheme>("loadtheme");
    b.addmethod<kiv_handover>("listcolorfiles");
    b.addmethod<kiv_handover>("favoritefont");
    b.addmethod<kiv_fontmap<fontmap_add>, A_SYM, A_SYM>("fontmap");
    b.addmethod<kiv_fontmap<fontmap_addgeneric>, A_SYM, A_SYM>("genericfontmap");
    b.addmethod<kiv_fontmap<fontmap_addsave>, A_SYM, A_SYM>("savefontmap");
    b.addmethod<kiv_fontmap<fontmap_addsavegeneric>, A_SYM, A_SYM>("genericsavefontmap");
    b.addmethod<kiv_fontinfo, A_LONG, A_SYM>("fontinfo");

    kivobj_documented<kiv_fileformat>(b, "fileformat");
    b.addmethod<kiv_definesniffer>("definesniffer");
    b.addmethod<kiv_definekind>("definekind");
    b.addmethod<kiv_dumpkinds>("dumpkinds");
    b.addmethod<kiv_definesubstitution>("definesubstitution");
    b.addmethod<kiv_addobjecttocategory>("addobjecttocategory");
    b.addmethod<kiv_setbadgeforcategory>("setbadgeforcategory");
    b.addmethod<kiv_setsearchpath>("setsearchpath");
    b.addmethod<kiv_setsearchpath>("setsearchpath_nonrecursive");
    b.addmethod<kiv_sethelppath, A_DEFSYM>("sethelppath");
    b.addmethod<kiv_setactionpath, A_DEFSYM>("setactionpath");
    b.addmethod<kiv_addfiletosearchpath>("addfiletosearchpath");
    b.addmethod<kiv_removefilefromsearchpath>("removefilefromsearchpath");
    b.addmethod<kiv_reveal>("reveal");
    b.addmethod<kiv_reveal_resources>("reveal_resources");

    kivobj_documented<kiv_launchbrowser>(b, "launchbrowser");
    b.addmethod<kiv_launchbrowser>("launch_browser");
    kivobj_documented<kiv_htmlref>(b, "htmlref");
    b.addmethod<kiv_htmlref>("html_ref");
    b.addmethod<kiv_showclue_message>("showclue");
    b.addmethod<kiv_jargon>("jargon");
    b.addmethod<kiv_definejargon>("definejargon");
    b.addmethod<kiv_killjargon>("killjargon");
    b.addmethod<kiv_setrefgenpath<0>, A_DEFSYM>("setrefgensourcepath");
    b.addmethod<kiv_setrefgenpath<1>, A_DEFSYM>("setrefgendestinationpath");
    b.addmethod<kiv_setrefgenpath<2>, A_DEFSYM>("setrefgentestpath");
    b.addmethod<kiv_handover>("invalidaterefcache");
    b.addmethod<kiv_settranslation, A_DEFSYM>("settranslation");
    b.addmethod<kiv_loadbangsuspend>("loadbangsuspend");
    b.addmethod<kiv_loadbangresume>("loadbangresume");
    b.addmethod<kiv_checkpatcherversion, A_CANT>("checkpatcherversion");

    b.addmethod<kiv_startkivserver>("startkivserver");
    b.addmethod<kiv_stopkivserver>("stopkivserver");
    b.addmethod<kiv_handleremotesend>("handleremotesend");
    // These five names are accepted with whatever arguments and do nothing. Taking one out of the
    // list would make it an unknown message.
    for (const char *m : {"setscrollmultiplier", "fontinfomake", "fontinfomakecode", "exportobjects", "openrefbar"})
        b.addmethod<kiv_nothing>(m);
}
