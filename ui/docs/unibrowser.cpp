// The documentation browser windows' class: the styles and remembered
// rectangles of its three kinds ("docs", "file", "pman"), their base
// addresses (an installed update of a web application wins over the
// built-in copy when it is not older), and six preferences. Its
// constructor makes no window: the web applications are not part of the
// program, so whoever asks for a browser gets none.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/charset.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "ui/docs/unibrowser_internal.h"

struct t_unibrowser {
    t_object ob;
};

namespace {

struct Kind {
    Kind(const char *k, const char *f) : kind(k), folder(f) {}
    const char *kind;    // the style's name
    const char *folder;  // the web application's folder
    double rect[4] = {100, 100, 800, 600};  // the rectangle preference's storage
    std::string version;                    // the built-in copy's, read once
    std::string base;                       // "" or "file://" and the encoded path
};

// Main thread only, for the whole run.
struct UnibrowserModule {
    t_kivclass *klass = nullptr;
    Kind kinds[3] = {{"docs", "docs"}, {"file", "file"}, {"pman", "package"}};
    bool versionsread = false;
};
UnibrowserModule s_g;

// The folder of the web applications in a place: its "8.2.2" subfolder
// when there is one, then "unibrowser"; empty without it.
std::filesystem::path apps_in(const std::filesystem::path &place)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path at = place;
    if (fs::is_directory(at / "8.2.2", ec))
        at /= "8.2.2";
    at /= "unibrowser";
    return fs::is_directory(at, ec) ? at : fs::path();
}

std::filesystem::path folder_path(short id)
{
    char name[KIV_PATH_CHARS] = "";
    if (!id || path_toabsolutesystempath(id, "", name) != 0)
        return {};
    return name;
}

std::filesystem::path system_docs()
{
    short id = 0;
    return path_sysnameinpath("docs", &id) == 0 ? folder_path(id) : std::filesystem::path();
}

std::filesystem::path updates()
{
    short id = 0;
    if (preferences_path(nullptr, 0, &id) != 0 || !id)
        return {};
    const std::filesystem::path prefs = folder_path(id);
    return prefs.empty() ? prefs : prefs / "Updates";
}

// The "version" of the application's "info.json", up to 64 bytes; empty
// when there is none.
std::string version_in(const std::filesystem::path &app)
{
    std::string version;
    const std::filesystem::path info = app / "info.json";
    std::error_code ec;
    // A small file of the web application's own: read whole, at most 64 KB.
    if (!std::filesystem::is_regular_file(info, ec) || std::filesystem::file_size(info, ec) > 65536 || ec)
        return version;
    std::ifstream in(info, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    t_dictionary *d = dictionary_fromjson(text.c_str());
    if (!d)
        return version;
    const char *v = nullptr;
    t_symbol *s = nullptr;
    if (dictionary_getstring(d, KIV_SYM("version"), &v) != 0 || !v)
        v = dictionary_getsym(d, KIV_SYM("version"), &s) == 0 && s ? s->s_name : nullptr;
    if (v)
        version.assign(v, strnlen(v, 64));
    object_free(d);
    return version;
}

std::string file_address(const std::filesystem::path &index)
{
    char conformed[KIV_PATH_CHARS] = "";
    if (path_nameconform(index.string().c_str(), conformed, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0)
        std::strncpy(conformed, index.string().c_str(), sizeof conformed - 1);
    std::string encoded(3 * std::strlen(conformed) + 1, '\0');
    charset_urlencode(conformed, encoded.data());
    encoded.resize(std::strlen(encoded.c_str()));
    return "file://" + encoded;
}

void read_versions()
{
    if (s_g.versionsread)
        return;
    s_g.versionsread = true;
    const std::filesystem::path builtin = apps_in(system_docs());
    if (builtin.empty())
        return;
    for (Kind &k : s_g.kinds)
        k.version = version_in(builtin / k.folder);
}

void look_in(const std::filesystem::path &place)
{
    const std::filesystem::path apps = place.empty() ? place : apps_in(place);
    if (apps.empty())
        return;
    std::error_code ec;
    for (Kind &k : s_g.kinds) {
        if (!k.base.empty())
            continue;
        const std::filesystem::path app = apps / k.folder;
        const std::string version = version_in(app);
        if (version.empty() || !std::filesystem::is_regular_file(app / "index.html", ec))
            continue;
        // The same version or a newer one than the built-in copy.
        if (versioncmp(k.version.c_str(), version.c_str()) >= 0)
            k.base = file_address(app / "index.html");
    }
}

Kind *kind_named(t_symbol *kind)
{
    for (Kind &k : s_g.kinds)
        if (kind && std::strcmp(k.kind, kind->s_name) == 0)
            return &k;
    return nullptr;
}

// ---- Preferences ---------------------------------------------------------------------------

template <int K>
t_kiv_err rect_get(t_object *, t_object *, long *ac, t_atom **av)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 4))
        return err;
    for (int i = 0; i < 4; ++i)
        atom_setfloat(*av + i, s_g.kinds[K].rect[i]);
    return KIV_ERR_NONE;
}

