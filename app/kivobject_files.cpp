// The application object's messages that open, close and export patcher
// files by name, the document, editing and window settings, "setoption",
// and downloads through the "kivurl" object.
#include "app/kivobject_files.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/appfunctions.h"
#include "app/commandline.h"
#include "app/kivobject.h"
#include "kernel/files/doctype.h"
#include "kernel/object/dispatch_internal.h"
#include "patcher/documents/devicefile.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/classlookup.h"
#include "kiv/dictutil.h"
#include "kiv/desktop.h"
#include "kiv/fileformat.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/sysfile.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kernel/services/appflags.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/kivwindow.h"
#include "ui/console/kivwindowcontroller.h"

extern "C" {
// Startup values of settings. Several are passed by address to the set_flag, get_flag and
// set_patchersize templates below, which read or write them in place.
double g_kiv_importfontscale = 1.0;
char g_kiv_enablepathcache = 1;
char g_kiv_enabledatabase = 1;
char g_kiv_sort_patcher_dict_on_save = 0;
short g_kiv_defaultpatcherwidth = 640;
short g_kiv_defaultpatcherheight = 480;
long g_kiv_scrollbarwidth = 0;
char g_buffer_cords_to_image = 0;
long g_kiv_buffer_to_image_length_or_width = 0;
char g_kiv_showstylemap = 0;
char g_kiv_nopclose = 0;
// The preference table's (preftable.cpp).
extern char g_kiv_autoboxedit_patching;
// Declared here because the flag templates take the variable's address as a template argument.
extern char g_kiv_selecttextonclick_patching;
}

