// The multiple-choice panels of the dialog services: the toolkit's own file
// browser, run modally, answering a list of chosen files and folders.
#include "kiv/jdialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "shell/dialogs/filedialogs.h"
#include "shell/dialogs/jdialog_internal.h"
#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/fileformat.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr t_fourcc kFolderType = 0x666f6c64;  // 'fold'

juce::File folder_of(short path)
{
    if (!path)
        return {};
    char pathname[KIV_PATH_CHARS] = {};
    // The toolkit wants the system's own form, without a volume name.
    if (path_toabsolutesystempath(path, "", pathname) != 0)
        return {};
    return juce::File(juce::String::fromUTF8(pathname));
}

// The folder id and name of a chosen entry (a folder: its own id and an
// empty name). False when it gets no id.
bool locate(const juce::File &file, short *path, char *name)
{
    return path_frompathname(file.getFullPathName().toRawUTF8(), path, name) == 0;
}

// Runs the toolkit's browser, the Edit menu's commands reaching its text
// fields meanwhile; false when cancelled or nothing can be shown.
bool browse(juce::FileChooser &chooser, int flags)
{
    if (!kivapp_hasdisplay())
        return false;
    return filepanel_with_editcommands([&] { return chooser.showDialog(flags, nullptr); });
}

t_linklist *filerefs_of(const juce::Array<juce::File> &files)
{
    t_linklist *list = linklist_new();
    if (!list)
        return nullptr;
    linklist_flags(list, LINKLIST_FLAG_MEMORY);
    for (const juce::File &file : files) {
        char name[KIV_PATH_CHARS] = {};
        short path = 0;
        if (!locate(file, &path, name))
            continue;
        auto *ref = reinterpret_cast<t_jdialog_fileref *>(sysmem_newptrclear(sizeof(t_jdialog_fileref)));
        if (!ref)
            continue;
        ref->path = path;
        jdialog_copybounded(ref->name, name, sizeof ref->name);
        t_fourcc type = 0;
        if (file.isDirectory())
            type = kFolderType;
        else
            fileformat_type(name, &type);
        ref->type = type;
        linklist_append(list, ref);
    }
    linklist_readonly(list, 1);
    return list;
}

long choose_many(t_linklist **list, short initialpath, int flags)
{
    if (list)
        *list = nullptr;
    juce::FileChooser chooser({}, folder_of(initialpath), "*", false);
    if (!browse(chooser, juce::FileBrowserComponent::openMode | flags))
        return 1;
    if (list)
        *list = filerefs_of(chooser.getResults());
    return 0;
}

}  // namespace

long jdialog_open_dialog_multi(t_linklist **list, short initialpath, const t_fourcc *types, long count) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A panel in which nothing may be chosen is never shown.
    if (count < 0 || (count > 0 && !types)) {
        if (list)
            *list = nullptr;
        return 1;
    }
    int flags = juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::canSelectMultipleItems;
    if (count > 0) {
        flags = 0;
        for (long i = 0; i < count; ++i)
            flags |= types[i] == kFolderType ? juce::FileBrowserComponent::canSelectDirectories
                                             : juce::FileBrowserComponent::canSelectFiles;
    }
    try {
        return choose_many(list, initialpath, flags);
    } catch (...) {  // memory or the toolkit: answer as cancelled
        return 1;
    }
}

long jdialog_choosefilesandfolders(t_linklist **list, short initialpath) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    try {
        return choose_many(list, initialpath,
                           juce::FileBrowserComponent::canSelectFiles |
                               juce::FileBrowserComponent::canSelectDirectories |
                               juce::FileBrowserComponent::canSelectMultipleItems);
    } catch (...) {  // memory or the toolkit: answer as cancelled
        return 1;
    }
}
