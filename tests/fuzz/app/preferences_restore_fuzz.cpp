// Fuzz target for the preferences file: any bytes are the file that
// preferences_restore reads into the application object. Beside the
// sanitizers' checks it asserts that the object's own state is never
// reached from the file, that the obsolete keys are never written back, and
// that the text the preferences are then saved as reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "shell/prefs/preferences_internal.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("preferences_restore_fuzz", what, text);
}

struct FuzzFile {
    std::string pathname;
    std::string name = "fuzz.kivpref";
    short path = 0;
};

const FuzzFile &fuzz_file()
{
    static FuzzFile file = [] {
        FuzzFile f;
        char folder[] = "/tmp/kivprefsfuzz.XXXXXX";
        if (!mkdtemp(folder))
            fail("no temporary folder");
        f.pathname = std::string(folder) + "/" + f.name;
        char name[KIV_PATH_CHARS];
        if (path_frompathname(folder, &f.path, name) != 0)
            fail("no path id for the temporary folder");
        return f;
    }();
    return file;
}

void write_file(const uint8_t *data, size_t size)
{
    std::FILE *out = std::fopen(fuzz_file().pathname.c_str(), "wb");
    if (!out)
        fail("cannot write the file");
    if (size)
        std::fwrite(data, 1, size, out);
    std::fclose(out);
}

t_object *app() { return gensym("kiv")->s_thing; }

// The names of the application object's attributes before any input, so
// that the keys an input adds can be taken away again: every input starts
// from the same preferences, and memory stays flat.
const std::set<t_symbol *> &first_names()
{
    static const std::set<t_symbol *> names = [] {
        std::set<t_symbol *> made;
        long kc = 0;
        t_symbol **keys = nullptr;
        hashtab_getkeys(object_class(app())->c_attributes, &kc, &keys);
        made.insert(keys, keys + kc);
        sysmem_freeptr(keys);
        return made;
    }();
    return names;
}

void forget_added_keys()
{
    t_hashtab *attrs = object_class(app())->c_attributes;
    long kc = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(attrs, &kc, &keys);
    for (long i = 0; i < kc; ++i) {
        if (first_names().count(keys[i]))
            continue;
        // Emptied first: a kept key owns the objects of its value.
        object_attr_setvalueof(app(), keys[i], 0, nullptr);
        hashtab_delete(attrs, keys[i]);
    }
    sysmem_freeptr(keys);
}

bool restore()
{
    t_dictionary *file = nullptr;
    t_dictionary *sub = nullptr;
    if (preferences_restore(app(), fuzz_file().name.c_str(), gensym("preferences"), fuzz_file().path, &file, &sub) ==
        0) {
        if (!file || !sub)
            fail("restore succeeded without its dictionaries");
        object_free(file);
        return true;
    }
    if (file || sub)
        fail("a failed restore handed out dictionaries");
    return false;
}

// The saved text reads back as one dictionary under "preferences" that
// holds none of the obsolete keys.
void check_saved()
{
    t_handle text = nullptr;
    if (preferences_savetohandle(app(), gensym("preferences"), &text, 0) != 0 || !text)
        fail("the preferences could not be saved");
    t_dictionary *d = dictionary_fromjson(*text);
    if (!d)
        fail("the saved text does not read back", *text);
    t_object *values = nullptr;
    if (dictionary_getdictionary(d, gensym("preferences"), &values) != 0 || !values)
        fail("the saved text lacks its key", *text);
    for (const char *obsolete : {"politeautocompletion", "setmixerasyncmode", "fallback_fontname",
                                 "objectpalette_bgcolor"})
        if (dictionary_hasentry(reinterpret_cast<t_dictionary *>(values), gensym(obsolete)))
            fail("an obsolete key was written back", obsolete);
    object_free(d);
    sysmem_freehandle(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    first_names();
    write_file(data, size);
    bool restored = restore();
    if (object_attr_getlong(app(), gensym("quitting")) != 0 || object_attr_getobj(app(), gensym("activewindow")))
        fail("the file reached the application object's own state");
    // A file that could not be read changed nothing: nothing new to save.
    if (restored)
        check_saved();
    forget_added_keys();
    return 0;
}
