// The simple preferences: one dictionary of small pieces of state that any
// part keeps across runs, saved as "kivsimplepreferences.json" (the
// dictionary itself, no top-level key) whenever an entry is stored, once per
// burst, on the main thread. And three small services that sit with the
// preferences: the patcher template names, the explained alert and the
// filter of the preference-editors menu.
#include <algorithm>
#include <cstring>
#include <vector>

#include "shell/shell.h"
#include "shell/files/fileprefetch.h"
#include "shell/prefs/preferences_internal.h"
#include "kernel/data/dictfile_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/classlookup.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/documents/templates.h"

namespace {

constexpr const char *kSimplePrefsFile = "kivsimplepreferences.json";
constexpr long kMaxTemplateFolders = 256;

struct SimplePrefsState {
    // Made by simpleprefs_init on the main thread and kept for the run; the
    // dictionary is read and written from any thread under its own lock.
    t_kivclass *watcherclass = nullptr;
    t_dictionary *dictionary = nullptr;
    t_prefs_watcher *watcher = nullptr;
};

SimplePrefsState s_simple;

// The nobox class "simpleprefs_watcher": attached to the dictionary's key
// table, which tells of every stored entry.
void *simpleprefs_watcher_notify(t_prefs_watcher *x, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("hashtab_entry_new"))
        prefs_watcher_queue(x);
    return nullptr;
}

t_kivclass *watcher_class()
{
    return prefs_watcher_class<simpleprefs_watcher_notify>("simpleprefs_watcher", &s_simple.watcherclass);
}

// Every template file of one folder, its suffix stripped, in the folder's
// order.
void collect_templates(short folder, const t_fourcc *types, short ntypes, std::vector<t_symbol *> &names)
{
    t_folderstate *listing = path_openfolder(folder);
    if (!listing)
        return;
    t_fourcc type = 0;
    char name[KIV_PATH_CHARS];
    while (path_foldernextfile(listing, &type, name, 0)) {
        bool wanted = false;
        for (short i = 0; i < ntypes && !wanted; ++i)
            wanted = types[i] == type;
        if (!wanted)
            continue;
        char pathname[KIV_PATH_CHARS];
        if (path_topathname(folder, name, pathname) == 0)
            cpost("appending file %s\n", pathname);
        fileformat_stripsuffix(name, types, ntypes);
        names.push_back(gensym(name));
    }
    path_closefolder(listing);
}

}  // namespace

void simpleprefs_init(bool withfile)
{
    if (s_simple.dictionary)
        return;
    watcher_class();
    short path = 0;
    t_dictionary *d = nullptr;
    bool found = withfile && preferences_path("", 0, &path) == 0;
    // The file read beside the start-up, when it is unchanged since.
    if (found)
        d = file_prefetch_take(PREFETCH_SIMPLEPREFS, kSimplePrefsFile, path);
    if (!found || (!d && (dictionary_read(kSimplePrefsFile, path, &d) != 0 || !d)))
        d = dictionary_new();
    else
        // Read dictionaries start read-only; this one is shared and written
        // by any part from any thread.
        dictionary_readonly(d, 0);
    s_simple.dictionary = d;
    if (withfile)
        s_simple.watcher =
            prefs_watcher_new(watcher_class(), reinterpret_cast<t_object *>(d->d_hashtab), simpleprefs_watcher_qfn);
}

namespace {

// Every host gets the dictionary; only the program's comes from the file.
void simpleprefs_init_step() { simpleprefs_init(kivapp_userfolders() != 0); }

[[maybe_unused]] const long s_init_step = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_SHELL_SIMPLEPREFS, "simpleprefs_init", nullptr, 0, simpleprefs_init_step);

}  // namespace

void simpleprefs_prefetch_prepare(short path)
{
    file_prefetch_prepare(PREFETCH_SIMPLEPREFS, kSimplePrefsFile, path);
}

void simpleprefs_watcher_qfn()
{
    short path = 0;
    if (!s_simple.dictionary || preferences_path("", 1, &path) != 0)
        return;
    dictionary_write_settings(s_simple.dictionary, kSimplePrefsFile, path);
}

void simpleprefs_test_reset()
{
    prefs_watcher_release(s_simple.watcher);
    if (s_simple.dictionary)
        object_free(s_simple.dictionary);
    s_simple.watcher = nullptr;
    s_simple.dictionary = nullptr;
}

extern "C" t_dictionary *simpleprefs_dictionary(void) noexcept { return s_simple.dictionary; }

// ---- Template names -------------------------------------------------------------------------

void templates_listnames(const short *folders, long nfolders, long *count, t_symbol ***names)
{
    *count = 0;
    *names = nullptr;
    t_fourcc types[TYPELIST_MAXTYPES];
    short ntypes = 0;
    typelist_make(types, TYPELIST_DOCUMENTS, &ntypes);
    std::vector<t_symbol *> found;
    for (long i = 0; i < nfolders; ++i)
        collect_templates(folders[i], types, ntypes, found);
    if (found.empty())
        return;
    auto *out = static_cast<t_symbol **>(static_cast<void *>(sysmem_newptr((found.size() + 1) * sizeof(t_symbol *))));
    if (!out)
        return;
    out[0] = gensym_tr("<none>");
    for (size_t i = 0; i < found.size(); ++i) {
        out[i + 1] = found[i];
        cpost("name %ld is %s\n", static_cast<long>(i), found[i]->s_name);
    }
    symbolarray_sort(static_cast<long>(found.size()), out + 1);
    *count = static_cast<long>(found.size()) + 1;
    *names = out;
}

void templates_getfilenames(long *count, t_symbol ***names)
{
    short folders[kMaxTemplateFolders];
    long nfolders = templates_getfolders(folders, kMaxTemplateFolders);
    templates_listnames(folders, std::min(nfolders, kMaxTemplateFolders), count, names);
}

// ---- Small services ---------------------------------------------------------------------------

long prefeditors_filter(t_fourcc, const char *name) { return name && std::strstr(name, "Audio Status") ? -1 : 0; }

extern "C" long advise_explain(const char *title, const char *explanation, const char *button1,
                               const char *button2, const char *button3) noexcept
{
    if (!title)
        return 0;
    return cocoa_utils_advise(nullptr, title, explanation, button1, button2, button3, button1 != nullptr,
                              button2 != nullptr, button3 != nullptr);
}
