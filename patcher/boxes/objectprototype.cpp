// Object prototypes gathered by class. The table keeps its classes in the
// order they were found, so a lookup without a class takes the first
// class found that has the name: the application's own folder comes
// before any other.
#include "patcher/boxes/objectprototype.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/binbuf.h"
#include "kiv/bytestream.h"
#include "kiv/classlookup.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/psyms.h"

namespace {

constexpr const char *kFolderName = "object-prototypes";
constexpr const char *kDictionarySuffix = ".kivproto";
constexpr t_fourcc kFolderType = fileformat_fourcc("fold");

struct ClassRecord {
    t_symbol *classname;
    std::vector<t_prototype> prototypes;  // in the order found
    std::vector<short> folders;           // scanned for the class, each once
};

struct PrototypeState {
    bool made = false;                    // the table exists: start-up ran
    std::vector<ClassRecord> table;       // in the order the classes were found
    t_fourcc types[TYPELIST_MAXTYPES] = {};
    short ntypes = 0;
    t_object *swallower = nullptr;        // bound to "#XXX"
};

PrototypeState s_proto;

struct t_protoxxx {
    t_object ob;
};

void protoxxx_anything(t_protoxxx *, t_symbol *, long, t_atom *) {}

void *protoxxx_new()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_protoxxx>::make<protoxxx_new, nullptr>("protoxxx");
        b.addmethod<protoxxx_anything>("anything");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c ? object_alloc(c) : nullptr;
}

ClassRecord *record_of(t_symbol *classname)
{
    for (ClassRecord &r : s_proto.table)
        if (r.classname == classname)
            return &r;
    return nullptr;
}

bool is_prototype_file(const char *name, t_fourcc type)
{
    if (std::strstr(name, kDictionarySuffix))
        return true;
    if (!s_proto.ntypes)
        typelist_make(s_proto.types, TYPELIST_DOCUMENTS, &s_proto.ntypes);
    for (short i = 0; i < s_proto.ntypes; ++i)
        if (s_proto.types[i] == type)
            return true;
    return false;
}

// The id of the named folder inside the folder; 0 when it has none.
short subfolder(short folder, const char *name)
{
    char pathname[KIV_PATH_CHARS] = {};
    char filename[KIV_PATH_CHARS] = {};
    short sub = 0;
    if (path_topathname(folder, name, pathname) != 0 || path_frompathname(pathname, &sub, filename) != 0)
        return 0;
    return sub;
}

// The folder's entries that are folders (with their ids) and files, in
// name order.
template <typename Folder, typename File>
void each_entry(short folder, Folder &&onfolder, File &&onfile)
{
    t_folderstate *state = path_openfolder(folder);
    if (!state)
        return;
    char name[KIV_PATH_CHARS] = {};
    t_fourcc type = 0;
    std::vector<std::pair<std::string, t_fourcc>> entries;
    while (path_foldernextfile(state, &type, name, 0))
        entries.emplace_back(name, type);
    path_closefolder(state);
    for (const auto &[entry, kind] : entries) {
        if (kind == kFolderType) {
            if (short sub = subfolder(folder, entry.c_str()))
                onfolder(entry, sub);
        } else {
            onfile(entry, kind);
        }
    }
}

void protoclassrec_addfile(ClassRecord &r, const char *filename, short folder)
{
    char name[KIV_PATH_CHARS] = {};
    std::strncpy(name, filename, sizeof name - 1);
    if (std::strstr(name, kDictionarySuffix) && std::strlen(name) >= std::strlen(kDictionarySuffix) &&
        std::strcmp(name + std::strlen(name) - std::strlen(kDictionarySuffix), kDictionarySuffix) == 0)
        name[std::strlen(name) - std::strlen(kDictionarySuffix)] = 0;
    else
        fileformat_stripsuffix(name, nullptr, 0);
    t_symbol *key = gensym(name);
    for (const t_prototype &p : r.prototypes)
        if (p.name == key)
            return;
    r.prototypes.push_back({gensym(filename), key, folder});
}

// Folders met on the way down, so a link back up cannot loop.
void protoclassrec_findfiles(ClassRecord &r, short folder, std::vector<short> &way)
{
    for (short f : way)
        if (f == folder)
            return;
    way.push_back(folder);
    each_entry(
        folder, [&](const std::string &, short sub) { protoclassrec_findfiles(r, sub, way); },
        [&](const std::string &name, t_fourcc type) {
            if (is_prototype_file(name.c_str(), type))
                protoclassrec_addfile(r, name.c_str(), folder);
        });
    way.pop_back();
}

