// The open dialogs of the cocoa_utils_ family: a type list as the wildcard
// patterns an open panel filters with, a pattern text split back into
// filters, the test of which items a panel shows, and the toolkit's file
// browser run as the panel, for one file or folder or for several.
#include "shell/desktop/widgetglue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/dialogs/filedialogs.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

// The panels' own patterns are ";"-separated; callers of this family read
// them ","-separated, with nothing for no filter.
void cocoa_utils_typelist_topatterns(const t_filetypelist *typelist, char **out)
{
    if (!out)
        return;
    std::string patterns = filepanel_patterns(typelist);
    if (patterns == "*")
        patterns.clear();
    std::replace(patterns.begin(), patterns.end(), ';', ',');
    *out = sysmem_newptrclear(static_cast<t_ptr_size>(patterns.size() + 1));
    if (*out)
        std::memcpy(*out, patterns.c_str(), patterns.size());
}

std::vector<juce::String> widgetglue_splitfilters(const char *text)
{
    std::vector<juce::String> filters;
    if (!text)
        return filters;
    const juce::String all = juce::String::fromUTF8(text).replaceCharacters(",:", ";;");
    for (const juce::String &part : juce::StringArray::fromTokens(all, ";", ""))
        if (const juce::String filter = part.trim(); filter.isNotEmpty())
            filters.push_back(filter);
    return filters;
}

namespace {

bool matches_any(const juce::File &file, const std::vector<juce::String> &filters)
{
    const juce::String name = file.getFileName();
    return std::any_of(filters.begin(), filters.end(),
                       [&](const juce::String &f) { return name.matchesWildcard(f, true); });
}

// A folder whose suffix the registry knows (a plug-in bundle, an
// application) is a document of its own. Any thread: the registry's
// look-ups take its lock.
bool is_package(const juce::File &file)
{
    return file.isDirectory() && fileformat_typelist_findtype(file.getFileName().toRawUTF8(), nullptr) != nullptr;
}

}  // namespace

bool widgetglue_shouldshow(const char *path, const std::vector<juce::String> &filters, bool packagesasfolders)
{
    if (filters.empty())
        return true;
    const juce::File file(juce::String::fromUTF8(path ? path : ""));
    if (matches_any(file, filters))
        return true;
    // An alias is a symbolic link: one to a folder is always shown, one to
    // a file when the file it names matches.
    if (file.isSymbolicLink()) {
        const juce::File target = file.getLinkedTarget();
        return target.isDirectory() || matches_any(target, filters);
    }
    return file.isDirectory() && (packagesasfolders || !is_package(file));
}

// ---- The open panel ------------------------------------------------------------------------

namespace {

constexpr t_fourcc kTypeFolder = fileformat_fourcc("fold");

// What the panel offers to choose. The browser asks on the thread that
// lists the folder, while the check box may change the packages' rule.
class PanelFilter final : public juce::FileFilter {
public:
    explicit PanelFilter(std::vector<juce::String> f) : juce::FileFilter({}), filters(std::move(f)) {}
    bool isFileSuitable(const juce::File &file) const override { return shows(file); }
    bool isDirectorySuitable(const juce::File &file) const override { return shows(file); }
    bool has(const char *pattern) const
    {
        return std::any_of(filters.begin(), filters.end(),
                           [&](const juce::String &f) { return f.equalsIgnoreCase(pattern); });
    }
    std::atomic<bool> packagesasfolders{false};

private:
    bool shows(const juce::File &file) const
    {
        return widgetglue_shouldshow(file.getFullPathName().toRawUTF8(), filters, packagesasfolders);
    }
    const std::vector<juce::String> filters;
};

// Device files come as packages too: beside their list the panel offers to
// look inside packages.
class PackageContents final : public juce::FilePreviewComponent {
public:
    explicit PackageContents(PanelFilter &f) : filter(f), toggle(juce::String::fromUTF8(str_tr("Show Package Contents")))
    {
        addAndMakeVisible(toggle);
        toggle.onClick = [this] {
            filter.packagesasfolders = toggle.getToggleState();
            if (browser)
                browser->refresh();
        };
    }
    void selectedFileChanged(const juce::File &) override {}
    void resized() override { toggle.setBounds(getLocalBounds().removeFromTop(24)); }
    juce::FileBrowserComponent *browser = nullptr;

private:
    PanelFilter &filter;
    juce::ToggleButton toggle;
};

int browser_flags(long mode)
{
    int flags = juce::FileBrowserComponent::openMode;
    if (mode & 1)
        flags |= juce::FileBrowserComponent::canSelectFiles;
    if (mode & 2)
        flags |= juce::FileBrowserComponent::canSelectDirectories;
    // A panel in which nothing could be chosen chooses files.
    if (!(mode & 3))
        flags |= juce::FileBrowserComponent::canSelectFiles;
    if (mode & 4)
        flags |= juce::FileBrowserComponent::canSelectMultipleItems;
    return flags;
}

// The criteria of a list of four-character types, at most as many as a
// list holds.
t_filetypelist list_of_types(const t_fourcc *types, long count)
{
    t_filetypelist list = {};
    const long n = types && count > 0 ? std::min<long>(count, KIV_FILETYPELIST_MAX) : 0;
    for (long i = 0; i < n; ++i) {
        list.ftl_criteria[i].ftc_kind = FILETYPELIST_TYPE;
        list.ftl_criteria[i].ftc_value.ftc_type = types[i];
    }
    list.ftl_count = n;
    return list;
}

std::vector<juce::File> panel_for_list(const char *title, short initialpath, const t_filetypelist *list, long mode)
{
    char *patterns = nullptr;
    cocoa_utils_typelist_topatterns(list, &patterns);
    std::vector<juce::File> chosen = widgetglue_openpanel(title, initialpath, patterns ? patterns : "", mode);
    sysmem_freeptr(patterns);
    return chosen;
}

}  // namespace

