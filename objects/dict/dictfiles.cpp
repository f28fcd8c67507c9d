// Files and the editor window of dict and dictwrap. A dictionary is read
// from and written to JSON or YAML files chosen by the name's suffix; the
// file last read or written is remembered (the cached file) and watched, so
// a change on disk is read in again. The editor shows the dictionary as
// JSON text and parses the text back when it is saved or closed.
//
// Everything here runs on the main thread: the messages queue their work
// to it when they arrive on another thread.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "kernel/base/kiv_assert.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/filewatcher.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "objects/dict/dictobj_internal.h"
#include "plugins/classhooks.h"

namespace {

struct FileTypes {
    t_fourcc json, yaml, dict;
};

const FileTypes &filetypes()
{
    static const FileTypes types = [] {
        FileTypes t{};
        fileformat_cstrtofiletype("JSON", &t.json);
        fileformat_cstrtofiletype("YAML", &t.yaml);
        fileformat_cstrtofiletype("DICT", &t.dict);
        return t;
    }();
    return types;
}

std::string_view suffix_of(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    return dot ? std::string_view(dot) : std::string_view();
}

bool yaml_suffix(std::string_view s) { return s == ".yaml" || s == ".yml"; }

// The suffix rules, case-sensitive, on a name in a KIV_PATH_CHARS buffer: a
// requested JSON or YAML type gets its suffix; no type takes the type of a
// ".json", ".yaml" or ".yml" suffix, and a name with neither becomes JSON
// with ".json"; any other type leaves the name alone.
void dictobj_enforce_filesuffix(char *name, t_fourcc *type)
{
    const FileTypes &t = filetypes();
    std::string_view suffix = suffix_of(name);
    bool json = suffix == ".json";
    bool yaml = yaml_suffix(suffix);
    if (*type == t.json && !json) {
        strncat_zero(name, ".json", KIV_PATH_CHARS);
    } else if (*type == t.yaml && !yaml) {
        strncat_zero(name, ".yaml", KIV_PATH_CHARS);
    } else if (*type == 0) {
        if (!json && !yaml)
            strncat_zero(name, ".json", KIV_PATH_CHARS);
        *type = yaml ? t.yaml : t.json;
    }
}

// The type a message asks for: the dictwrap messages name theirs.
t_fourcc requested_type(t_symbol *message)
{
    const DictSyms &y = dictsyms();
    if (message == y.import_json || message == y.export_json)
        return filetypes().json;
    if (message == y.import_yaml || message == y.export_yaml)
        return filetypes().yaml;
    return 0;
}

// ---- The cached file and its watcher --------------------------------------------------------

void cache_clear(t_dictobj *x)
{
    x->file_abspath = nullptr;
    x->file_path = 0;
    x->file_name = nullptr;
}

// Remembers the file (its folder's id and its own name when it exists);
// false, with the cache cleared, when no absolute path can be made.
bool cache_file(t_dictobj *x, short path, const char *name)
{
    char abspath[KIV_PATH_CHARS];
    if (!name || path_toabsolutesystempath(path, name, abspath) != 0 || !abspath[0]) {
        cache_clear(x);
        return false;
    }
    char filename[KIV_PATH_CHARS];
    short folder = 0;
    if (path_frompathname(abspath, &folder, filename) == 0 && filename[0]) {
        path = folder;
        name = filename;
    }
    x->file_abspath = gensym(abspath);
    x->file_path = path;
    x->file_name = gensym(name);
    return true;
}

void watch(t_dictobj *x, short path, const char *name)
{
    if (x->watcher)
        object_free(x->watcher);
    x->watcher = filewatcher_new(&x->ob, path, name);
    if (x->watcher)
        filewatcher_start(x->watcher);
}

void watch_cached(t_dictobj *x)
{
    if (x->file_name)
        watch(x, x->file_path, x->file_name->s_name);
}

// ---- Reading ------------------------------------------------------------------------------------

// The file's type as the file layer knows it; a suffix it does not know
// (".yaml" is not a registered file type) decides between YAML and JSON.
bool reads_as_yaml(t_fourcc type, const char *name)
{
    const FileTypes &t = filetypes();
    if (type == t.yaml || type == t.json)
        return type == t.yaml;
    return yaml_suffix(suffix_of(name));
}

// Finds the file named by the first atom, or asks with the open dialog.
bool find_file(t_dictobj *x, t_symbol *message, long ac, t_atom *av, char *name, short *path, t_fourcc *type)
{
    const DictSyms &y = dictsyms();
    if (ac <= 0) {
        // A dialog that chose no name (none without an application)
        // counts as cancelled.
        name[0] = 0;
        return interface_open_dialog(name, path, type, nullptr, 0) == 0 && name[0];
    }
    t_symbol *given = atom_getsym(&av[0]);
    strncpy_zero(name, given->s_name, KIV_PATH_CHARS);
    if (message != y.readany && message != y.readagain) {
        t_fourcc want = requested_type(message);
        dictobj_enforce_filesuffix(name, &want);
    }
    if (locatefile_extended(name, path, type, nullptr, 0) != 0) {
        object_error(&x->ob, "file not found: %s", given->s_name);
        return false;
    }
    return true;
}

void doread(t_dictobj *x, t_symbol *message, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    char name[KIV_PATH_CHARS];
    short path = 0;
    t_fourcc type = 0;
    if (!x->dictionary || !find_file(x, message, ac, av, name, &path, &type))
        return;
    t_dictionary *read = nullptr;
    t_kiv_err err = reads_as_yaml(type, name) ? dictionary_read_yaml(name, path, &read)
                                              : dictionary_read(name, path, &read);
    if (err != 0 || !read) {
        if (read)
            object_free(read);
        object_error(&x->ob, "cannot read dictionary: %ld", static_cast<long>(err));
        return;
    }
    dictobj_replacecontents(x, read);
    object_free(read);
    dictobj_modify(&x->ob, nullptr);
    if (cache_file(x, path, name) && ac <= 1)
        watch_cached(x);
}

// ---- Writing ------------------------------------------------------------------------------------

// The file to write: the name given (an existing file's folder and name
// when it resolves, else the name itself in the default folder), or the
// one chosen in the save dialog. False when the dialog was cancelled.
bool target_file(t_symbol *s, char *name, short *path, t_fourcc *type)
{
    const FileTypes &t = filetypes();
    if (s && s->s_name[0]) {
        char filename[KIV_PATH_CHARS];
        short folder = 0;
        if (path_frompathname(s->s_name, &folder, filename) == 0 && filename[0]) {
            strncpy_zero(name, filename, KIV_PATH_CHARS);
            *path = folder;
        } else {
            strncpy_zero(name, s->s_name, KIV_PATH_CHARS);
            *path = 0;
        }
        return true;
    }
    interface_saveas_promptset("Export as file...");
    t_fourcc types[3] = {t.dict, t.json, t.yaml};
    name[0] = 0;
    return interface_saveasdialog_extended(name, path, type, types, 3) == 0 && name[0];
}

void dowrite(t_dictobj *x, t_symbol *message, t_symbol *s)
{
    KIV_ASSERT_MAIN_THREAD();
    char name[KIV_PATH_CHARS];
    short path = 0;
    t_fourcc type = requested_type(message);
    if (!x->dictionary || !target_file(s, name, &path, &type))
        return;
    dictobj_enforce_filesuffix(name, &type);
    t_kiv_err err = type == filetypes().yaml ? dictionary_write_yaml(x->dictionary, name, path)
                                             : dictionary_write(x->dictionary, name, path);
    cache_clear(x);
    if (err != 0) {
        // The file on disk stays as it was: it is written whole beside the
        // target and then put in its place.
        object_error(&x->ob, "cannot write dictionary: %ld", static_cast<long>(err));
        return;
    }
    if (cache_file(x, path, name))
        watch_cached(x);
}

void read_deferred(t_dictobj *x, t_symbol *s, long ac, t_atom *av) { doread(x, s, ac, av); }

void write_deferred(t_dictobj *x, t_symbol *s, long ac, t_atom *av)
{
    dowrite(x, s, ac > 0 && av[0].a_type == A_SYM ? av[0].a_w.w_sym : nullptr);
}

}  // namespace

