// The folders remembered under dialog keys. A dialog given a key starts in
// the folder last chosen under it; the list lives for the run and is
// written at quit to "kivdialogpaths.txt" in the preferences folder as
// message text to the application object, which reading the file at the
// next start sends back through its message "setdialogpath". Entries are never
// removed: a cancelled dialog only marks its entry unsaved.
#include <cstring>
#include <vector>

#include "shell/dialogs/filedialogs.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"

namespace {

constexpr const char *kDialogPathsFile = "kivdialogpaths.txt";

struct DialogPathEntry {
    t_fourcc key;
    short folder;  // 0: the default folder
    bool unsaved;  // the last dialog under the key was cancelled
};

// Main thread only, no lock: every dialog is modal on the main thread.
struct DialogPaths {
    std::vector<DialogPathEntry> entries;  // in order of creation
};

DialogPaths s_paths;

DialogPathEntry &entry_for(t_fourcc key)
{
    for (DialogPathEntry &e : s_paths.entries)
        if (e.key == key)
            return e;
    s_paths.entries.push_back({key, 0, false});
    return s_paths.entries.back();
}

void write_entry(void *text, const DialogPathEntry &e)
{
    char key[5] = {};
    char pathname[KIV_PATH_CHARS] = {};
    fileutils_keytext(e.key, key);
    // A key without a character would leave the line's folder in the key's
    // place when the file is read again.
    if (e.unsaved || !key[0] || path_toabsolutesystempath(e.folder, nullptr, pathname) != 0)
        return;
    textpreferences_add(text, "sss", gensym("setdialogpath"), gensym(key), gensym(pathname));
}

}  // namespace

t_fourcc fileutils_keycode(const char *text)
{
    t_fourcc code = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = text && text[0] ? static_cast<unsigned char>(*text++) : ' ';
        code = (code << 8) | c;
    }
    return code;
}

void fileutils_keytext(t_fourcc key, char *out)
{
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((key >> shift) & 0xff);
        if (c == ' ' || c == 0)
            break;
        out[n++] = c;
    }
    out[n] = 0;
}

bool fileutils_getentry(t_fourcc key, short *folder, bool *unsaved)
{
    for (const DialogPathEntry &e : s_paths.entries) {
        if (e.key != key)
            continue;
        if (folder)
            *folder = e.folder;
        if (unsaved)
            *unsaved = e.unsaved;
        return true;
    }
    return false;
}

// Used by the dialogs after they ran: the folder chosen, or the default
// folder and the mark after a cancel.
void fileutils_setentry(t_fourcc key, short folder, bool cancelled)
{
    DialogPathEntry &e = entry_for(key);
    e.folder = cancelled ? 0 : folder;
    e.unsaved = cancelled;
}

void fileutils_init(void)
{
    KIV_ASSERT_MAIN_THREAD();
    // Found by name by parts that cannot link the dialogs.
    symbol_setnotobject(gensym("dialog_setkey"));
    gensym("dialog_setkey")->s_thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(dialog_setkey));
    s_paths.entries.clear();
    textpreferences_read(kDialogPathsFile, 0, 0);
}

void fileutils_setdialogpath(t_symbol *key, t_symbol *pathname)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!key || !pathname || !pathname->s_name[0])
        return;
    short folder = 0;
    char name[KIV_PATH_CHARS] = {};
    if (std::strlen(pathname->s_name) >= KIV_PATH_CHARS || path_frompathname(pathname->s_name, &folder, name) != 0)
        return;
    DialogPathEntry &e = entry_for(fileutils_keycode(key->s_name));
    e.folder = folder;
    e.unsaved = false;
}

void fileutils_saveprefs(void)
{
    KIV_ASSERT_MAIN_THREAD();
    short prefs = 0;
    if (preferences_path("", 1, &prefs) != 0)
        return;
    void *text = textpreferences_open();
    if (!text)
        return;
    for (const DialogPathEntry &e : s_paths.entries)
        write_entry(text, e);
    textpreferences_close(text, kDialogPathsFile, prefs);
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SHELL_DIALOGPATHS, fileutils_init);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_SHELL_DIALOGPATHS, fileutils_saveprefs);

void fileutils_clearentries(void) { s_paths.entries.clear(); }
