// A patcher's file identity: its file name and folder, the watcher of its
// file, its full file path and folder path, "filechanged" when the file
// changes on disk, "path" for the thispatcher object, and the name a
// subpatcher takes from its box's text.
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/fileformat.h"
#include "kiv/filewatcher.h"
#include "kiv/paralleltask.h"
#include "kiv/jpatcherfile.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// File names are kept to this many characters.
constexpr size_t kNameChars = 512;

t_symbol *sym(const char *text) { return gensym(text); }

constexpr t_fourcc kPatcherTypes[] = {fileformat_fourcc("JSON"), fileformat_fourcc("TEXT"),
                                      fileformat_fourcc("kivb")};

// The name without the suffix of the patcher's file type (the type its
// suffix is registered for, a JSON patcher without one).
void name_of_type(const char *filename, char *name)
{
    strncpy_zero(name, filename, kNameChars);
    t_fourcc type = fileformat_fourcc("JSON");
    fileformat_type(name, &type);
    fileformat_stripsuffix(name, &type, 1);
}

void name_of_import(const char *filename, char *name)
{
    strncpy_zero(name, filename, kNameChars);
    fileformat_stripsuffixnosub(name, kPatcherTypes, sizeof kPatcherTypes / sizeof kPatcherTypes[0], 1);
}

// A watcher of another file goes; a folder's file gets one.
void watch(t_jpatcher *p, const char *filename, short path)
{
    if (p->filewatcher && !filewatcherclient_matchkeyforpath(p->filewatcher, path, filename))
        patcher_release(p->filewatcher);
    if (path < 0 && !p->filewatcher)
        p->filewatcher = filewatcherclient_new(jpatcher_obj(p), path, filename);
    if (p->filewatcher)
        filewatcherclient_start(p->filewatcher);
}

t_symbol *pathname_sym(short path, const char *name)
{
    char text[KIV_PATH_CHARS];
    return path_topathname(path, name ? name : "", text) == 0 ? gensym(text) : nullptr;
}

t_object *obex_object(t_jpatcher *p, const char *key)
{
    t_object *o = nullptr;
    object_obex_lookup(p, sym(key), &o);
    return o;
}

// A device patcher keeps its file in two obex entries.
bool device_file(t_jpatcher *p, short *vol, t_symbol **name)
{
    t_object *v = obex_object(p, "###pluginvol###");
    t_object *n = obex_object(p, "###pluginfilename###");
    if (!v || !n)
        return false;
    *vol = static_cast<short>(reinterpret_cast<t_ptr_int>(v));
    *name = reinterpret_cast<t_symbol *>(n);
    return true;
}

t_object *plugdevice(t_jpatcher *p)
{
    t_object *device = (g_kiv_target_flags & 0x8) ? obex_object(p, "##plugdevice##") : nullptr;
    return device && !object_isnogood(device) ? device : nullptr;
}

t_symbol *filepath_of(t_jpatcher *p)
{
    t_symbol *empty = psyms().empty;
    t_symbol *found = nullptr;
    short vol = 0;
    t_symbol *devicename = nullptr;
    if (p->path < 0 && p->filename != empty) {
        found = pathname_sym(static_cast<short>(p->path), p->filename->s_name);
    } else if (p->path > 0) {
        if (t_object *device = plugdevice(p))
            found = zgetfn(device, sym("getpath")) ? static_cast<t_symbol *>(object_method(device, sym("getpath")))
                                                   : nullptr;
        else if (device_file(p, &vol, &devicename) && devicename)
            found = pathname_sym(vol, devicename->s_name);
    }
    if (found && found != empty)
        return found;
    return p->filename ? p->filename : empty;
}

t_symbol *pathname_of(t_jpatcher *p)
{
    t_symbol *found = nullptr;
    short vol = 0;
    t_symbol *devicename = nullptr;
    if (p->path < 0) {
        found = pathname_sym(static_cast<short>(p->path), "");
    } else if (p->path > 0) {
        if (t_object *device = plugdevice(p)) {
            if (zgetfn(device, sym("getvol")))
                found = pathname_sym(static_cast<short>(reinterpret_cast<t_ptr_int>(
                                         object_method(device, sym("getvol")))),
                                     "");
        } else if (device_file(p, &vol, &devicename)) {
            found = pathname_sym(vol, "");
        } else if (p->collective) {
            found = pathname_sym(interface_xpcoll_getpath(p->collective), "");
        }
    }
    return found ? found : psyms().empty;
}

t_kiv_err answer_sym(long *ac, t_atom **av, t_symbol *s)
{
    char alloc = 0;
    t_kiv_err err = atom_alloc(ac, av, &alloc);
    if (err == KIV_ERR_NONE)
        atom_setsym(*av, s);
    return err;
}

