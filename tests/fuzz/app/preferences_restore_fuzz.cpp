// Fuzz target for the preferences file: any bytes are the file that
// preferences_restore reads into the application object. Beside the
// sanitizers' checks it asserts that the object's own state is never
// reached from the file, that the obsolete keys are never written back, and
// that the text the preferences are then saved as reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/preferences_internal.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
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

void restore()
{
    t_dictionary *file = nullptr;
    t_dictionary *sub = nullptr;
    if (preferences_restore(app(), fuzz_file().name.c_str(), gensym("preferences"), fuzz_file().path, &file, &sub) ==
        0) {
        if (!file || !sub)
            fail("restore succeeded without its dictionaries");
        object_free(file);
    } else if (file || sub) {
        fail("a failed restore handed out dictionaries");
    }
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
    write_file(data, size);
    restore();
    if (object_attr_getlong(app(), gensym("quitting")) != 0 || object_attr_getobj(app(), gensym("activewindow")))
        fail("the file reached the application object's own state");
    check_saved();
    return 0;
}