namespace {

// State shared by the handlers in this file. openfile_deferred fills openfronts through
// openfront_register, kiv_notify empties it, and kiv_tinge and kivobj_openfront look patchers up
// in it.
struct FilesState {
    // Main thread. The patchers "openfilefront" opened, by name; each
    // leaves when its patcher tells it is freed.
    std::unordered_map<t_symbol *, t_object *> openfronts;
    t_object *kivurl = nullptr;  // made on the first download, kept
    bool cursorhidden = false;   // "hidecursor" until "showcursor"
};

FilesState s_files;

t_symbol *nobox() { return gensym("nobox"); }

// ---- Opening and closing files ------------------------------------------------------------------

// A named file is found among the documents' types; those the patcher
// loader does not read but the document types open (projects, lessons,
// packages) go to the handlers of dropped files instead.
bool dropped_type(t_fourcc type)
{
    // True for a type that has an open handler but no load handler. A type without a row in the
    // table gives false, so openfile_load goes on and tries to load it as a patcher.
    const doctype *row = doctype_find(type);
    return row && row->open && !row->load;
}

// Opens the file under the name: the patcher bound to it, or null (the
// name in use, no such file, a type handed on, nothing loaded).
t_object *openfile_load(t_symbol *name, t_symbol *file, short path)
{
    // A name stands for one object at a time, so a bound name is refused before any file is
    // searched for or loaded.
    if (name->s_thing) {
        error("openfile: %s: symbol in use", name->s_name);
        return nullptr;
    }
    // The search gets a writable copy, so the symbol's own text stays as it was for the error
    // message. Longer names are cut to fit the buffer.
    char filename[KIV_PATH_CHARS];
    std::snprintf(filename, sizeof filename, "%s", file->s_name);
    t_fourcc type = 0;
    // Folder 0 means that none was given: the search path is used, limited to the document types.
    // Any other folder is taken as it is, without a search.
    if (!path) {
        t_fourcc types[TYPELIST_MAXTYPES] = {};
        const short ntypes = doctype_typelist(TYPELIST_DOCUMENTS, types, TYPELIST_MAXTYPES);
        if (locatefile_extended(filename, &path, &type, types, ntypes) != 0) {
            error("openfile: %s: file not found", file->s_name);
            return nullptr;
        }
    } else {
        // Failing to read the file's info is not an error here: the type stays 0 and fileload
        // decides.
        t_fileinfo info = {};
        if (path_fileinfo(filename, path, &info) == 0)
            type = info.fi_type;
    }
    // A file of a folder given by id is handed on by its type as well.
    if (dropped_type(type)) {
        // Null is returned here without an error message: the file was handed on, but there is no
        // patcher to bind to the name.
        dropload(filename, path);
        return nullptr;
    }
    t_object *p = fileload(filename, path);
    if (!p)
        return nullptr;
    object_method(p, gensym("front"));
    // This binding is what makes a later "openfile" with the same name fail as in use, until
    // kiv_closefile or openfront_register clears it.
    name->s_thing = p;
    return p;
}

// Moves a freshly loaded patcher from its name's binding into openfronts. From then on kiv_tinge
// and kivobj_openfront find it through the map, and the name itself is free again.
void openfront_register(t_kivapp *x, t_symbol *name, t_object *p)
{
    s_files.openfronts[name] = p;
    object_addattr_parse(p, "openfrontname", gensym("symbol"), 0x200, name->s_name);
    // Sets the symbol itself after the attribute was added from text, so the final value does not
    // depend on how that text was parsed.
    object_attr_setsym(p, gensym("openfrontname"), name);
    // The attachment brings the patcher's "free" message to kiv_notify, which drops the map entry.
    // Without it the map would keep a pointer to a freed patcher. If attaching fails at first, the
    // second call registers the patcher under "nobox" as well.
    if (object_attach_byptr(x, p) != 0)
        object_attach_byptr_register(x, p, nobox());
    name->s_thing = nullptr;
}

// The queued work of "openfile" and "openfilefront": name, file, folder.
void openfile_deferred(t_kivapp *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac < 3)
        return;
    t_symbol *name = atom_getsym(av);
    const bool front = s == gensym("openfilefront");
    if (front) {
        // A front patcher that is already open is shown again rather than loaded a second time.
        // This has to come before openfile_load, since the name's binding was cleared and would
        // not reveal that the patcher exists.
        auto it = s_files.openfronts.find(name);
        if (it != s_files.openfronts.end()) {
            object_method(it->second, gensym("vis"));
            return;
        }
    }
    t_object *p = openfile_load(name, atom_getsym(av + 1), static_cast<short>(atom_getlong(av + 2)));
    // Enters the patcher in the map only if it was loaded and the name is still bound to it. A
    // plain "openfile" skips this and leaves the name bound.
    if (front && p && name->s_thing == p)
        openfront_register(x, name, p);
}

// Both open messages pass through here and differ only in the symbol s, which openfile_deferred
// reads to choose between them. The atoms' order, name, file, folder, must match the order in
// which they are read there.
void openfile_queue(t_kivapp *x, t_symbol *s, t_symbol *name, t_symbol *file, t_atom_long path)
{
    t_atom args[3];
    atom_setsym(args, name);
    atom_setsym(args + 1, file);
    atom_setlong(args + 2, path);
    defer_typed<openfile_deferred>(x, s, 3, args);
}

void kiv_openfile(t_kivapp *x, t_symbol *name, t_symbol *file, t_atom_long path)
{
    openfile_queue(x, gensym("openfile"), name, file, path);
}

void kiv_openfilefront(t_kivapp *x, t_symbol *name, t_symbol *file, t_atom_long path)
{
    openfile_queue(x, gensym("openfilefront"), name, file, path);
}

void free_later(t_object *p) { object_free(p); }

void kiv_closefile(t_kivapp *, t_symbol *name)
{
    t_object *p = kivobj_thing(name);
    if (!p || !jpatcher_is_patcher(p)) {
        error("closefile: no patcher associated with %s", name->s_name);
        return;
    }
    object_method(p, gensym("clean"));
    // The patcher is freed from the queue and not inside this call, so a message that comes from
    // the patcher being closed can finish first.
    defer_low_typed<free_later>(p, nullptr, 0, nullptr);
    // Clearing the binding at once lets the same name be opened again even before the queued free
    // has run.
    name->s_thing = nullptr;
}