void dictobj_file_read(t_dictobj *x, t_symbol *message, long ac, t_atom *av)
{
    auto n = static_cast<short>(ac > 0 ? (ac > 32767 ? 32767 : ac) : 0);
    defer_medium(x, classbuild<t_dictobj>::entry<read_deferred>().fn, message, n, av);
}

void dictobj_file_write(t_dictobj *x, t_symbol *message, t_symbol *name)
{
    t_atom a;
    atom_setsym(&a, name ? name : dictsyms().empty);
    defer_medium(x, classbuild<t_dictobj>::entry<write_deferred>().fn, message, 1, &a);
}

void dictobj_file_writeagain(t_dictobj *x)
{
    dictobj_file_write(x, dictsyms().empty, x->file_abspath);
}

void dictobj_file_readagain(t_dictobj *x)
{
    t_atom a;
    atom_setsym(&a, x->file_abspath ? x->file_abspath : dictsyms().empty);
    dictobj_file_read(x, dictsyms().readagain, x->file_abspath ? 1 : 0, &a);
}

void dictobj_filechanged(t_dictobj *x, char *name, short path)
{
    if (!x->file_abspath && !cache_file(x, path, name))
        return;
    t_atom two[2];
    atom_setsym(&two[0], x->file_abspath);
    atom_setlong(&two[1], 1);
    // Read as a message without a name would be: the suffix rules apply and
    // the watcher is not restarted.
    doread(x, nullptr, 2, two);
}

