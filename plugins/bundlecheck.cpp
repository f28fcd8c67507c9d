// The gates a bundle passes before its code is loaded.
//
// Architecture: the executable must hold x86-64 code; a bundle of another
// architecture is reported once per top patcher, so a patcher full of such
// boxes says it once.
//
// Security: on Linux a bundle may be loaded when nobody but its owner (the
// user running Kiv, or root) can have changed its code, when no link inside
// it leads out of it, and when it does
// not carry the mark that browsers put on downloaded files
// ("user.xdg.origin.url", freedesktop's counterpart of a quarantine). A
// bundle refused for the mark alone can be released by the user from a
// prompt, which removes the mark and checks again; the answer may hold for
// every bundle loaded for the same top patcher. No command is ever run.
//
// Main thread, like the loader; no locks.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "kernel/files/bundle.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysfile.h"
#include "kiv/translate.h"
#include "plugins/bundlecheck_internal.h"
#include "plugins/bundleload.h"

namespace {

constexpr char kDownloadMark[] = "user.xdg.origin.url";
// The events run for a patcher: user interface, loading, and kind 17 (a
// patcher's own events, which the kinds of event contexts do not name).
constexpr t_atom_long kPatcherEvents[] = {EVENTCONTEXT_KIND_UI, EVENTCONTEXT_KIND_LOADING, 17};
constexpr long kReportedSlots = 59;
// A bundle deeper than this is not walked further for the mark.
constexpr int kMarkDepth = 32;

long shell_checkvalid(short) { return 1; }
void shell_markaschecked(short, const char *) {}
void shell_obtrusiveerror() {}
long shell_showtext(const char *, const char *, const char *, char *) { return 0; }

constexpr external_bundleload_shell kDefaultShell = {shell_checkvalid, shell_markaschecked, shell_obtrusiveerror,
                                                     shell_showtext};

struct CheckState {
    // Main thread, all of them.
    external_bundleload_shell shell = kDefaultShell;
    // The prompt's check box after the last accepted prompt.
    char lasttoggle = 0;
    // Top patchers whose bundles lose their mark without a prompt; kept
    // for the run, also after their patcher has gone.
    std::unordered_set<t_object *> released;
    // Shows the obtrusive error; made on first use, set by every refusal.
    t_qelem *errorqelem = nullptr;
};

CheckState s_check;

// ---- Event contexts

// A patcher event whose object is a patcher.
bool is_patcher_context(const t_eventcontext *c)
{
    bool kind = false;
    for (t_atom_long k : kPatcherEvents)
        kind = kind || c->kind == k;
    return kind && c->object && object_classname(c->object) == gensym("jpatcher");
}

t_object *context_toppatcher(const t_eventcontext *c) { return object_attr_getobj(c->object, gensym("toppatcher")); }

// The top patcher of the innermost patcher event, or null.
t_object *load_toppatcher()
{
    for (const t_eventcontext *c = eventcontext_get(); c; c = c->previous)
        if (is_patcher_context(c))
            return context_toppatcher(c);
    return nullptr;
}

// True when a patcher event of the load belongs to a released top
// patcher; *outermost is the top patcher of the outermost patcher event.
bool load_released(t_object **outermost)
{
    *outermost = nullptr;
    for (const t_eventcontext *c = eventcontext_get(); c; c = c->previous) {
        if (!is_patcher_context(c))
            continue;
        t_object *top = context_toppatcher(c);
        if (top && s_check.released.count(top))
            return true;
        *outermost = top;
    }
    return false;
}

// ---- Who may have changed the code

// `me` is the user running Kiv (geteuid, asked once for a bundle: it is a
// call into the system each time).
bool trusted_stat(const struct stat &st, uid_t me)
{
    const bool owner = st.st_uid == me || st.st_uid == 0;
    return owner && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool trusted_entry(const std::string &path, uid_t me)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && trusted_stat(st, me);
}

// The path with every link resolved; empty when it cannot be resolved.
std::string resolved(const std::string &path)
{
    char *real = ::realpath(path.c_str(), nullptr);
    std::string out = real ? real : "";
    std::free(real);
    return out;
}

// A link inside the bundle that leads out of it would load code (or read
// properties) that the checks of the bundle's own folders never saw.
bool inside_bundle(const std::string &root, const std::string &path)
{
    const std::string real = resolved(path);
    return !root.empty() && real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
           real[root.size()] == '/';
}

// The entries lie one inside the other below the bundle folder, and the
// executable's name is a plain file name: when none of them is a link,
// each resolves to a path inside the folder's own, whatever that is, and
// one look at each tells all. Resolving every entry's path walked every
// folder of it again, link by link: a hundred calls into the system for
// the program's two MIDI drivers at every start. A link anywhere among
// them is followed and judged by where it leads.
bool trusted_bundle(const bundle_info &bundle)
{
    std::vector<std::string> entries = {bundle.folder + "/Contents", bundle.folder + "/Contents/Linux",
                                        bundle.executable};
    if (bundle.hasplist)
        entries.push_back(bundle.folder + "/Contents/Info.plist");
    const uid_t me = ::geteuid();
    if (!trusted_entry(bundle.folder, me))
        return false;
    bool links = false;
    for (const std::string &path : entries) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode))
            links = true;
        else if (!trusted_stat(st, me))
            return false;
    }
    if (!links)
        return true;
    const std::string root = resolved(bundle.folder);
    for (const std::string &path : entries)
        if (!inside_bundle(root, path) || !trusted_entry(path, me))
            return false;
    return true;
}