void *kiv_notify(t_kivapp *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == gensym("free")) {
        // The message brings the sender and not its name, so the map is searched by value. The
        // loop must stop after the erase, which makes the iterator invalid. Senders that are not
        // in the map are ignored.
        for (auto it = s_files.openfronts.begin(); it != s_files.openfronts.end(); ++it)
            if (it->second == sender) {
                s_files.openfronts.erase(it);
                object_detach_byptr(x, sender);
                break;
            }
    } else if (msg == gensym("scanstatus") || msg == gensym("scanstatus_complete")) {
        // -1 stands for no scan running. A progress of 0 already counts as scanning and sets
        // "inscan"; data that is no dictionary, or has no "progress" entry, leaves -1 and sets the
        // empty symbol.
        t_atom_long progress = -1;
        if (data && object_classname_compare(static_cast<t_object *>(data), gensym("dictionary")))
            dictionary_getdeflong(static_cast<t_dictionary *>(data), gensym("progress"), &progress, -1);
        object_attr_setsym(&x->ob, gensym("vstscan"), progress >= 0 ? gensym("inscan") : gensym(""));
    }
    return nullptr;
}

// ---- Exporting images -----------------------------------------------------------------------------

void kiv_exportimage(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av) {
        error("exportimage: missing arguments\n");
        return;
    }
    t_symbol *name = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    t_object *p = kivobj_thing(name);
    if (!p || !jpatcher_is_patcher(p)) {
        error("exportimage: no patcher associated with %s", name ? name->s_name : "(null)");
        return;
    }
    // The export works from a view of the patcher, so a patcher that has none is refused.
    t_object *view = jpatcher_get_firstview(p);
    if (!view) {
        error("exportimage: no patcherview for patcher");
        return;
    }
    kivobj_exportimage_args args;
    // The patcher's name is already used up, so parsing starts at the second atom. If no export
    // function is installed, the message ends here without an effect.
    kivobj_exportimage_parse(ac - 1, av + 1, &args);
    if (auto fn = kivobj_files_seams_get().exportimage)
        fn(view, args.file, args.option, &args.rect);
}

// "tinge" and "showtinge": the boxes of an opened-front patcher named by
// their scripting names.
void kiv_tinge(t_kivapp *, t_symbol *s, long ac, t_atom *av)
{
    if (ac < 2 || atom_gettype(av) != A_SYM)
        return;
    // Looks in openfronts alone, so patchers opened with plain "openfile" are not reached.
    auto it = s_files.openfronts.find(atom_getsym(av));
    if (it == s_files.openfronts.end())
        return;
    // Collects the boxes that were found; atoms that are not symbols and names without a box are
    // skipped. The vector may move its atoms as it grows, so their address is taken only after the
    // loop.
    std::vector<t_atom> boxes;
    for (long i = 1; i < ac; ++i) {
        if (atom_gettype(av + i) != A_SYM)
            continue;
        if (t_object *box = jpatcher_getnamedbox(it->second, atom_getsym(av + i))) {
            boxes.emplace_back();
            atom_setobj(&boxes.back(), box);
        }
    }
    if (!boxes.empty())
        if (auto fn = kivobj_files_seams_get().later)
            fn(s, static_cast<long>(boxes.size()), boxes.data());
}

// ---- Downloads ----------------------------------------------------------------------------------------

