// The file panels of the dialog services: the toolkit's own file browser,
// run modally.
#include "kiv/jdialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>

#include "app/interfacewindows.h"
#include "app/jdialog_internal.h"
#include "app/kivapplication.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/fileformat.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Used in both directions: in a caller's list of types it asks for folders to be selectable, and
// in the results it marks a chosen folder.
constexpr t_fourcc kFolderType = 0x666f6c64;  // 'fold'
constexpr long kMostSuffixes = 64;

// The suffix patterns of the list: each type's registered suffixes, each
// suffix itself. Every file when the list has no criteria.
juce::String patterns_of(const t_filetypelist *typelist)
{
    // Builds the browser's filter, joined by semicolons: suffixes ".txt" and ".json" give
    // "*.txt;*.json". A suffix reached through several criteria appears once.
    juce::StringArray patterns;
    long count = typelist ? typelist->ftl_count : 0;
    // The count is held to the size of the criteria array, so a larger value cannot lead the loop
    // past its end.
    if (count > KIV_FILETYPELIST_MAX)
        count = KIV_FILETYPELIST_MAX;
    for (long i = 0; i < count; ++i) {
        const t_filetypecriterion &c = typelist->ftl_criteria[i];
        if (c.ftc_kind == FILETYPELIST_SUFFIX) {
            if (c.ftc_value.ftc_suffix)
                patterns.addIfNotAlreadyThere("*" + juce::String::fromUTF8(c.ftc_value.ftc_suffix->s_name));
            continue;
        }
        t_symbol *suffixes[kMostSuffixes] = {};
        // Goes in as the room in the array and comes back as the number of suffixes found. A type
        // without registered suffixes adds no pattern.
        long n = kMostSuffixes;
        if (fileformat_typetosuffix(c.ftc_value.ftc_type, suffixes, &n) != 0)
            continue;
        for (long k = 0; k < n; ++k)
            if (suffixes[k])
                patterns.addIfNotAlreadyThere("*" + juce::String::fromUTF8(suffixes[k]->s_name));
    }
    // Criteria that produced no pattern at all also end up showing every file.
    return patterns.isEmpty() ? juce::String("*") : patterns.joinIntoString(";");
}

juce::File folder_of(short path)
{
    // An empty File, here or when the path cannot be converted, leaves the starting folder to the
    // toolkit.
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

// While a panel is up the Edit menu's commands reach its text fields.
struct EditMenuOverride {
    EditMenuOverride() { interface_editmenuoverride_enable(1); }
    // Being a destructor, this switches the override off on every way out of browse, also when the
    // toolkit throws.
    ~EditMenuOverride() { interface_editmenuoverride_enable(0); }
    EditMenuOverride(const EditMenuOverride &) = delete;
    EditMenuOverride &operator=(const EditMenuOverride &) = delete;
};

// Runs the toolkit's browser; false when cancelled or nothing can be shown.
bool browse(juce::FileChooser &chooser, int flags)
{
    // Without a display the answer is the same as a cancel, and the Edit menu is not touched.
    if (!kivapp_hasdisplay())
        return false;
    EditMenuOverride editmenu;
    return chooser.showDialog(flags, nullptr);
}

t_linklist *filerefs_of(const juce::Array<juce::File> &files)
{
    t_linklist *list = linklist_new();
    if (!list)
        return nullptr;
    // The entries are plain memory blocks, not objects. The flag tells the list so, and the blocks
    // therefore come from sysmem rather than new.
    linklist_flags(list, LINKLIST_FLAG_MEMORY);
    for (const juce::File &file : files) {
        char name[KIV_PATH_CHARS] = {};
        short path = 0;
        // An entry that gets no folder id, or no memory below, is left out, so the list can be
        // shorter than the selection.
        if (!locate(file, &path, name))
            continue;
        auto *ref = reinterpret_cast<t_jdialog_fileref *>(sysmem_newptrclear(sizeof(t_jdialog_fileref)));
        if (!ref)
            continue;
        ref->path = path;
        // For a folder the name is empty and path is the folder's own id.
        jdialog_copybounded(ref->name, name, sizeof ref->name);
        t_fourcc type = 0;
        if (file.isDirectory())
            type = kFolderType;
        else
            fileformat_type(name, &type);
        ref->type = type;
        linklist_append(list, ref);
    }
    // Locked only after the last append, since the list must still accept entries while it is
    // being filled.
    linklist_readonly(list, 1);
    return list;
}

long choose_many(t_linklist **list, short initialpath, int flags)
{
    // Cleared before the panel opens, so a cancel leaves null and not an old pointer. A caller may
    // pass no list and learn only whether something was chosen.
    if (list)
        *list = nullptr;
    juce::FileChooser chooser({}, folder_of(initialpath), "*", false);
    if (!browse(chooser, juce::FileBrowserComponent::openMode | flags))
        return 1;
    if (list)
        *list = filerefs_of(chooser.getResults());
    return 0;
}

// The criterion the chosen name matches, else an empty one.
void matched_criterion(const char *name, const t_filetypelist *typelist, t_filetypecriterion *type)
{
    if (!type)
        return;
    t_filetypecriterion matched = {};
    // Whatever the call may have written is discarded when the name matches nothing, so kind and
    // value are both zero then.
    if (!fileformat_filetypelist_containsfiletype(name, &matched, typelist))
        matched = t_filetypecriterion{};
    *type = matched;
}

}  // namespace