bool has_mark(const std::string &path) { return ::lgetxattr(path.c_str(), kDownloadMark, nullptr, 0) >= 0; }

// True when the entry or anything inside it carries the download mark.
// The type is the one its folder's listing gave (links not followed, as
// lstat): a bundle's entries are then looked up once each rather than
// twice. DT_UNKNOWN (the bundle folder itself, or a file system that does
// not say) asks the system.
bool carries_mark(const std::string &path, int depth, unsigned char type = DT_UNKNOWN)
{
    if (has_mark(path))
        return true;
    if (depth >= kMarkDepth)
        return false;
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return false;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR)
        return false;
    DIR *folder = ::opendir(path.c_str());
    if (!folder)
        return false;
    bool found = false;
    while (!found) {
        const dirent *entry = ::readdir(folder);
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            found = carries_mark(path + "/" + entry->d_name, depth + 1, entry->d_type);
    }
    ::closedir(folder);
    return found;
}

// ---- The prompt

long quarantine_prompt(const char *name, char *toggle)
{
    std::string text = std::string(str_tr("Kiv can attempt to remove quarantine attributes from")) + " " + name +
                       ".\n\n" + str_tr("Proceed?");
    return s_check.shell.showtext_withtoggle(str_tr("External cannot be loaded due to quarantine"), text.c_str(),
                                             str_tr("Apply to all for this patcher"), toggle);
}

// Asks, unless the load runs for a released top patcher; true when the mark
// may be removed.
bool quarantine_release(const char *name)
{
    t_object *top = nullptr;
    if (load_released(&top))
        return true;
    char toggle = s_check.lasttoggle;
    if (quarantine_prompt(name, &toggle) != 1)
        return false;
    s_check.lasttoggle = toggle;
    if (top && toggle)
        s_check.released.insert(top);
    return true;
}

void security_obtrusiveerror(void *) { s_check.shell.obtrusiveerror(); }

}  // namespace

// ---- The checks

namespace {

bool holds_x86_64(const std::vector<uint32_t> &types)
{
    for (uint32_t type : types)
        if (type == kBundleArchX86_64)
            return true;
    return false;
}

}  // namespace

