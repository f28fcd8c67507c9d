// The open, save and folder panels: the toolkit's own file browser (never
// the desktop's native box, so every panel looks and behaves the same and a
// test can drive it), run modally. The type criteria become suffix
// patterns: a four-character type shows the files whose suffixes the file
// type registry lists for it. While a panel is up the edit commands of the
// menus stay enabled, so Cut, Copy and Paste reach its text fields.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/dialogs/filedialogs.h"
#include "shell/menus/interfacewindows.h"
#include "graphics/display/display.h"
#include "shell/appstate.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

constexpr long kMaxSuffixesPerType = 64;

// The chosen file or folder as a folder id and a name; a file the save
// panel names need not exist yet.
bool answer_from(const juce::File &file, filepanel_kind kind, filepanel_answer &answer)
{
    juce::String full = file.getFullPathName();
    if (full.isEmpty() || full.getNumBytesAsUTF8() >= KIV_PATH_CHARS)
        return false;
    const char *pathname = full.toRawUTF8();
    answer.name[0] = 0;
    if (kind == filepanel_kind::save)
        return path_frompotentialpathname(pathname, &answer.path, answer.name) == 0 && answer.name[0];
    return path_frompathname(pathname, &answer.path, answer.name) == 0 &&
           (kind == filepanel_kind::folder ? !answer.name[0] : answer.name[0] != 0);
}

// Escape cancels the panel as its Cancel button does, wherever the focus
// is: the name field would otherwise take the key for itself and do
// nothing with it.
class EscapeCancels : private juce::TextEditor::Listener {
public:
    EscapeCancels(juce::Component &panel, juce::Component &browser) : panel(panel)
    {
        listen(browser);
    }

    ~EscapeCancels() override
    {
        for (auto &field : fields)
            if (field)
                field->removeListener(this);
    }

    EscapeCancels(const EscapeCancels &) = delete;
    EscapeCancels &operator=(const EscapeCancels &) = delete;

private:
    void listen(juce::Component &c)
    {
        if (auto *field = dynamic_cast<juce::TextEditor *>(&c)) {
            field->addListener(this);
            fields.push_back(field);
        }
        for (juce::Component *child : c.getChildren())
            listen(*child);
    }

    void textEditorEscapeKeyPressed(juce::TextEditor &) override { panel.exitModalState(0); }

    juce::Component &panel;
    std::vector<juce::Component::SafePointer<juce::TextEditor>> fields;
};

// The title bar's text when the caller gives none.
const char *default_title(filepanel_kind kind)
{
    switch (kind) {
    case filepanel_kind::save:
        return "Save As";
    case filepanel_kind::folder:
        return "Choose Folder";
    case filepanel_kind::open:
        break;
    }
    return "Open";
}

// The panel's window: framed by the window manager as a dialog, with a
// title and a close button that cancels, as the program's other dialogs
// are. The toolkit's own box draws no title and is left undecorated.
class FramedPanel final : public juce::FileChooserDialogBox {
public:
    // The title heads the panel's content; the window's title bar shows
    // it, or the kind's name when there is none.
    FramedPanel(const juce::String &title, filepanel_kind kind, juce::FileBrowserComponent &browser)
        : juce::FileChooserDialogBox(title, {}, browser, kind == filepanel_kind::save,
                                     browser.findColour(juce::AlertWindow::backgroundColourId), nullptr)
    {
        if (title.isEmpty())
            setName(default_title(kind));
        // Before the panel is shown: this makes its desktop window anew.
        setUsingNativeTitleBar(true);
    }

    void userTriedToCloseWindow() override { exitModalState(0); }

protected:
    int getDesktopWindowStyleFlags() const override
    {
        return juce::FileChooserDialogBox::getDesktopWindowStyleFlags() | juce::ComponentPeer::windowHasCloseButton;
    }
};

// The toolkit's file browser; chooses nothing without a display.
bool toolkit_panel(const filepanel_request &request, filepanel_answer &answer)
{
    if (!kivapp_hasdisplay())
        return false;
    juce::File start = filepanel_folderfile(request.startfolder);
    if (request.kind == filepanel_kind::save && request.defaultname[0]) {
        juce::String suggested = juce::String::fromUTF8(request.defaultname);
        start = start == juce::File() ? juce::File::getCurrentWorkingDirectory().getChildFile(suggested)
                                      : start.getChildFile(suggested);
    }
    int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    if (request.kind == filepanel_kind::save)
        flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                juce::FileBrowserComponent::warnAboutOverwriting;
    else if (request.kind == filepanel_kind::folder)
        flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    const bool files = (flags & juce::FileBrowserComponent::canSelectFiles) != 0;
    juce::WildcardFileFilter filter(files ? juce::String(filepanel_patterns(request.typelist)) : juce::String(),
                                    files ? juce::String() : juce::String("*"), {});
    juce::FileBrowserComponent browser(flags, start, &filter, nullptr);
    FramedPanel box(juce::String::fromUTF8(request.title), request.kind, browser);
    EscapeCancels escape(box, browser);
    if (!box.show() || browser.getNumSelectedFiles() < 1)
        return false;
    return answer_from(browser.getSelectedFile(0), request.kind, answer);
}

// Main thread only.
struct Panels {
    filepanel_runner runner = toolkit_panel;
};

Panels s_panels;

// Compared field by field: the bytes between the kind and the value are
// padding.
bool same_criterion(const t_filetypecriterion &a, const t_filetypecriterion &b)
{
    if (a.ftc_kind != b.ftc_kind)
        return false;
    return a.ftc_kind == FILETYPELIST_TYPE ? a.ftc_value.ftc_type == b.ftc_value.ftc_type
                                           : a.ftc_value.ftc_suffix == b.ftc_value.ftc_suffix;
}