// Answers 0 when a file was chosen, 1 when cancelled or failed, and -1 when dialogs are
// suppressed. The outputs are written only after a choice, and each of them may be null.
long jdialog_getfile_filetypelist(char *name, short *path, t_filetypecriterion *type, const t_filetypelist *typelist,
                                  short initialpath, const char *, const char *prompt) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (jdialog_suppressed())
        return -1;
    // The function is noexcept, so an exception leaving it would end the program; the catch turns
    // it into a cancel.
    try {
        juce::FileChooser chooser(juce::String::fromUTF8(prompt ? prompt : ""), folder_of(initialpath),
                                  patterns_of(typelist), false);
        int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        char chosen[KIV_PATH_CHARS] = {};
        short folder = 0;
        if (!browse(chooser, flags) || !locate(chooser.getResult(), &folder, chosen))
            return 1;
        if (name)
            std::strcpy(name, chosen);
        if (path)
            *path = folder;
        matched_criterion(chosen, typelist, type);
        return 0;
    } catch (...) {  // memory or the toolkit: answer as cancelled
        return 1;
    }
}

long jdialog_choosefolder(short *path, short initialpath) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (jdialog_suppressed())
        return -1;
    try {
        juce::FileChooser chooser({}, folder_of(initialpath), {}, false);
        int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
        char empty[KIV_PATH_CHARS] = {};
        short folder = 0;
        // For a folder, locate gives the folder's own id and an empty name, so only the id is
        // handed on.
        if (!browse(chooser, flags) || !locate(chooser.getResult(), &folder, empty))
            return 1;
        if (path)
            *path = folder;
        return 0;
    } catch (...) {  // memory or the toolkit: answer as cancelled
        return 1;
    }
}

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
    // With a count of 0 files are selectable. Otherwise the types decide between files and
    // folders: only 'fold' allows folders alone, 'fold' with 'TEXT' allows both. The types do not
    // filter by suffix, as choose_many shows every file.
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

// Answers 0 when a name was chosen and -1 for everything else, a cancel included, unlike the
// opening panels, which answer 1.
long jdialog_savefile_filetypelist(char *name, short *path, t_filetypecriterion *type, const t_filetypelist *typelist,
                                   short initialpath, const char *defaultname, const char *, const char *,
                                   long) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (jdialog_suppressed())
        return -1;
    try {
        juce::File start = folder_of(initialpath);
        if (defaultname && defaultname[0])
            start = (start == juce::File() ? juce::File::getCurrentWorkingDirectory() : start)
                        .getChildFile(juce::String::fromUTF8(defaultname));
        juce::FileChooser chooser({}, start, patterns_of(typelist), false);
        // The toolkit asks for confirmation before an existing file is accepted.
        int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                    juce::FileBrowserComponent::warnAboutOverwriting;
        if (!browse(chooser, flags))
            return -1;
        juce::File chosen = chooser.getResult();
        // The file need not exist yet: its folder does.
        char empty[KIV_PATH_CHARS] = {};
        short folder = 0;
        if (!locate(chosen.getParentDirectory(), &folder, empty))
            return -1;
        std::string file = chosen.getFileName().toStdString();
        // The copy is bounded by KIV_PATH_CHARS, so the caller's buffer must have at least that
        // size.
        if (name)
            jdialog_copybounded(name, file, KIV_PATH_CHARS);
        if (path)
            *path = folder;
        if (type) {
            matched_criterion(file.c_str(), typelist, type);
            // Kind and type both zero mean that the typed name matched no criterion. The first one
            // in the list is then reported, so a name without a suffix still gets a type. Without
            // a list the result stays empty.
            if (!type->ftc_kind && !type->ftc_value.ftc_type && typelist && typelist->ftl_count > 0)
                *type = typelist->ftl_criteria[0];
        }
        return 0;
    } catch (...) {  // memory or the toolkit: answer as cancelled
        return -1;
    }
}
