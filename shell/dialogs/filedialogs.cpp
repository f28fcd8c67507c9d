// The exported file dialogs: open, save (of any types, and of the two
// patcher text formats) and folder, with the settings a caller gives the
// next dialog. The pending key, save folder and save type serve one dialog
// and are then cleared; the texts and the extension flag stay until
// changed. A suppressed dialog answers 1 at once and leaves the pending
// settings for the next one.
#include <algorithm>
#include <cstdio>

#include "shell/shell.h"
#include "shell/dialogs/filedialogs.h"
#include "shell/appstate.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/strutil.h"

namespace {

constexpr t_fourcc kTypeText = fileformat_fourcc("TEXT");
constexpr t_fourcc kTypeBinary = fileformat_fourcc("kivb");
constexpr t_fourcc kFolderKey = fileformat_fourcc("fold");

// Main thread only, no lock.
struct PendingDialog {
    t_fourcc key = 0;        // consumed by the next open or save dialog
    short savefolder = 0;    // consumed by the next save dialog
    t_fourcc savetype = 0;   // consumed by the next save dialog
    char autoextension = 1;  // kept until changed
    char *openprompt = nullptr;  // owned copies, kept until replaced
    char *openmessage = nullptr;
    char *saveprompt = nullptr;
    char *savemessage = nullptr;
};

PendingDialog s_pending;

char *replace_text(char *&slot, const char *text)
{
    char *copy = text ? newstr(text) : nullptr;
    freestring(slot);
    slot = copy;
    return copy;
}

// The caller's four-character types as a list, at most as many as a list
// holds; none (or a negative count) admits every file.
void typelist_fromtypes(t_filetypelist &list, const t_fourcc *types, short count)
{
    long n = types && count > 0 ? std::min<long>(count, KIV_FILETYPELIST_MAX) : 0;
    for (long i = 0; i < n; ++i) {
        list.ftl_criteria[i].ftc_kind = FILETYPELIST_TYPE;
        list.ftl_criteria[i].ftc_value.ftc_type = types[i];
    }
    list.ftl_count = n;
}

t_filetypecriterion type_criterion(t_fourcc type)
{
    t_filetypecriterion c = {};
    c.ftc_kind = FILETYPELIST_TYPE;
    c.ftc_value.ftc_type = type;
    return c;
}

t_fourcc criterion_type(const t_filetypecriterion &c)
{
    return c.ftc_kind == FILETYPELIST_TYPE ? c.ftc_value.ftc_type : 0;
}

// The dialog key's entry after a dialog ran, and the key consumed.
void consume_key(short path, short result)
{
    if (!s_pending.key)
        return;
    fileutils_setentry(s_pending.key, path, result != 0);
    s_pending.key = 0;
}

// Command-Period must not stop the scheduler while a panel owns the keys.
class IgnoreStop {
public:
    IgnoreStop() : previous(sched_setignorecmdperiod(true)) {}
    ~IgnoreStop() { sched_setignorecmdperiod(previous); }
    IgnoreStop(const IgnoreStop &) = delete;
    IgnoreStop &operator=(const IgnoreStop &) = delete;

private:
    bool previous;
};

}  // namespace

// ---- The runners ---------------------------------------------------------------------------

short open_dialog_impl(char *name, short *path, t_filetypecriterion *type, t_filetypelist *typelist)
{
    KIV_ASSERT_MAIN_THREAD();
    if (g_kiv_testing_dialogsuppress)
        return 1;
    IgnoreStop ignore;
    short start = 0;
    if (s_pending.key)
        fileutils_getentry(s_pending.key, &start, nullptr);
    short chosen = 0;
    short result = jdialog_getfile_filetypelist(name, &chosen, type, typelist, start, s_pending.openmessage,
                                                s_pending.openprompt);
    if (result == 0 && path)
        *path = chosen;
    consume_key(chosen, result);
    return result;
}

short saveasdialog_extended_impl(char *name, short *path, t_filetypecriterion *type, t_filetypelist *typelist)
{
    KIV_ASSERT_MAIN_THREAD();
    if (g_kiv_testing_dialogsuppress)
        return 1;
    if (!typelist || typelist->ftl_count <= 0) {
        t_filetypelist text = {};
        t_fourcc only = kTypeText;
        typelist_fromtypes(text, &only, 1);
        t_filetypecriterion own = type_criterion(kTypeText);
        return saveasdialog_extended_impl(name, path, &own, &text) != 0 ? 1 : 0;
    }
    IgnoreStop ignore;
    short start = s_pending.savefolder;
    s_pending.savefolder = 0;
    t_filetypecriterion local = {};
    if (!type)
        type = &local;
    if (s_pending.savetype) {
        *type = type_criterion(s_pending.savetype);
        s_pending.savetype = 0;
    }
    char suggested[KIV_PATH_CHARS] = {};
    if (name)
        std::snprintf(suggested, sizeof suggested, "%s", name);
    short chosen = 0;
    short result = jdialog_savefile_filetypelist(name, &chosen, type, typelist, start, suggested,
                                                 s_pending.saveprompt, s_pending.savemessage,
                                                 s_pending.autoextension);
    if (result == 0 && path)
        *path = chosen;
    consume_key(chosen, result);
    return result;
}

