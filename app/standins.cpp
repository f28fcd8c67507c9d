// Stand-ins for the application functions of parts that are not built yet,
// each under the part that will replace it (folder and subsystem). The
// service objects call these by name; each part replaces the stand-ins of
// what it builds with its own functions (and deletes them here).
//
// A stand-in does nothing and answers what its owner answers when there is
// nothing to find: "not found" (-1) where 0 would mean found or loaded,
// "cancelled" (1) for dialogs, null, 0, or an empty result written through
// the out-arguments it is given; where its owner's behaviour without a user
// interface is the kernel's own default, it is that default.
#include <cstring>

#include "app/appfunctions.h"
#include "app/appshell.h"
#include "app/commandline.h"
#include "kernel/files/doctype.h"
#include "kiv/classlookup.h"
#include "kiv/sysmem.h"
#include "kiv/strutil.h"

namespace {

// The kernel's own defaults of the core interface, posting through the
// console.
class KernelDefaults final : public kivcore_interface {};

KernelDefaults s_defaults;

template <typename T>
void clear(T *out)
{
    if (out)
        *out = T{};
}

}  // namespace

extern "C" {

// ---- browser/: projects, packages and localisation ---------------------------------------

long event_getproject(t_object **project)
{
    clear(project);
    return 0;
}
short packages_getpackagepath_caseinsensitive(const char *) { return 0; }
t_object *packages_getsearchpaths(void) { return nullptr; }
void packages_path_build(void) {}
void packages_resume_startup(void) {}
long packages_suspend_startup(void) { return 0; }
short project_getdefaultpotentialvol(bool) { return 0; }
short project_object_locatefile(t_object *, char *, short *, unsigned *, const unsigned *, long, long)
{
    return -1;
}
t_object *project_newfrompatcherdictionary(t_object *, _dictionary *) { return nullptr; }
t_object *project_newfromdevicepatcher(t_symbol *, t_object *) { return nullptr; }

// ---- ui/: console and documentation ------------------------------------------------------

// The console's operations of the core interface are its own piece
// (ui/console/consolepost.cpp); the reference pages' lookup is
// kiv/refpage.h's.

// ---- ui/: widgets and editors ------------------------------------------------------------

t_object *popup_new(void) { return nullptr; }
void popup_free(t_object *) {}
long popup_show(t_object *, t_object *, const char *) { return 0; }
void jed_openfile(const char *, short) {}
void jed_binbuf(t_binbuf *) {}

// ---- browser/: file browser and search ---------------------------------------------------

// The stored form of a path name is the name itself until the file
// browser conforms plug-in folders. Path names travel in buffers of
// KIV_PATH_CHARS bytes.
void kivdb_pathname_conform(const char *in, char *out)
{
    if (out)
        strncpy_zero(out, in ? in : "", KIV_PATH_CHARS);
}

// ---- web/: embedded web browser ----------------------------------------------------------

// The proxy address and the remote-debugging port stand in shell/laterhooks.cpp
// (the shell's preferences ask for them).

// ---- toolkit/: toolkit extensions and platform services ----------------------------------

// ---- app/: application shell -------------------------------------------------------------

// No patcher window and no console window exist to show the obtrusive
// error of refused plug-ins in; each refusal has its console row.
void external_bundleload_obtrusiveerror(void) {}

// ---- Menu commands of later parts ----------------------------------------------------------

// browser/ (projects and packages).
void project_newfrommenu(void) {}
void extras_openfile(const char *, short) {}
void examples_openfile(const char *, short) {}
// ui/ (widgets and editors).
t_object *jed_new(void) { return nullptr; }
void jed_open(void) {}
void coloreditor_initclass(void) {}
// app/ (recent files): the lists are empty, so no item is found.
void recent_fromcmd(long) {}
void recent_project_fromcmd(long) {}
void recent_fromname(t_symbol *) {}
void recent_project_fromname(t_symbol *) {}

// ---- web/: embedded web browser ----------------------------------------------------------

void kiv_cef_shutdown(long) {}

// ---- browser/: projects, packages and localisation (languages) -------------------------------

// Without translations the program speaks English.
long translation_getpreferredlanguage(char **code, char **name)
{
    auto copy = [](const char *text) {
        size_t size = std::strlen(text) + 1;
        auto *block = reinterpret_cast<char *>(sysmem_newptr(size));
        if (block)
            std::memcpy(block, text, size);
        return block;
    };
    if (!code || !name)
        return -1;
    *code = copy("en");
    *name = copy("English");
    return 0;
}

}  // extern "C"

// ---- Document types of later parts ---------------------------------------------------------

namespace {

// A project opens through the projects' loader and joins the recent files.
long open_project(const char *name, short path, t_fourcc, t_object **)
{
    dropload_getloader().project_load(name, path);
    return DOCTYPE_OPENED;
}

// A lesson starts, then the open handlers get the file too.
long open_lesson(const char *name, short path, t_fourcc, t_object **)
{
    dropload_getloader().lesson_open(name, path, 1);
    return DOCTYPE_PASSED;
}

// Their places and lists as the program has always had them.
const doctype kLaterDocuments[] = {
    // browser/ (projects and packages).
    {fileformat_fourcc("kPrj"), 50, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, open_project, nullptr},
    {fileformat_fourcc("kZip"), 60, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, doctype_open_passed, nullptr},
    // ui/ (console and documentation: lessons).
    {fileformat_fourcc("mLsn"), 70, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, open_lesson, nullptr},
    // browser/ (packages).
    {fileformat_fourcc("mPak"), 80, nullptr, TYPELIST_DOCUMENTS, nullptr, 0, doctype_open_passed, nullptr},
    // The code-generation patchers, which no part of the program opens.
    {fileformat_fourcc("tDSP"), 130, nullptr, TYPELIST_GENPATCHERS, nullptr, 0, nullptr, nullptr},
    {fileformat_fourcc("gZIN"), 140, nullptr, TYPELIST_GENPATCHERS, nullptr, 0, nullptr, nullptr},
};

[[maybe_unused]] const bool s_documents = doctype_register(kLaterDocuments);

}  // namespace