void dictobj_files_free(t_dictobj *x)
{
    if (x->watcher)
        object_free(x->watcher);
    x->watcher = nullptr;
    if (x->editor)
        object_free(x->editor);
    x->editor = nullptr;
    cache_clear(x);
}

// ---- The editor ----------------------------------------------------------------------------------

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

void editor_open(t_dictobj *x)
{
    std::string text;
    try {
        text = dict_jsontext(x->dictionary);
    } catch (const std::bad_alloc &) {
        return;
    }
    if (x->editor) {
        object_attr_setlong(x->editor, sym("visible"), 1);
    } else {
        // The text editor class belongs to the user interface: without it
        // there is no window to open.
        if (!class_findbyname(dictsyms().nobox, sym("jed")))
            return;
        x->editor = static_cast<t_object *>(object_new(dictsyms().nobox, sym("jed"), x, static_cast<t_ptr_int>(0)));
        if (!x->editor)
            return;
        object_attr_setsym(x->editor, sym("title"), sym("Dictionary Editor"));
        object_attr_setlong(x->editor, sym("scratch"), 1);
        object_method(x->editor, sym("settext"), text.c_str(), sym("utf-8"));
    }
    if (x->file_name)
        object_method(x->editor, sym("filename"), x->file_name->s_name, static_cast<t_ptr_int>(x->file_path));
    object_method(x->editor, sym("openwindow"));
}

void dict_edit(t_dictobj *x) { editor_open(x); }
void dict_dblclick(t_dictobj *x) { editor_open(x); }

void wclose_deferred(t_dictobj *x, t_symbol *, long, t_atom *)
{
    if (x->editor)
        object_method(x->editor, sym("wclose"));
}

void dict_wclose(t_dictobj *x)
{
    defer(x, classbuild<t_dictobj>::entry<wclose_deferred>().fn, nullptr, 0, nullptr);
}