void filename_message(t_jpatcher *p, const char *name, short path) { jpatcher_filename(jpatcher_obj(p), name, path); }

// The file changed on disk: the box or owner holding the patcher loads it
// again, and the top patcher's clients hear of it.
void jpatcher_filechanged(t_jpatcher *p)
{
    t_object *holder = p->box && !object_isnogood(p->box) ? p->box : p->assoc;
    if (!holder || object_isnogood(holder))
        return;
    // The holder reloads in its own patcher; an associated object of a top
    // patcher has none but this one.
    t_object *parent = jpatcher_get_parentpatcher(jpatcher_obj(p));
    // The holder's reload frees this patcher (a new one takes its place):
    // the top patcher is found before, and watched when it is this one.
    t_object *top = jpatcher_get_toppatcher(jpatcher_obj(p));
    t_objectdeletionwatcher *watch = top == jpatcher_obj(p) ? objectdeletionwatcher_new(top) : nullptr;
    jpatcher_pupdate(parent ? parent : jpatcher_obj(p), holder);
    const bool gone = watch && objectdeletionwatcher_wasobjectdeleted(watch);
    if (watch)
        object_free(reinterpret_cast<t_object *>(watch));
    if (gone || !top)
        return;
    interface_jpatcher_cleardependencylist(reinterpret_cast<struct _jpatcher *>(top));
    object_notify(top, sym("pupdate"), nullptr);
}

// The top patcher's folder, with a final separator, for the thispatcher
// object that asked.
void jpatcher_path(t_jpatcher *p)
{
    if (!p->filename || p->filename == psyms().empty)
        return;
    t_jpatcher *top = jpatcher_if(jpatcher_get_toppatcher(jpatcher_obj(p)));
    char text[KIV_PATH_CHARS];
    if (!top || top->path >= 0 || path_topathname(static_cast<short>(top->path), "", text) != 0)
        return;
    path_finalseparator(text, PATH_STYLE_KIV);
    patcher_thispatcher_sendpath(p, gensym(text));
}

// "p" and "patcher": a subpatcher's box hands it its text, from which it
// takes its name.
void jpatcher_name_message(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    long size = 0;
    char *text = nullptr;
    if (ac > 0 && av && atom_gettext(ac, av, &size, &text, 0) == 0 && text)
        p->name = gensym(text);
    else
        p->name = psyms().empty;
    sysmem_freeptr(text);
    jpatcher_patchernotify(jpatcher_obj(p), sym("title"));
}

}  // namespace

void jpatcher_class_addfile(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<jpatcher_name_message>("patcher");
    b.addmethod<jpatcher_name_message>("p");
    b.addmethod<filename_message, A_CANT>("filename");
    b.addmethod<jpatcher_filechanged, A_CANT>("filechanged");
    b.addmethod<jpatcher_path>("path");
}

t_kiv_err jpatcher_filename_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    t_symbol *name = p->filename && p->filename != psyms().empty ? p->filename : p->title;
    return answer_sym(ac, av, name ? name : psyms().empty);
}

t_kiv_err jpatcher_filepath_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    return answer_sym(ac, av, filepath_of(p));
}

t_kiv_err jpatcher_savefilepath_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    t_symbol *empty = psyms().empty;
    t_symbol *found = empty;
    t_jpatcher *q = p;
    // Up the chain of boxes, bounded against a chain that loops back.
    for (long depth = 0; q && found == empty && depth < 4096; ++depth) {
        found = filepath_of(q);
        q = q->box && !object_isnogood(q->box) ? jbox_patcher(jbox_of(q->box)) : nullptr;
    }
    return answer_sym(ac, av, found);
}

t_kiv_err jpatcher_pathname_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    return answer_sym(ac, av, pathname_of(p));
}

extern "C" void jpatcher_filename(t_object *x, const char *filename, short path) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !filename)
        return;
    char given[kNameChars];
    strncpy_zero(given, filename, kNameChars);
    char name[kNameChars];
    p->path = path;
    if (p->imported) {
        name_of_import(given, name);
        p->legacyfilename = gensym(given);
    } else {
        name_of_type(given, name);
        p->filename = gensym(given);
    }
    p->name = gensym(name);
    watch(p, given, path);
    jpatcher_patchernotify(x, sym("filepath"));
    jpatcher_patchernotify(x, sym("title"));
}

extern "C" t_symbol *jpatcher_getfilepath(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    return p ? filepath_of(p) : psyms().empty;
}

extern "C" t_symbol *jpatcher_getpathname(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    return p ? pathname_of(p) : psyms().empty;
}