const char *bundlecheck_executable_problem(const bundle_info &info, bool *x86_64)
{
    if (x86_64)
        *x86_64 = false;
    struct stat st;
    if (::stat(info.executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "bundle has no executable in Contents/Linux";
    const std::vector<uint32_t> types = bundle_architectures(info.executable);
    if (types.empty())
        return "bundle's executable is not a shared library";
    if (x86_64)
        *x86_64 = holds_x86_64(types);
    return nullptr;
}

bool bundlecheck_architecture(const bundle_info &info) { return holds_x86_64(bundle_architectures(info.executable)); }

extern "C" bool external_bundleload_contains_valid_architecture(const char *bundle)
{
    bundle_info info;
    return bundle && bundle_open(bundle, info) && bundlecheck_architecture(info);
}

namespace {

// The checks of external_bundleload_isvalid on a bundle already opened.
bool opened_isvalid(const bundle_info &info, char *quarantine)
{
    if (quarantine)
        *quarantine = 0;
    if (!trusted_bundle(info))
        return false;
    if (!carries_mark(info.folder, 0))
        return true;
    if (quarantine)
        *quarantine = 1;
    return false;
}

}  // namespace

extern "C" bool external_bundleload_isvalid(const char *bundle, char *quarantine)
{
    if (quarantine)
        *quarantine = 0;
    bundle_info info;
    return bundle && bundle_open(bundle, info) && opened_isvalid(info, quarantine);
}

// ---- As the loader runs them

void bundlecheck_report_architecture(t_symbol *classname)
{
    if (t_object *top = load_toppatcher()) {
        t_symbol *key = gensym("failedexternals_arch");
        t_object *table = nullptr;
        if (object_obex_lookup(top, key, &table) != 0 || !table) {
            table = reinterpret_cast<t_object *>(hashtab_new(kReportedSlots));
            if (table && object_obex_store(top, key, table) != 0) {
                object_free(table);
                table = nullptr;
            }
        }
        if (table) {
            t_atom_long marker = 0;
            auto *reported = reinterpret_cast<t_hashtab *>(table);
            const bool known = hashtab_lookuplong(reported, classname, &marker) == 0;
            hashtab_storelong(reported, classname, 1);
            if (known)
                return;
        }
    }
    error("%s: could not load due to incorrect architecture", classname->s_name);
}

bool bundlecheck_security(short path, const char *name, const bundle_info &bundle)
{
    if (!s_check.shell.checkvalid(path))
        return true;
    char quarantine = 0;
    if (!opened_isvalid(bundle, &quarantine)) {
        if (!quarantine || !quarantine_release(name))
            return false;
        cocoa_utils_removexattr(path, name, kDownloadMark);
        // Read again: the bundle is judged as it is after the removal.
        if (!external_bundleload_isvalid(bundle.folder.c_str(), &quarantine))
            return false;
    }
    s_check.shell.markaschecked(path, name);
    return true;
}

void bundlecheck_security_error()
{
    if (!s_check.errorqelem)
        s_check.errorqelem = qelem_new_typed<security_obtrusiveerror>(nullptr);
    if (s_check.errorqelem)
        qelem_set(s_check.errorqelem);
}

void bundlecheck_reset()
{
    s_check.lasttoggle = 0;
    s_check.released.clear();
    if (s_check.errorqelem)
        qelem_unset(s_check.errorqelem);
}

void external_bundleload_setshell(const external_bundleload_shell *shell)
{
    if (!shell) {
        s_check.shell = kDefaultShell;
        return;
    }
    external_bundleload_shell &mine = s_check.shell;
    mine.checkvalid = shell->checkvalid ? shell->checkvalid : mine.checkvalid;
    mine.markaschecked = shell->markaschecked ? shell->markaschecked : mine.markaschecked;
    mine.obtrusiveerror = shell->obtrusiveerror ? shell->obtrusiveerror : mine.obtrusiveerror;
    mine.showtext_withtoggle = shell->showtext_withtoggle ? shell->showtext_withtoggle : mine.showtext_withtoggle;
}

void external_bundleload_test_reset()
{
    external_bundleload_loader_reset();
    bundlecheck_reset();
}