std::vector<juce::File> widgetglue_openpanel(const char *title, short initialpath, const char *patterns, long mode)
{
    KIV_ASSERT_MAIN_THREAD();
    std::vector<juce::File> chosen;
    if (!kivapp_hasdisplay())
        return chosen;
    PanelFilter filter(widgetglue_splitfilters(patterns));
    std::unique_ptr<PackageContents> packages;
    if (filter.has("*.hkvd"))
        packages = std::make_unique<PackageContents>(filter);
    juce::FileBrowserComponent browser(browser_flags(mode), filepanel_folderfile(initialpath), &filter,
                                       packages.get());
    if (packages)
        packages->browser = &browser;
    juce::FileChooserDialogBox box(juce::String::fromUTF8(title ? title : ""), {}, browser, false,
                                   browser.findColour(juce::AlertWindow::backgroundColourId));
    if (!filepanel_with_editcommands([&] { return box.show(); }))
        return chosen;
    for (int i = 0; i < browser.getNumSelectedFiles(); ++i)
        chosen.push_back(browser.getSelectedFile(i));
    return chosen;
}

long cocoa_utils_openfiledialog_filetypelist(const char *title, short initialpath, char *name, short *path,
                                             t_filetypecriterion *type, const t_filetypelist *list, long folder)
{
    KIV_ASSERT_MAIN_THREAD();
    const std::vector<juce::File> chosen = panel_for_list(title, initialpath, list, folder ? 2 : 1);
    char found[KIV_PATH_CHARS] = {};
    short at = 0;
    if (chosen.empty() || path_frompathname(chosen.front().getFullPathName().toRawUTF8(), &at, found) != 0)
        return 1;
    if (name)
        strncpy_zero(name, found, KIV_PATH_CHARS);
    if (path)
        *path = at;
    if (type) {
        t_filetypecriterion matched = {};
        fileformat_filetypelist_containsfiletype(found, &matched, list);
        *type = matched;
    }
    return 0;
}

long cocoa_utils_openfiledialog(const char *title, short initialpath, char *name, short *path, t_fourcc *type,
                                const t_fourcc *types, long count, long folder)
{
    KIV_ASSERT_MAIN_THREAD();
    const t_filetypelist list = list_of_types(types, count);
    t_filetypecriterion matched = {};
    if (cocoa_utils_openfiledialog_filetypelist(title, initialpath, name, path, &matched, &list, folder) != 0)
        return 1;
    if (type)
        *type = matched.ftc_kind == FILETYPELIST_TYPE ? matched.ftc_value.ftc_type : 0;
    return 0;
}

long cocoa_utils_openmultiplefiledialog(const char *title, short initialpath, t_linklist **list, long,
                                        const t_fourcc *types, long count, long mode)
{
    KIV_ASSERT_MAIN_THREAD();
    if (list)
        *list = nullptr;
    const t_filetypelist filters = list_of_types(types, count);
    const std::vector<juce::File> chosen = panel_for_list(title, initialpath, &filters, mode);
    if (chosen.empty())
        return 1;
    if (!list)
        return 0;
    t_linklist *records = linklist_new();
    if (!records)
        return 1;
    linklist_flags(records, LINKLIST_FLAG_MEMORY);
    for (const juce::File &file : chosen) {
        char found[KIV_PATH_CHARS] = {};
        short at = 0;
        if (path_frompathname(file.getFullPathName().toRawUTF8(), &at, found) != 0)
            continue;
        auto *record = reinterpret_cast<t_widgetglue_choice *>(sysmem_newptrclear(sizeof(t_widgetglue_choice)));
        if (!record)
            continue;
        record->path = at;
        strncpy_zero(record->name, found, sizeof record->name);
        // A folder comes with its own id and no name; a package with the
        // folder holding it, its name and its type.
        if (!found[0])
            record->type = kTypeFolder;
        else
            fileformat_type(found, &record->type);
        linklist_append(records, record);
    }
    linklist_readonly(records, 1);
    *list = records;
    return 0;
}