void kiv_urlcompletion_project(t_object *, t_symbol *s, long ac, t_atom *av)
{
    // A response without both a status and a body entry is dropped without an error message.
    auto *response = ac >= 1 ? static_cast<t_dictionary *>(atom_getobj(av)) : nullptr;
    if (!response || !dictionary_hasentry(response, gensym("status")) || !dictionary_hasentry(response, gensym("body")))
        return;
    t_atom_long status = 0, length = 0;
    dictionary_getlong(response, gensym("status"), &status);
    const char *body = nullptr;
    dictionary_getstring(response, gensym("body"), &body);
    // 200 is HTTP's OK and 304 its Not Modified. A good status with no body text falls through to
    // the error below.
    if ((status == 200 || status == 304) && body) {
        dictionary_getdeflong(response, gensym("content_length_download"), &length, 0);
        t_atom file;
        atom_setsym(&file, s ? s : gensym(""));
        // A download of length 0 ends without unpacking and without an error.
        if (length != 0)
            if (auto fn = kivobj_files_seams_get().later)
                fn(gensym("project_unpack"), 1, &file);
        return;
    }
    error("url: status reponse %ld", static_cast<long>(status));
}

void kiv_openprojecturl(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    std::string url = atom_string(av);
    if (url.find("http") == std::string::npos) {
        error("openprojecturl: malformed URL");
        return;
    }
    std::string file;
    size_t slash = url.rfind('/');
    // With a slash in the first atom, that atom is the whole address and its last part the file
    // name: one ending in "/packs/song.kivzip" gives "song.kivzip". Further atoms are then
    // ignored.
    if (slash != std::string::npos) {
        file = url.substr(slash + 1);
    } else {
        // Without a slash the address is put together from the atoms: "packs" and "song.kivzip"
        // add "/packs/song.kivzip". The last part that contains ".kivzip" names the file; if there
        // is none, the name stays empty.
        for (long i = 1; i < ac; ++i) {
            const std::string part = atom_string(av + i);
            url += "/" + part;
            if (part.find(".kivzip") != std::string::npos)
                file = part;
        }
    }
    kiv_openurl(url.c_str(), file.c_str(), kiv_urlcompletion_project);
}

// ---- Converting patchers into snippets -----------------------------------------------------------------

constexpr int kSnipDepth = 32;  // folders nested deeper (or linked in a loop) are left out

// Turns a folder's name inside its parent into a folder id by way of the absolute path. 0 means
// failure, and snip_convert skips such a folder.
short subfolder(short parent, const char *name)
{
    char pathname[KIV_PATH_CHARS] = {};
    char leaf[KIV_PATH_CHARS] = {};
    short folder = 0;
    if (path_toabsolutesystempath(parent, name, pathname) != 0 || path_frompathname(pathname, &folder, leaf) != 0)
        return 0;
    return folder;
}

// Each patcher file of the folder is copied into the target as a snippet,
// loaded, shown and saved back in place; each subfolder is made in the
// target and converted the same way. The target itself is never entered.
void snip_convert(short from, short to, short target, int depth)
{
    // The first call has depth 0, so folders down to depth 32 are converted and depth 33 returns
    // at once.
    if (depth > kSnipDepth)
        return;
    // The whole listing is read and the folder closed before any work starts. The recursion
    // therefore never holds more than one folder open, and files written on the way cannot change
    // the listing.
    std::vector<std::pair<std::string, t_fourcc>> entries;
    if (t_folderstate *folder = path_openfolder(from)) {
        char name[KIV_PATH_CHARS] = {};
        t_fourcc type = 0;
        while (path_foldernextfile(folder, &type, name, 0))
            entries.emplace_back(name, type);
        path_closefolder(folder);
    }
    for (const auto &[name, type] : entries) {
        if (type == fileformat_fourcc("fold")) {
            short source = subfolder(from, name.c_str()), made = 0;
            // The target may lie inside the source, as when the desktop itself is converted;
            // comparing the ids keeps it from being converted into itself. A subfolder that can't
            // be created is left out with all it holds.
            if (source && source != target && path_createfolder(to, name.c_str(), &made) == 0)
                snip_convert(source, made, target, depth + 1);
        } else if (type == fileformat_fourcc("JSON")) {
            // Only the last suffix is replaced: "a.b.kivpat" becomes "a.b.kivsnip". A name without
            // a dot is kept whole, because rfind's npos makes substr take everything.
            const std::string snip = name.substr(0, name.rfind('.')) + ".kivsnip";
            if (path_copyfile(from, name.c_str(), to, snip.c_str()) != 0)
                continue;
            // Loads the copy and not the source file, so saving never touches the folder being
            // converted.
            if (t_object *p = jpatcher_load(snip.c_str(), to, 0, nullptr)) {
                object_method(p, gensym("vis"));
                jpatcher_saveto(p, nullptr, snip.c_str(), to, 0);
                object_free(p);
            }
        }
    }
}