// The search list's head, whose address its symbol is bound to; walked and
// changed on the main thread only.
t_pathlink **search_list() { return reinterpret_cast<t_pathlink **>(gensym("__pathlist_search__")->s_thing); }

// The application's own prototype folder: the first folder of that name in
// the search path. Only each folder's own name is asked for: its whole
// name, made for every folder of the list at start, costs a conversion.
short application_folder()
{
    t_pathlink **head = search_list();
    t_pathlink *list = head ? *head : nullptr;
    short path = 0;
    while (list && path_getnext(list, &path) == 0) {
        char name[KIV_PATH_CHARS] = {};
        if (path_getname(path, name, nullptr) == 0 && std::strcmp(name, kFolderName) == 0)
            return path;
    }
    return 0;
}

const t_prototype *find(ClassRecord *r, t_symbol *name)
{
    if (!r)
        return nullptr;
    for (const t_prototype &p : r->prototypes)
        if (p.name == name)
            return &p;
    return nullptr;
}

}  // namespace

void prototype_update(t_symbol *classname, short folder)
{
    if (!classname || !folder)
        return;
    ClassRecord *r = record_of(classname);
    if (!r) {
        s_proto.table.push_back({classname, {}, {}});
        r = &s_proto.table.back();
    }
    bool known = false;
    for (short f : r->folders)
        known = known || f == folder;
    if (!known)
        r->folders.push_back(folder);
    for (short f : std::vector<short>(r->folders)) {
        std::vector<short> way;
        protoclassrec_findfiles(*r, f, way);
    }
}

void prototype_gather(short folder)
{
    each_entry(
        folder,
        [](const std::string &name, short sub) {
            if (name == "kiv" || name == "k4v")
                each_entry(
                    sub, [](const std::string &cls, short f) { prototype_update(gensym(cls.c_str()), f); },
                    [](const std::string &, t_fourcc) {});
            else
                prototype_update(gensym(name.c_str()), sub);
        },
        [](const std::string &, t_fourcc) {});
}

void prototype_init5()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_proto.made)
        return;
    // Packages add their prototype folders when they exist; until then the
    // list is the application's own folder.
    short folder = application_folder();
    if (!folder)
        return;
    if (!s_proto.swallower) {
        s_proto.swallower = static_cast<t_object *>(protoxxx_new());
        gensym("#XXX")->s_thing = s_proto.swallower;
    }
    s_proto.made = true;
    prototype_gather(folder);
    if (t_pathlink **search = search_list())
        path_remove(search, folder, 1);
}

const t_prototype *prototype_getnamed(t_symbol *classname, t_symbol *name)
{
    return find(record_of(classname), name);
}

t_kiv_err prototype_getdictionary(t_symbol *classname, t_symbol *name, t_dictionary **d)
{
    const t_prototype *p = nullptr;
    if (classname) {
        p = prototype_getnamed(classname, name);
    } else {
        for (ClassRecord &r : s_proto.table)
            if ((p = find(&r, name)))
                break;
    }
    if (!p || !d)
        return KIV_ERR_GENERIC;
    *d = nullptr;
    if (!std::strstr(p->filename->s_name, kDictionarySuffix) || !path_exists(p->folder, p->filename->s_name))
        return KIV_ERR_GENERIC;
    return dictionary_read(p->filename->s_name, p->folder, d);
}

t_kiv_err prototype_getbinbuf(t_symbol *classname, t_symbol *name, void **binbuf)
{
    const t_prototype *p = prototype_getnamed(classname, name);
    if (!binbuf)
        return KIV_ERR_GENERIC;
    *binbuf = nullptr;
    // Callers ask for the dictionary first; an unknown prototype reads nothing.
    if (!p)
        return KIV_ERR_GENERIC;
    *binbuf = binbuf_new();
    if (!*binbuf)
        return KIV_ERR_GENERIC;
    // Prototype files other than dictionaries are message text.
    return binbuf_read(*binbuf, p->filename->s_name, p->folder, 0);
}

void prototype_test_reset()
{
    s_proto.table.clear();
    s_proto.made = false;
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_LOADER + 620, prototype_init5);
