// The application shell's part in loading plug-ins: which folders the
// security checks spare, and the note of each checked bundle; registered
// with the loader at start-up together with the hand-over table.
#include "app/app.h"
#include "app/appfunctions.h"
#include "kiv/path.h"
#include "plugins/machoglue.h"

extern "C" long external_bundleload_checkvalid(short path)
{
    // The program's own plug-ins, in its support folder, are trusted.
    short support = path_getsupportpath();
    return !(support && path_inpath(path, support));
}

extern "C" void external_bundleload_markaschecked(short, const char *) {}

extern "C" void register_plugin_services(void)
{
    static const external_bundleload_shell shell = {external_bundleload_checkvalid, external_bundleload_markaschecked,
                                                    external_bundleload_obtrusiveerror, install_showtext_withtoggle};
    external_bundleload_setshell(&shell);
    machoglue_settable(kiv_handover_table);
}