void kiv_kivpat_to_kivsnip(t_kivapp *)
{
    short source = 0;
    if (getfolder(&source) == 0 && source)
        kivobj_kivpat_to_kivsnip(source);
}

}  // namespace

void kivobj_kivpat_to_kivsnip(short source)
{
    const short desktop = path_desktopfolder();
    std::string name = "Converted Snippets";
    // Finds the first free name: if "Converted Snippets" and "Converted Snippets 1" exist, the
    // loop ends with "Converted Snippets 2". The limit keeps it from running on without end.
    for (int n = 1; path_exists(desktop, name.c_str()) && n < 10000; ++n)
        name = "Converted Snippets " + std::to_string(n);
    short target = 0;
    if (path_createfolder(desktop, name.c_str(), &target) == 0)
        snip_convert(source, target, target, 0);
}

namespace {

// ---- Document, editing and window settings --------------------------------------------------------------

template <char *Flag>
void set_flag(t_kivapp *, t_atom_long on)
{
    *Flag = on != 0;
}

// The variable is a template argument, so each setting gets a function of its own that can be
// registered without any extra data.
template <char *Flag>
void get_flag(t_kivapp *, t_symbol *receiver)
{
    kivobj_answer_long(receiver, *Flag);
}

void kiv_getimportfontscale(t_kivapp *, t_symbol *receiver) { kivobj_answer_float(receiver, g_kiv_importfontscale); }

template <short *Size>
void set_patchersize(t_kivapp *, t_atom_long value)
{
    // Tests the value after narrowing it, so the number checked is the number stored. 100 leaves
    // the old size, 101 is the smallest accepted, and 40000 turns negative as a 16-bit short and
    // is ignored.
    if (static_cast<short>(value) > 100)
        *Size = static_cast<short>(value);
}

template <short *Size>
void get_patchersize(t_kivapp *, t_symbol *receiver)
{
    kivobj_answer_long(receiver, *Size);
}

void kiv_setdialogpath(t_kivapp *, t_symbol *key, t_symbol *folder) { fileutils_setdialogpath(key, folder); }

void kiv_scrollbarwidth(t_kivapp *, t_atom_long width) { g_kiv_scrollbarwidth = static_cast<long>(width); }

void kiv_buffercordstoimage(t_kivapp *, t_atom_long value)
{
    const char on = value != 0;
    // Setting the same state again does nothing, so the notice is posted only on a real change.
    // Any nonzero value counts as on.
    if (on == g_buffer_cords_to_image)
        return;
    g_buffer_cords_to_image = on;
    // PatcherComponent has a switch of its own, which must change together with the global.
    PatcherComponent::setBufferCordsToImage(on);
    post("buffer cords to image set, reload patcher to take effect");
}

void kiv_buffertoimagesize(t_kivapp *, t_atom_long size)
{
    g_kiv_buffer_to_image_length_or_width = static_cast<long>(size);
}

// Passes a message on to the function installed as "later"; without one the message is dropped
// silently.
void hand_over(t_symbol *s, long ac, t_atom *av)
{
    if (auto fn = kivobj_files_seams_get().later)
        fn(s, ac, av);
}

// The console, cursor and menu bar are the window layer's.
void kiv_handover(t_kivapp *, t_symbol *s, long ac, t_atom *av) { hand_over(s, ac, av); }

// The console reads the kernel's mirror switch on every post.
void kiv_setmirror(t_kivapp *, t_atom_long on) { kiv_setmirrortoconsole(on != 0); }
void kiv_getmirror(t_kivapp *, t_symbol *receiver) { kivobj_answer_long(receiver, kiv_getmirrortoconsole()); }

// Empties the global console, as its window's Clear does.
void kiv_clearkivwindow(t_kivapp *) { kivwindow_clear(kivwindow_global()); }

// There is no bar shared by the whole screen here: every window's own bar
// hides or shows.
void kiv_hidemenubar(t_kivapp *) { cocoa_utils_showmenubar(0); }
void kiv_showmenubar(t_kivapp *) { cocoa_utils_showmenubar(1); }

// The pointer is hidden once: a second hide waits for a show.
void kiv_cursor(t_kivapp *, t_symbol *s, long, t_atom *)
{
    const bool hide = s == gensym("hidecursor");
    // Also ignores "showcursor" while the pointer is not hidden, so hides and shows reach the
    // window layer strictly in turn, beginning with a hide.
    if (hide == s_files.cursorhidden)
        return;
    s_files.cursorhidden = hide;
    hand_over(s, 0, nullptr);
}

void kiv_movecursor(t_kivapp *, t_atom_long x, t_atom_long y)
{
    jmouse_setposition_global(static_cast<short>(x), static_cast<short>(y));
}

void kiv_pupdate(t_kivapp *, t_atom_long x, t_atom_long y)
{
    jmouse_setposition_global(static_cast<int>(x), static_cast<int>(y));
}

void refresh_deferred(t_object *) { kiv_refreshall(); }

// Queued, so the refresh does not run inside the handling of the message itself.
void kiv_refresh(t_kivapp *x) { defer_typed<refresh_deferred>(x, nullptr, 0, nullptr); }

void kiv_updateclippings(t_kivapp *) { jmenu_command_invalidate(gensym("pastefrom"), nullptr, nullptr); }

void kiv_shortcut(t_kivapp *, t_symbol *s, long ac, t_atom *av)
{
    // Fewer than two arguments are ignored without an error.
    if (ac >= 2)
        hand_over(s, ac, av);
}

// "setoption": an option name and a value.
void kiv_setoption(t_kivapp *x, t_symbol *option, t_atom_long value)
{
    // Options are matched one by one, and an unknown name is ignored without an error.
    if (option == gensym("cantclosetoplevelpatchers")) {
        g_kiv_nopclose = static_cast<char>(value);
    } else if (option == gensym("usesearchpath")) {
        // A nonzero value adds the application's folder to the search path; zero does not take it
        // out again.
        if (value)
            path_addpath(path_getapppath(), 1, 0);
    } else if (option == gensym("noloadbangdisable")) {
        noloadbangdisable_set(static_cast<long>(value));
    } else if (option == gensym("searchformissingfiles")) {
        // The sense is reversed: turning the search for missing files off turns the exclusive flag
        // on.
        g_collective_exclusive = value == 0;
    } else if (option == gensym("overdrive")) {
        object_attr_setchar(&x->ob, gensym("overdrive"), static_cast<char>(value));
    } else if (option == gensym("kivwindowvisible")) {
        object_attr_setchar(&x->ob, gensym("kivatstartup"), static_cast<char>(value));
        kivwindow_mayshow();
    }
}

}  // namespace

