// Mappings files (".kivmap"): a patcher's mappings written as a dictionary
// whose one key "parameter_map" holds the same section the patcher saves,
// and read back as one undoable step that replaces all the mappings.
//
// Threads: main thread (the dialogs and the controller's steps).
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/doctype.h"
#include "kernel/services/interfaces.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/path.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/mapping_set.h"

namespace {

constexpr t_fourcc kMapType = fileformat_fourcc("mMap");

// Mappings files are typed by their suffix, so the file search and the
// dialogs find them; the program does not open them as documents.
const doctype kMappingsDocument[] = {{kMapType, 230, ".kivmap", 0, nullptr, 0, nullptr, nullptr}};
[[maybe_unused]] const bool s_documents = doctype_register(kMappingsDocument);

bool empty_name(t_symbol *name) { return !name || !*name->s_name; }

// The name with ".kivmap" as its extension: appended when the file name has
// no ".", put in place of another extension.
std::string with_extension(const char *name)
{
    std::string out = name;
    size_t slash = out.find_last_of("/\\:");
    size_t dot = out.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        out.erase(dot);
    return out + ".kivmap";
}

void copy_name(char *dst, const std::string &src)
{
    std::strncpy(dst, src.c_str(), KIV_PATH_CHARS - 1);
    dst[KIV_PATH_CHARS - 1] = 0;
}

}  // namespace

void parameter_map_dosavemappings(t_parameter_map *x, t_symbol *name)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return;
    char file[KIV_PATH_CHARS] = {};
    short path = 0;
    bool dialog = true;
    if (!empty_name(name)) {
        if (path_frompotentialpathname(name->s_name, &path, file) == 0) {
            dialog = false;
        } else if (!path_getseparator(name->s_name)) {
            copy_name(file, name->s_name);
            path = path_getdefault();
            dialog = path == 0;
        }
        if (!dialog)
            copy_name(file, with_extension(file));
    }
    if (dialog) {
        copy_name(file, "Untitled.kivmap");
        t_fourcc type = kMapType, types[1] = {kMapType};
        if (interface_saveasdialog_extended(file, &path, &type, types, 1) != 0)
            return;
    }
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    parameter_map_appendtodictionary(x->patcher, d);
    dictionary_write(d, file, path);
    object_free(d);
}

extern "C" void parameter_map_savemappings(t_object *o, t_symbol *name) noexcept
{
    parameter_map_dosavemappings(parameter_map_get(o, false), name);
}

// Hands the file's section to the controller as one step; false when the
// dictionary has none. The section moves out of d into the step's state,
// which the step keeps (the file's dictionary is freed next): a clone of
// 10,000 mappings would cost as much as reading them.
bool parameter_map_dofromdictionary(t_parameter_map *x, t_dictionary *d)
{
    t_symbol *key = gensym("parameter_map");
    t_object *section = nullptr;
    if (!d || !dictionary_entryisdictionary(d, key) || dictionary_getdictionary(d, key, &section) != 0 || !section)
        return false;
    auto *controller = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(x->patcher));
    t_dictionary *state = controller ? dictionary_new() : nullptr;
    if (!state || dictionary_chuckentry(d, key) != 0) {
        if (state)
            object_free(state);
        return false;
    }
    dictionary_appenddictionary(state, key, section);
    parameter_map_state_step_owned(controller, state);
    return true;
}

void parameter_map_doloadmappings(t_parameter_map *x, t_symbol *name)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return;
    char file[KIV_PATH_CHARS] = {};
    short path = 0;
    t_fourcc type = 0, types[1] = {kMapType};
    bool found = false;
    if (!empty_name(name)) {
        // As given, then as the save names it ("mymaps" is read from the
        // "mymaps.kivmap" a "write mymaps" made).
        copy_name(file, name->s_name);
        found = locatefile_extended(file, &path, &type, types, 1) == 0;
        if (!found) {
            copy_name(file, with_extension(name->s_name));
            found = locatefile_extended(file, &path, &type, types, 1) == 0;
        }
    }
    if (!found) {
        file[0] = 0;
        type = kMapType;
        if (interface_open_dialog(file, &path, &type, types, 1) != 0)
            return;
    }
    t_dictionary *d = nullptr;
    if (dictionary_read(file, path, &d) != 0 || !d)
        return;
    parameter_map_dofromdictionary(x, d);
    object_free(d);
}

extern "C" void parameter_map_loadmappings(t_object *o, t_symbol *name) noexcept
{
    parameter_map_doloadmappings(parameter_map_get(o, true), name);
}

// ---- The mappings window -------------------------------------------------------------------

namespace {

// A new window of the set's patcher, attached both ways; null while no
// window class is registered.
t_object *parameter_map_showwindow(t_parameter_map *x)
{
    t_atom a;
    atom_setobj(&a, x->patcher);
    auto *w = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("parameter_map_window"), 1, &a));
    if (!w)
        return nullptr;
    object_attach_byptr_register(x, w, gensym("nobox"));
    object_attach_byptr_register(w, x, gensym("nobox"));
    object_method(x, gensym("updatewindow"), w);
    return w;
}

}  // namespace

extern "C" void parameter_map_showmappings(t_object *o) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_parameter_map *x = parameter_map_get(o, true);
    if (!x)
        return;
    t_object *window = nullptr;
    if (object_obex_lookup(x, gensym("##mappingswindow##"), &window) != 0 || !window) {
        // Only a class that exists can be asked for: without one nothing
        // opens, and nothing is posted.
        if (!class_findbyname(gensym("nobox"), gensym("parameter_map_window")))
            return;
        window = parameter_map_showwindow(x);
        if (!window)
            return;
        object_obex_store(x, gensym("##mappingswindow##"), window);
    }
    auto *view = static_cast<t_object *>(object_method(window, gensym("getpatcherview")));
    if (!view) {
        object_method(window, gensym("makepatcherview"));
        object_method(x, gensym("updatewindow"), window);
        view = static_cast<t_object *>(object_method(window, gensym("getpatcherview")));
    }
    if (view)
        object_method(view, gensym("vis"));
}
