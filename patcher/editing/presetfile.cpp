// Preset files: "read" and "write" of the preset box, a JSON dictionary
// whose "preset_data" holds the slots as the box saves them in a document.
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/classlookup.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/jboxgeom.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "patcher/editing/presetbox_internal.h"

namespace {

// File names of this length or more are refused.
constexpr size_t kMaxName = 2048;

t_object *obj(t_jpreset *x) { return reinterpret_cast<t_object *>(x); }

// The file name of "read" and "write": the first atom when it is a symbol,
// the second after a leading number.
t_symbol *file_argument(long ac, t_atom *av)
{
    if (ac > 0 && atom_gettype(av) == A_SYM)
        return atom_getsym(av);
    if (ac > 1 && atom_gettype(av + 1) == A_SYM)
        return atom_getsym(av + 1);
    return nullptr;
}

// The file name into the caller's buffer of KIV_PATH_CHARS bytes; false
// for a name of kMaxName bytes or more.
bool take_name(t_symbol *file, char *name)
{
    if (std::strlen(file->s_name) >= std::min<size_t>(kMaxName, KIV_PATH_CHARS))
        return false;
    strncpy_zero(name, file->s_name, KIV_PATH_CHARS);
    return true;
}

// The types "read" looks for: the one the "name" message gave, else every
// document type.
short read_types(t_jpreset *x, t_fourcc *types)
{
    short count = 0;
    if (!x->filetype || !x->filetype->s_name[0]) {
        typelist_make(types, TYPELIST_DOCUMENTS, &count);
        return count;
    }
    // A name shorter than four characters is padded with blanks.
    char code[5] = "    ";
    std::memcpy(code, x->filetype->s_name, std::min<size_t>(4, std::strlen(x->filetype->s_name)));
    types[0] = fileformat_fourcc(code);
    return 1;
}

// Loads the file's entries into the box; slots the file leaves out keep
// their contents.
void load_entries(t_jpreset *x, t_dictionary *d)
{
    t_object *array = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatomarray(d, gensym("preset_data"), &array) != 0 || !array ||
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av) != 0)
        return;
    for (long i = 0; i < ac; ++i) {
        auto *entry = atom_gettype(av + i) == A_OBJ ? static_cast<t_dictionary *>(atom_getobj(av + i)) : nullptr;
        if (entry && !object_isnogood(entry) && jpreset_appendfromdictionary(&x->slots, entry))
            x->savedpending = 1;
    }
    if (ac > 0)
        jbox_redraw(&x->box);
    jpreset_resolve(x);
}

// Whether the file's first character past white space opens a JSON
// object.
bool holds_dictionary(const char *name, short path)
{
    t_filehandle fh = nullptr;
    if (path_opensysfile(name, path, &fh, READ_PERM) != 0 || !fh)
        return false;
    char head[256];
    bool opens = false;
    for (bool more = true; more;) {
        t_ptr_size count = sizeof head;
        if (sysfile_read(fh, &count, head) != 0 || count == 0)
            break;
        for (t_ptr_size i = 0; i < count; ++i) {
            const unsigned char c = static_cast<unsigned char>(head[i]);
            // A byte order mark may come first.
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xEF || c == 0xBB || c == 0xBF)
                continue;
            opens = c == '{';
            more = false;
            break;
        }
    }
    sysfile_close(fh);
    return opens;
}

void jpreset_doread(t_jpreset *x, t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_fourcc types[TYPELIST_MAXTYPES] = {};
    short ntypes = read_types(x, types);
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    t_fourcc type = 0;
    t_symbol *file = file_argument(ac, av);
    if (file) {
        // A name too long for any file is found nowhere either.
        if (!take_name(file, name) || locatefile_extended(name, &path, &type, types, ntypes) != 0) {
            object_error(obj(x), "preset: file %s not found", file->s_name);
            return;
        }
    } else if (interface_open_dialog(name, &path, &type, types, ntypes) != 0) {
        return;
    }
    (void)type;
    // The suffix says little ("*.json", "*.kivpresets", "*.txt" all occur):
    // the content decides between a dictionary and old message text.
    if (!holds_dictionary(name, path)) {
        object_error(obj(x), "importing old preset files not implemented");
        return;
    }
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != 0 || !d)
        return;
    load_entries(x, d);
    object_free(d);
}

void jpreset_dowrite(t_jpreset *x, t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    t_symbol *file = file_argument(ac, av);
    if (file) {
        if (!take_name(file, name))
            return;
    } else {
        t_fourcc type = fileformat_fourcc("JSON");
        t_fourcc types[1] = {type};
        strncpy_zero(name, "untitled.kivpresets", sizeof name);
        if (interface_saveasdialog_extended(name, &path, &type, types, 1) != 0)
            return;
    }
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    x->writeslot = ac > 0 && (atom_gettype(av) == A_LONG || atom_gettype(av) == A_FLOAT) ? atom_getlong(av) : 0;
    jpreset_jsave(x, d);
    dictionary_write(d, name, path);
    x->writeslot = 0;
    object_free(d);
}

}  // namespace

void jpreset_read(t_jpreset *x, t_symbol *s, long ac, t_atom *av)
{
    if (jpreset_pattrstorage_ensure(x, x->pattrstorage)) {
        jpreset_tell_storage(x, gensym("read"), ac, av);
        return;
    }
    defer_typed<jpreset_doread>(x, s, static_cast<short>(ac), av);
}

void jpreset_write(t_jpreset *x, t_symbol *s, long ac, t_atom *av)
{
    if (jpreset_pattrstorage_ensure(x, x->pattrstorage)) {
        jpreset_tell_storage(x, gensym("write"), ac, av);
        return;
    }
    defer_typed<jpreset_dowrite>(x, s, static_cast<short>(ac), av);
}