// ---- Shared ------------------------------------------------------------------------------------------------

void kivobj_exportimage_parse(long ac, const t_atom *av, kivobj_exportimage_args *out)
{
    *out = kivobj_exportimage_args{};
    // The index moves on only when an atom has the expected type, so file and option can each be
    // left out. "a.png 1 0 0 100 50" gives the file, option 1 and the rectangle 0 0 100 50.
    long i = 0;
    if (i < ac && atom_gettype(av + i) == A_SYM)
        out->file = atom_getsym(av + i++);
    if (i < ac && atom_gettype(av + i) == A_LONG)
        out->option = static_cast<long>(atom_getlong(av + i++));
    // The rectangle needs four atoms after the option. Four integers without an option before them
    // leave three, since the first is taken as the option, and the rectangle keeps its default.
    if (ac - i >= 4)
        out->rect = t_rect{atom_getfloat(av + i), atom_getfloat(av + i + 1), atom_getfloat(av + i + 2),
                           atom_getfloat(av + i + 3)};
}

// The request is built entry by entry: the URL stays one value whatever
// it holds, so no quote, blank or "@" in it can add keys to the request.
void kiv_openurl(const char *url, const char *filename, kivobj_urlcompletion completion)
{
    // The object is made once and used again for later downloads. If its class is not found or it
    // can't be made, the function returns without calling the completion, and the next download
    // tries again.
    if (!s_files.kivurl && class_findbyname(gensym("box"), gensym("kivurl")))
        s_files.kivurl = static_cast<t_object *>(object_new(gensym("box"), gensym("kivurl")));
    if (!s_files.kivurl)
        return;
    char fullname[KIV_PATH_CHARS] = {};
    // The download goes to the temporary folder under the given name; the overwrite entry below
    // lets a repeated download replace the earlier file.
    path_topotentialname(path_tempfolder(), filename ? filename : "", fullname, 0);
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    dictionary_appendsym(d, gensym("http_method"), gensym("get"));
    dictionary_appendsym(d, gensym("url"), gensym(url ? url : ""));
    dictionary_appendsym(d, gensym("filename_out"), gensym(fullname));
    dictionary_appendlong(d, gensym("overwrite_output_file"), 1);
    // The completion is passed along with the bare file name, while the request itself holds the
    // full path.
    object_method(s_files.kivurl, gensym("set_dictionary"), d, reinterpret_cast<void *>(completion),
                  gensym(filename ? filename : ""));
    object_free(d);
}