template <int K>
t_kiv_err rect_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 4 || !av)
        return KIV_ERR_GENERIC;
    for (int i = 0; i < 4; ++i)
        s_g.kinds[K].rect[i] = atom_getfloat(av + i);
    return KIV_ERR_NONE;
}

t_kiv_err open_get(t_object *, t_object *, long *ac, t_atom **av)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    atom_setlong(*av, 0);
    return KIV_ERR_NONE;
}

void ask_for_browser(t_object *, t_symbol *kind, long, t_atom *)
{
    t_atom args[2];
    atom_setsym(args, KIV_SYM(""));
    atom_setsym(args + 1, kind);
    if (t_object *browser = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("unibrowser"), 2, args)))
        object_free(browser);
}

template <int K>
t_kiv_err open_set(t_object *x, t_object *, long ac, t_atom *av)
{
    if (ac >= 1 && av && atom_getlong(av) != 0)
        defer_low_typed<ask_for_browser>(x, gensym(s_g.kinds[K].kind), 0, nullptr);
    return KIV_ERR_NONE;
}

void define_preferences()
{
    preferences_define("unibrowser_docsrect", "atom", "Documents Browser Window Location", "rect", nullptr, 0,
                       attr_getter_typed<rect_get<0>>(), attr_setter_typed<rect_set<0>>(), 0);
    preferences_define("unibrowser_docsopen", "long", "Documents Browser Open State", nullptr, nullptr, 0,
                       attr_getter_typed<open_get>(), attr_setter_typed<open_set<0>>(), 0);
    preferences_define("unibrowser_filerect", "atom", "File Browser Window Location", "rect", nullptr, 0,
                       attr_getter_typed<rect_get<1>>(), attr_setter_typed<rect_set<1>>(), 0);
    preferences_define("unibrowser_fileopen", "long", "File Browser Open State", nullptr, nullptr, 0,
                       attr_getter_typed<open_get>(), attr_setter_typed<open_set<1>>(), 0);
    preferences_define("unibrowser_pmanrect", "atom", "Package Manager Window Location", "rect", nullptr, 0,
                       attr_getter_typed<rect_get<2>>(), attr_setter_typed<rect_set<2>>(), 0);
    preferences_define("unibrowser_pmanopen", "long", "Package Manager Open State", nullptr, nullptr, 0,
                       attr_getter_typed<open_get>(), attr_setter_typed<open_set<2>>(), 0);
}

// Tests of the callers stand in for the window.
UnibrowserMaker s_maker = nullptr;

// No browser window: the web applications are outside the program.
void *unibrowser_new(t_symbol *s, long ac, t_atom *av) { return s_maker ? s_maker(s, ac, av) : nullptr; }

void unibrowser_step() { unibrowser_initclass(); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 46, unibrowser_step);

void unibrowser_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_g.klass)
        return;
    auto b = classbuild<t_unibrowser>::make<unibrowser_new, nullptr>("unibrowser");
    if (b.registerclass("nobox") != KIV_ERR_NONE)
        return;
    s_g.klass = b.klass();
    define_preferences();
    unibrowser_computebases();
}

void unibrowser_computebases()
{
    KIV_ASSERT_MAIN_THREAD();
    for (Kind &k : s_g.kinds)
        k.base.clear();
    read_versions();
    look_in(updates());
    look_in(system_docs());
}

std::string unibrowser_base(t_symbol *kind)
{
    Kind *k = kind_named(kind);
    return k ? k->base : std::string();
}

void unibrowser_rect(t_symbol *kind, double rect[4])
{
    if (Kind *k = kind_named(kind))
        std::copy(k->rect, k->rect + 4, rect);
}

void unibrowser_setmaker_for_tests(UnibrowserMaker maker) { s_maker = maker; }

void unibrowser_reset_for_tests()
{
    s_g.versionsread = false;
    for (Kind &k : s_g.kinds)
        k.version.clear();
}
