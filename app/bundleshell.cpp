// The application shell's part in loading plug-ins: which folders the
// security checks spare, and the note of each checked bundle; registered
// with the loader at start-up together with the hand-over table.
#include "app/app.h"
#include "app/appfunctions.h"
#include "kiv/jdialog.h"
#include "kiv/path.h"
#include "plugins/machoglue.h"

extern "C" long external_bundleload_checkvalid(short path)
{
    // The program's own plug-ins, in its support folder, are trusted.
    short support = path_getsupportpath();
    return !(support && path_inpath(path, support));
}

extern "C" void external_bundleload_markaschecked(short, const char *) {}

// The plug-in loader's question with a check box: a text dialog without a
// field.
long install_showtext_withtoggle(const char *title, const char *text, const char *togglelabel, char *toggle)
{
    long state = toggle ? *toggle : 0;
    long answer = jdialog_showtext_withtoggle(title, text, togglelabel, JDIALOG_TOGGLE | JDIALOG_NOFIELD, nullptr, &state);
    if (toggle)
        *toggle = static_cast<char>(state);
    return answer;
}

extern "C" void register_plugin_services(void)
{
    static const external_bundleload_shell shell = {external_bundleload_checkvalid, external_bundleload_markaschecked,
                                                    external_bundleload_obtrusiveerror, install_showtext_withtoggle};
    external_bundleload_setshell(&shell);
    machoglue_settable(kiv_handover_table);
}