t_object *kivobj_openfront(t_symbol *name)
{
    // Uses find because indexing the map would add an empty entry for an unknown name.
    auto it = s_files.openfronts.find(name);
    return it == s_files.openfronts.end() ? nullptr : it->second;
}

void kivobj_files_messages(const kivbuild &b)
{
    // A_DEFLONG lets the folder be left out; it then arrives as 0, which openfile_load takes as a
    // request to search.
    kivobj_documented<kiv_openfile, A_SYM, A_SYM, A_DEFLONG>(b, "openfile");
    b.addmethod<kiv_openfilefront, A_SYM, A_SYM, A_DEFLONG>("openfilefront");
    kivobj_documented<kiv_closefile>(b, "closefile");
    b.addmethod<kiv_exportimage>("exportimage");
    // The two names share one handler, which passes on the name it was called by.
    b.addmethod<kiv_tinge>("tinge");
    b.addmethod<kiv_tinge>("showtinge");
    b.addmethod<kiv_notify, A_CANT>("notify");
    b.addmethod<kiv_handover>("openlesson");
    b.addmethod<kiv_openprojecturl>("openprojecturl");

    // Both spellings work on the same flag, so a value set through one is read back through the
    // other.
    b.addmethod<set_flag<&g_kiv_autoboxedit_patching>>("autoboxedit");
    b.addmethod<set_flag<&g_kiv_autoboxedit_patching>>("autoboxedit_patching");
    b.addmethod<get_flag<&g_kiv_autoboxedit_patching>>("getautoboxedit");
    b.addmethod<get_flag<&g_kiv_autoboxedit_patching>>("getautoboxedit_patching");
    b.addmethod<set_flag<&g_kiv_selecttextonclick_patching>>("selecttextonclick_patching");
    b.addmethod<get_flag<&g_kiv_selecttextonclick_patching>>("getselecttextonclick_patching");
    b.addmethod<kiv_getimportfontscale>("getimportfontscale");
    kivobj_documented<get_flag<&g_kiv_enablepathcache>>(b, "getenablepathcache");
    b.addmethod<set_flag<&g_kiv_enabledatabase>>("db.enable");
    b.addmethod<set_flag<&g_kiv_use_slow_but_complete_searching>>("useslowbutcompletesearching");
    b.addmethod<set_flag<&g_kiv_sort_patcher_dict_on_save>>("sortpatcherdictonsave");
    b.addmethod<set_flag<&g_kiv_setdlgtofilepath>>("setdlgtofilepath");
    b.addmethod<get_flag<&g_kiv_setdlgtofilepath>>("getsetdlgtofilepath");
    b.addmethod<kiv_setdialogpath>("setdialogpath");
    kivobj_documented<set_patchersize<&g_kiv_defaultpatcherwidth>>(b, "setdefaultpatcherwidth");
    kivobj_documented<set_patchersize<&g_kiv_defaultpatcherheight>>(b, "setdefaultpatcherheight");
    kivobj_documented<get_patchersize<&g_kiv_defaultpatcherwidth>>(b, "getdefaultpatcherwidth");
    kivobj_documented<get_patchersize<&g_kiv_defaultpatcherheight>>(b, "getdefaultpatcherheight");
    b.addmethod<kiv_scrollbarwidth>("setdefaultscrollbarwidth");
    b.addmethod<kiv_buffercordstoimage>("buffercordstoimage");
    b.addmethod<kiv_buffertoimagesize>("kivbuffertoimagesize");
    b.addmethod<kiv_setmirror>("setmirrortoconsole");
    b.addmethod<kiv_getmirror>("getmirrortoconsole");
    b.addmethod<kiv_clearkivwindow>("clearkivwindow");
    kivobj_documented<kiv_hidemenubar>(b, "hidemenubar");
    kivobj_documented<kiv_showmenubar>(b, "showmenubar");
    // kiv_cursor compares its message with "hidecursor" and takes anything else as a show, so
    // these names must stay as they are.
    kivobj_documented<kiv_cursor>(b, "hidecursor");
    kivobj_documented<kiv_cursor>(b, "showcursor");
    b.addmethod<kiv_movecursor, A_DEFLONG, A_DEFLONG>("movecursor");
    kivobj_documented<kiv_pupdate>(b, "pupdate");
    kivobj_documented<kiv_refresh>(b, "refresh");
    b.addmethod<kiv_updateclippings>("updateclippings");
    b.addmethod<set_flag<&g_kiv_showstylemap>>("showstylemap");
    b.addmethod<kiv_handover>("newobj_border");
    b.addmethod<kiv_shortcut>("shortcut");
    b.addmethod<kiv_setoption, A_SYM, A_DEFLONG>("setoption");
    b.addmethod<kiv_kivpat_to_kivsnip>("kivpat_to_kivsnip");
}

void kivobj_files_reset_for_tests()
{
    s_files.openfronts.clear();
    // Freed and set to null, so the next download makes a new object.
    if (s_files.kivurl)
        object_free(s_files.kivurl);
    s_files.kivurl = nullptr;
    s_files.cursorhidden = false;
    g_kiv_nopclose = 0;
    g_buffer_cords_to_image = 0;
    // Reset along with the global above, as kiv_buffercordstoimage sets both.
    PatcherComponent::setBufferCordsToImage(false);
    kivobj_look_reset_for_tests();
}

// ---- Device files ------------------------------------------------------------------------------------------

namespace {

// These two drop the application object and the message name, since the device file functions need
// just the arguments.
void kiv_makehkvd(t_kivapp *, t_symbol *, long ac, t_atom *av) { devicefile_make(ac, av); }
void kiv_openhkvd(t_kivapp *, t_symbol *, long ac, t_atom *av) { devicefile_open(ac, av); }

}  // namespace

void kivobj_devicefile_messages(const kivbuild &b)
{
    b.addmethod<kiv_makehkvd>("makehkvd");
    b.addmethod<kiv_openhkvd>("openhkvd");
}