// The criterion of the list the chosen name meets: its suffix's, else the
// preselected one when the list holds it, else the list's first.
void match_criterion(const char *name, short path, t_filetypecriterion *type, const t_filetypelist *typelist,
                     bool keep_preselected)
{
    if (!type)
        return;
    t_filetypecriterion matched = {};
    if (fileformat_filetypelist_containsfiletype(name, &matched, typelist)) {
        *type = matched;
        return;
    }
    if (keep_preselected) {
        for (long i = 0; typelist && i < typelist->ftl_count; ++i)
            if (same_criterion(typelist->ftl_criteria[i], *type))
                return;
        if (typelist && typelist->ftl_count > 0) {
            *type = typelist->ftl_criteria[0];
            return;
        }
    }
    // A file opened in spite of the filter: its own type.
    t_fourcc own = 0;
    fileformat_filetype(name, path, &own, nullptr, 0, 1);
    *type = {};
    type->ftc_kind = FILETYPELIST_TYPE;
    type->ftc_value.ftc_type = own;
}

const char *text_or_empty(const char *text) { return text ? text : ""; }

}  // namespace

std::string filepanel_patterns(const t_filetypelist *typelist)
{
    std::string patterns;
    std::set<std::string> seen;
    auto add = [&](const char *suffix) {
        if (!suffix || !suffix[0])
            return;
        std::string pattern = suffix[0] == '.' ? std::string("*") + suffix : std::string("*.") + suffix;
        if (!seen.insert(pattern).second)
            return;
        if (!patterns.empty())
            patterns += ';';
        patterns += pattern;
    };
    for (long i = 0; typelist && i < typelist->ftl_count && i < KIV_FILETYPELIST_MAX; ++i) {
        const t_filetypecriterion &c = typelist->ftl_criteria[i];
        if (c.ftc_kind == FILETYPELIST_SUFFIX) {
            add(c.ftc_value.ftc_suffix ? c.ftc_value.ftc_suffix->s_name : nullptr);
            continue;
        }
        t_symbol *suffixes[kMaxSuffixesPerType] = {};
        long count = kMaxSuffixesPerType;
        if (fileformat_typetosuffix(c.ftc_value.ftc_type, suffixes, &count) != 0)
            continue;
        for (long k = 0; k < count; ++k)
            add(suffixes[k] ? suffixes[k]->s_name : nullptr);
    }
    return patterns.empty() ? "*" : patterns;
}

juce::File filepanel_folderfile(short folder)
{
    char pathname[KIV_PATH_CHARS] = {};
    if (folder == 0 || path_toabsolutesystempath(folder, nullptr, pathname) != 0 || pathname[0] != '/')
        return {};
    return juce::File(juce::String::fromUTF8(pathname));
}

bool filepanel_with_editcommands(const std::function<bool()> &panel)
{
    KIV_ASSERT_MAIN_THREAD();
    interface_editmenuoverride_enable(1);
    bool chosen = false;
    try {
        chosen = panel();
    } catch (const std::exception &e) {
        error("file panel: %s", e.what());
    } catch (...) {
        error("file panel: failed");
    }
    interface_editmenuoverride_enable(0);
    return chosen;
}

bool filepanel_run(const filepanel_request &request, filepanel_answer &answer)
{
    KIV_ASSERT_MAIN_THREAD();
    return filepanel_with_editcommands([&] { return s_panels.runner(request, answer); });
}

void filepanel_setrunner(filepanel_runner runner)
{
    KIV_ASSERT_MAIN_THREAD();
    s_panels.runner = runner ? runner : toolkit_panel;
}

extern "C" short jdialog_getfile_filetypelist(char *name, short *path, t_filetypecriterion *type,
                                   const t_filetypelist *typelist, short initialpath, const char *,
                                   const char *prompt) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (g_kiv_testing_dialogsuppress)
        return -1;
    filepanel_request request = {filepanel_kind::open, initialpath, text_or_empty(prompt), "", typelist};
    filepanel_answer answer = {};
    if (!filepanel_run(request, answer))
        return 1;
    if (name)
        std::snprintf(name, KIV_PATH_CHARS, "%s", answer.name);
    if (path)
        *path = answer.path;
    match_criterion(answer.name, answer.path, type, typelist, false);
    return 0;
}

extern "C" short jdialog_savefile_filetypelist(char *name, short *path, t_filetypecriterion *type,
                                    const t_filetypelist *typelist, short initialpath, const char *defaultname,
                                    const char *, const char *, long) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (g_kiv_testing_dialogsuppress)
        return -1;
    filepanel_request request = {filepanel_kind::save, initialpath, "", text_or_empty(defaultname), typelist};
    filepanel_answer answer = {};
    if (!filepanel_run(request, answer))
        return -1;
    if (name)
        std::snprintf(name, KIV_PATH_CHARS, "%s", answer.name);
    if (path)
        *path = answer.path;
    match_criterion(answer.name, answer.path, type, typelist, true);
    return 0;
}

extern "C" short jdialog_choosefolder(short *path, short initialpath) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (g_kiv_testing_dialogsuppress)
        return -1;
    filepanel_request request = {filepanel_kind::folder, initialpath, "", "", nullptr};
    filepanel_answer answer = {};
    if (!filepanel_run(request, answer))
        return 1;
    if (path)
        *path = answer.path;
    return 0;
}