void dict_edclose(t_dictobj *x)
{
    t_atom_long dirty = x->editor ? object_attr_getlong(x->editor, dictsyms().dirty) : 0;
    x->editor = nullptr;
    object_notify(x, dictsyms().editor_closed, x->name);
    if (dirty)
        dictobj_modify(&x->ob, nullptr);
}

const char *const kAlertTitle = "Cannot Parse JSON: Please Fix The Errors";
const char *const kStopAndFix = "Stop and Fix Problem";

// The editor's text as the dictionary's contents; false with the parser's
// error text when it is not JSON of an object.
bool take_text(t_dictobj *x, const char *text, char *errtext)
{
    t_dictionary *parsed = nullptr;
    errtext[0] = 0;
    if (dictobj_dictionaryfromstring(&parsed, text, 1, errtext) != 0 || !parsed) {
        if (parsed)
            object_free(parsed);
        return false;
    }
    dictobj_replacecontents(x, parsed);
    object_free(parsed);
    dictobj_modify(&x->ob, nullptr);
    return true;
}

t_object *editor_window(t_dictobj *x)
{
    return x->editor ? object_attr_getobj(x->editor, sym("wind")) : nullptr;
}

long dict_edcansave(t_dictobj *x, char **text, long size, char *, short)
{
    std::string copy;
    try {
        if (text && *text)
            copy.assign(*text, size > 0 ? strnlen(*text, static_cast<size_t>(size)) : std::strlen(*text));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    char errtext[DICTOBJ_ERRORSTRING_SIZE];
    if (take_text(x, copy.c_str(), errtext))
        return 1;
    if (interface_wind_advise_explain(editor_window(x), kAlertTitle, errtext, kStopAndFix, nullptr, nullptr) != 1)
        object_error(&x->ob, "unable to parse dictionary from the editor window");
    return 0;
}

void dict_eddidsave(t_dictobj *x, char *name, short path)
{
    cache_file(x, path, name);
    watch(x, path, name);
}

// Asked how to close: 3 closes without asking, 4 keeps the window open;
// an empty text leaves the question to the window.
void dict_okclose(t_dictobj *x, char *, short *result)
{
    if (!x->editor || !result)
        return;
    char *text = nullptr;
    object_method(x->editor, sym("gettext"), &text);
    if (!text || !text[0]) {
        sysmem_freeptr(text);
        return;
    }
    char errtext[DICTOBJ_ERRORSTRING_SIZE];
    if (take_text(x, text, errtext)) {
        *result = 3;
    } else if (interface_wind_advise_explain(editor_window(x), kAlertTitle, errtext, kStopAndFix,
                                             "Discard Changes and Continue", nullptr) == 1) {
        *result = 4;
    } else {
        object_error(&x->ob, "unable to parse dictionary from the editor window");
        *result = 3;
    }
    sysmem_freeptr(text);
}

void dict_getsyntax(t_dictobj *, t_symbol **syntax)
{
    if (syntax)
        *syntax = sym(".js");
}

}  // namespace

// The editor belongs to the user interface: its messages reach "dict"
// through the class-registration hooks.
[[maybe_unused]] static const bool s_editor_hook =
    (register_class_registration_hook("dict", KIV_CLASSHOOK_ONLY, dictobj_register_editor), true);

void dictobj_register_editor(t_kivclass *c)
{
    classbuild<t_dictobj> b(c);
    b.addmethod<dict_edit>("edit");
    b.addmethod<dict_dblclick, A_CANT>("dblclick");
    b.addmethod<dict_wclose>("wclose");
    b.addmethod<dict_edclose, A_CANT>("edclose");
    b.addmethod<dict_edcansave, A_CANT>("edcansave");
    b.addmethod<dict_eddidsave, A_CANT>("eddidsave");
    b.addmethod<dict_okclose, A_CANT>("okclose");
    b.addmethod<dict_getsyntax, A_CANT>("getsyntax");
}
