// Fuzz target for what an object box keeps of typed text: the first byte
// picks what the rest of the input (at most 64 KB) is:
// - 0: the file "userhistory.kivpref", read as the typed-text history,
//   searched, added to and written back; the history written back must
//   read again with the added text first;
// - 1: a ".kivproto" prototype of the class "fz_xf", gathered from a
//   prototype folder, read as a dictionary and applied to a box of that
//   class (the patcher's "replace" with its "box" record), then the
//   patcher saved;
// - otherwise: the text of an object box whose object has attributes,
//   some changed, turned into arguments by the transform
//   "transform_changedattrs"; the result must be a new object box whose
//   text begins with the box text up to its first "@".
// Freeing everything frees everything (the sanitizer sees leaks).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/boxes/objectprototype.h"
#include "patcher/editing/userhistory.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr size_t kMaxInput = 65536;

[[noreturn]] void fail(const char *what, const std::string &input) { kivfuzz::fail("boxtext_fuzz", what, input); }

struct FzXf {
    t_object ob;
    t_atom_long size;
    t_symbol *label;
};

void *fzxf_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<FzXf *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    x->label = gensym("");
    inlet_new(x, nullptr);
    outlet_new(x, nullptr);
    attr_args_process(x, static_cast<short>(ac > 32767 ? 32767 : ac), av);
    return x;
}

void register_class()
{
    auto b = classbuild<FzXf>::make<fzxf_new, nullptr>("fz_xf");
    class_addattr(b.klass(), attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(FzXf, size)));
    class_addattr(b.klass(), attr_offset_new("label", gensym("symbol"), 0, nullptr, nullptr, offsetof(FzXf, label)));
    b.registerclass("box");
}

std::string prefs_file()
{
    short folder = 0;
    char name[KIV_PATH_CHARS] = {};
    if (preferences_path("", 1, &folder) != 0 || path_toabsolutesystempath(folder, "userhistory.kivpref", name) != 0)
        fail("no preferences folder", "");
    return name;
}

void write_file(const std::string &name, const std::string &bytes)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

void history(const std::string &input)
{
    write_file(prefs_file(), input);
    userhistory_test_reset();
    long n = 0;
    t_historyentry *found = nullptr;
    userhistory_search(gensym("newobj"), "", &n, &found);
    sysmem_freeptr(found);
    userhistory_add(gensym("newobj"), gensym("fz_typed"), gensym("object"), nullptr);
    userhistory_save();
    userhistory_test_reset();
    userhistory_search(gensym("newobj"), "", &n, &found);
    bool first = n > 0 && found[0].text == gensym("fz_typed") && found[0].date == n;
    sysmem_freeptr(found);
    userhistory_test_reset();
    if (!first)
        fail("the added text is not first after a restart", input);
}

// The prototype folder of the run: <home>/fzproto/fz_xf.
short prototype_folder()
{
    static short folder = [] {
        std::string root = std::string(std::getenv("HOME")) + "/fzproto";
        mkdir(root.c_str(), 0700);
        mkdir((root + "/fz_xf").c_str(), 0700);
        short f = 0;
        if (path_frompathname(root.c_str(), &f, nullptr) != 0)
            fail("no prototype folder", "");
        return f;
    }();
    return folder;
}

void prototype(const std::string &input)
{
    short root = prototype_folder();
    char pathname[KIV_PATH_CHARS] = {};
    path_topathname(root, "fz_xf", pathname);
    write_file(std::string(pathname) + "/p.kivproto", input);
    prototype_test_reset();
    prototype_gather(root);
    t_dictionary *d = nullptr;
    if (prototype_getdictionary(gensym("fz_xf"), gensym("p"), &d) != 0 || !d) {
        prototype_test_reset();
        return;
    }
    kivtest::Patcher p;
    t_object *box = kivtest::objectbox(p, "fz_xf 1");
    t_object *record = nullptr;
    if (box && dictionary_getdictionary(d, gensym("box"), &record) == 0 && record) {
        t_dictionary *element = dictionary_new();
        t_dictionary *wrapper = dictionary_new();
        t_atomarray *boxes = atomarray_new(0, nullptr);
        atomarray_flags(boxes, ATOMARRAY_FLAG_FREECHILDREN);
        dictionary_appenddictionary(element, gensym("box"), reinterpret_cast<t_object *>(dictionary_clone(
                                                                 reinterpret_cast<t_dictionary *>(record))));
        t_atom a;
        atom_setobj(&a, element);
        atomarray_appendatom(boxes, &a);
        dictionary_appendatomarray(wrapper, gensym("boxes"), reinterpret_cast<t_object *>(boxes));
        t_atom av[2];
        atom_setobj(av, wrapper);
        atom_setobj(av + 1, box);
        object_method_typed(p, gensym("replace"), 2, av, nullptr);
        object_free(wrapper);
    }
    t_handle h = nullptr;
    if (jpatcher_savetohandle(p, &h) == 0 && h)
        sysmem_freehandle(h);
    object_free(d);
    prototype_test_reset();
}

void transform(const std::string &input)
{
    kivtest::Patcher p;
    std::string text = "fz_xf " + input;
    t_object *box = kivtest::objectbox(p, text.c_str());
    if (!box)
        return;
    t_object *o = jbox_get_object(box);
    if (o && object_classname(o) == gensym("fz_xf")) {
        object_attr_setlong(o, gensym("size"), 8);
        object_attr_setsym(o, gensym("label"), gensym(input.c_str()));
    }
    const char *boxtext = textfield_getptr(reinterpret_cast<t_textfield *>(jbox_get_textfield(box)));
    std::string before = boxtext ? std::string(boxtext).substr(0, std::string(boxtext).find('@')) : "";
    t_dictionary *out = nullptr;
    object_method(box, gensym("transform_changedattrs"), nullptr, &out);
    if (!out)
        return;
    t_symbol *cls = nullptr;
    const char *result = nullptr;
    dictionary_getsym(out, gensym("kivclass"), &cls);
    dictionary_getstring(out, gensym("text"), &result);
    if (cls != gensym("newobj") || !result || std::string(result).compare(0, before.size(), before) != 0)
        fail("the transform lost the box text or its class", input);
    object_free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    static bool registered = [] {
        register_class();
        return true;
    }();
    (void)registered;
    if (size < 1 || size > kMaxInput)
        return 0;
    std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        history(input);
        break;
    case 1:
        prototype(input);
        break;
    default:
        transform(input.substr(0, input.find('\0')));
        break;
    }
    return 0;
}