void fileutils_reset(void)
{
    fileutils_clearentries();
    s_pending.key = 0;
    s_pending.savefolder = 0;
    s_pending.savetype = 0;
    s_pending.autoextension = 1;
    for (char **text : {&s_pending.openprompt, &s_pending.openmessage, &s_pending.saveprompt, &s_pending.savemessage})
        replace_text(*text, nullptr);
}

short open_dialog_filetypelist(char *name, short *path, t_filetypecriterion *type, t_filetypelist *typelist)
{
    KIV_ASSERT_MAIN_THREAD();
    return open_dialog_impl(name, path, type, typelist);
}

short saveasdialog_extended_filetypelist(char *name, short *path, t_filetypecriterion *type,
                                         t_filetypelist *typelist)
{
    KIV_ASSERT_MAIN_THREAD();
    return saveasdialog_extended_impl(name, path, type, typelist);
}

namespace {

// A runner on the caller's four-character types, the type in and out.
short run_with_types(short (*run)(char *, short *, t_filetypecriterion *, t_filetypelist *), char *name,
                     short *path, t_fourcc *type, t_fourcc *types, short ntypes)
{
    t_filetypelist list = {};
    typelist_fromtypes(list, types, ntypes);
    t_filetypecriterion selected = type_criterion(type ? *type : 0);
    short result = run(name, path, &selected, &list);
    if (result == 0 && type)
        *type = criterion_type(selected);
    return result;
}

}  // namespace

// ---- The exported calls ------------------------------------------------------------------

extern "C" {

short open_dialog(char *name, short *path, t_fourcc *type, t_fourcc *types, short ntypes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return run_with_types(open_dialog_impl, name, path, type, types, ntypes);
}

short saveasdialog_extended(char *name, short *path, t_fourcc *type, t_fourcc *types, short ntypes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    short result = run_with_types(saveasdialog_extended_impl, name, path, type, types, ntypes);
    // Without types the dialog saved a text file.
    if (result == 0 && type && (!types || ntypes <= 0))
        *type = kTypeText;
    return result;
}

short saveas_dialog(char *name, short *path, short *format) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_fourcc types[2] = {kTypeBinary, kTypeText};
    t_filetypelist list = {};
    t_filetypecriterion selected = type_criterion(kTypeText);
    if (format) {
        typelist_fromtypes(list, types, 2);
        if (*format)
            selected = type_criterion(kTypeBinary);
    } else {
        typelist_fromtypes(list, &types[1], 1);
    }
    if (saveasdialog_extended_impl(name, path, &selected, &list) != 0)
        return 1;
    if (format)
        *format = criterion_type(selected) == kTypeBinary ? 2 : 0;
    return 0;
}

short getfolder(short *path) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (g_kiv_testing_dialogsuppress)
        return 1;
    short start = 0;
    fileutils_getentry(kFolderKey, &start, nullptr);
    short chosen = 0;
    short result = 0;
    {
        IgnoreStop ignore;
        result = jdialog_choosefolder(&chosen, start);
    }
    if (result != 0)
        return result;
    fileutils_setentry(kFolderKey, chosen, false);
    if (path)
        *path = chosen;
    return 0;
}

void dialog_setkey(t_fourcc key) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_pending.key = key;
}

void saveasdialog_pathset(short path, short force) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (force || g_kiv_setdlgtofilepath)
        s_pending.savefolder = path;
}

char *open_promptset(const char *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return replace_text(s_pending.openprompt, text);
}

char *open_messageset(const char *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return replace_text(s_pending.openmessage, text);
}

char *saveas_promptset(const char *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return replace_text(s_pending.saveprompt, text);
}

char *saveas_messageset(const char *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return replace_text(s_pending.savemessage, text);
}

void saveas_autoextension(char flag) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_pending.autoextension = flag;
}

void saveas_setselectedtype(t_fourcc type) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_pending.savetype = type;
}

}  // extern "C"
