// What a collective unpacks when it opens (files copied into its temporary
// folder, archived folders unpacked there) and the plug-in bundles it
// rebuilds from their stored parts.
//
// Entry names are outside data that become file names here: a name that
// could reach outside its folder (empty, a leading "/", a ".." part, a
// separator where one file name is wanted) is skipped with its step's
// error, and no file is written through a link or over a folder.
//
// Plug-ins run native code: they are written out and loaded only while the
// application allows plug-ins from collectives.
#include <cstring>
#include <string>
#include <vector>

#include "kiv/class.h"
#include "kiv/fileformat.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "patcher/collectives/xpcoll_internal.h"

namespace {

// Deepest level the cache walk enters. The starting folder is level 0, so level 32 is still added
// and level 33 is not.
constexpr int kMaxFolderDepth = 32;
// Matched as substrings by xpcoll_isbundlepart, so the order of the parts does not matter.
const char *const kBundleParts[] = {"/zipfile", "/plist", "/resfile", "/resource", "/executable"};

// The format must hold exactly one %s, which takes the base: "%s/plist" with "gain" looks up
// "gain/plist".
t_xpcentry *entry_named(t_xpcoll *x, const char *format, const char *base)
{
    char name[KIV_PATH_CHARS];
    snprintf_zero(name, sizeof name, format, base);
    return xpcoll_getentry(x, name);
}

// Leaves an empty text for folder 0, so an error can still be posted when no folder was obtained.
void pathname_of(short folder, char *out)
{
    out[0] = 0;
    if (folder)
        path_topathname(folder, "", out);
}

void post_createerror(const char *name, short folder, bool syslog)
{
    char where[KIV_PATH_CHARS];
    pathname_of(folder, where);
    if (syslog)
        cpost("error creating file '%s' in temporary folder '%s'\n", name, where);
    else
        error("error creating file '%s' in temporary folder '%s'", name, where);
}

// The file name without a plug-in suffix.
void strip_plugin_suffix(const char *name, char *out)
{
    strncpy_zero(out, name, KIV_PATH_CHARS);
    const t_fourcc plugin = kTypePlugin;
    fileformat_stripsuffix(out, &plugin, 1);
}

// Goes by the file kind registered for the name and type, not by a fixed suffix. An entry without
// a name is never one.
bool is_java(t_xpcentry *e)
{
    t_symbol *kind = nullptr;
    return e->name && filekind_getname_fromfilename(e->name->s_name, e->type, &kind) == 0 && kind &&
           std::strcmp(kind->s_name, "java") == 0;
}

// Copies the archive entry to "<name>.zip" in the program's temporary
// folder and has the "kivzlib" object unpack it into the destination. The
// archive's own entries are the unpacker's to keep inside it.
long unzip_entry(t_xpcoll *x, t_xpcentry *zip, const char *name, short dest)
{
    short temp = path_tempfolder();
    char archive[KIV_PATH_CHARS];
    snprintf_zero(archive, sizeof archive, "%s.zip", name);
    // The name must be a plain file name, because it becomes the archive's own name: "a/b" is
    // refused here even though an entry "a/b/zipfolder" may exist. A missing temporary folder and
    // a failed copy end the same way, with a post and 0.
    if (!temp || !xpcoll_safeleaf(name) || xpcoll_copyentryto(x, zip, temp, archive, false) != 0) {
        post_createerror(archive, temp, true);
        return 0;
    }
    long done = 0;
    t_symbol *nobox = gensym("nobox");
    t_symbol *kivzlib = gensym("kivzlib");
    // The class is looked up first, so a missing unpacker leaves a null object and the result
    // stays 0.
    t_object *unzipper = class_findbyname(nobox, kivzlib) ? static_cast<t_object *>(object_new(nobox, kivzlib)) : nullptr;
    char from[KIV_PATH_CHARS];
    char to[KIV_PATH_CHARS];
    // A null result from "unzip" is success, which is turned into the 1 that callers test for.
    if (unzipper && path_topathname(temp, archive, from) == 0 && path_topathname(dest, "", to) == 0)
        done = object_method(unzipper, gensym("unzip"), gensym(from), gensym(to)) == nullptr ? 1 : 0;
    if (unzipper)
        object_free(unzipper);
    // The archive is only an intermediate copy and is removed whether or not the unpacking worked.
    path_deletefile(archive, temp);
    return done;
}

// One part of a bundle written into a folder: a missing part is fine, one
// that cannot be written posts the failure (formatted with what) and is
// not.
bool write_part(t_xpcoll *x, t_xpcentry *part, short folder, const char *file, const char *failure,
                const char *what)
{
    if (!part || xpcoll_copyentryto(x, part, folder, file, false) == 0)
        return true;
    error(failure, what);
    return false;
}

// Writes exactly 8 bytes: the count leaves out the string's closing zero. A short write counts as
// failure even when the write call returns 0.
bool write_pkginfo(short contents)
{
    static const char kPkgInfo[] = "iLaX????";
    t_filehandle fh = nullptr;
    t_ptr_size count = sizeof kPkgInfo - 1;
    bool done = path_createsysfile("PkgInfo", contents, fileformat_fourcc("TEXT"), &fh) == 0 &&
                sysfile_seteof(fh, 0) == 0 && sysfile_write(fh, &count, kPkgInfo) == 0 && count == sizeof kPkgInfo - 1;
    if (fh)
        sysfile_close(fh);
    return done;
}

// The entries are borrowed from the collective, so the struct may be used only while the
// collective is held. A null pointer means that the part is not stored.
struct BundleParts {
    t_xpcentry *plist = nullptr;
    t_xpcentry *executable = nullptr;
    t_xpcentry *resource = nullptr;
    std::vector<t_xpcentry *> resfiles;
    std::string resfileprefix;  // "<base>/resfile/" in lower case
};

BundleParts bundle_parts(t_xpcoll *x, const char *base)
{
    BundleParts parts;
    parts.plist = entry_named(x, "%s/plist", base);
    parts.executable = entry_named(x, "%s/executable", base);
    parts.resource = entry_named(x, "%s/resource", base);
    parts.resfileprefix = xpcoll_lowersym(base)->s_name;
    parts.resfileprefix += "/resfile/";
    // The single parts have fixed names, but any number of resource files may follow the prefix,
    // so these are gathered by walking all the entries.
    patcher_each<t_xpcentry>(x->entries, [&](t_xpcentry *e) {
        if (e->lowername && std::strstr(e->lowername->s_name, parts.resfileprefix.c_str()))
            parts.resfiles.push_back(e);
    });
    return parts;
}

bool write_resources(t_xpcoll *x, const BundleParts &parts, short contents, const char *dest, const char *name)
{
    // Without any resource part no "Resources" folder is made, and that counts as success.
    if (!parts.resource && parts.resfiles.empty())
        return true;
    short resources = 0;
    if (path_createfolder(contents, "Resources", &resources) != 0)
        return false;
    char rsrc[KIV_PATH_CHARS];
    snprintf_zero(rsrc, sizeof rsrc, "%s.rsrc", dest);
    bool done = write_part(x, parts.resource, resources, rsrc, "%s: error opening Resource file in collective", name);
    for (t_xpcentry *e : parts.resfiles) {
        const char *leaf = std::strstr(e->lowername->s_name, parts.resfileprefix.c_str());
        // The offset is found in the lower-case name and applied to the original one, which keeps
        // the file's capitals. This works because ASCII folding never changes the length. For
        // "Gain/resfile/Icon.png" the prefix "gain/resfile/" has 13 characters and starts at 0, so
        // the file is "Icon.png".
        size_t at = static_cast<size_t>(leaf - e->lowername->s_name) + parts.resfileprefix.size();
        const char *file = e->name->s_name + at;
        // A name skipped here does not make the bundle fail, whereas a failed write below does.
        if (!xpcoll_safeleaf(file)) {
            post_createerror(file, resources, false);  // skipped: it would land outside the bundle
            continue;
        }
        // The write stands before "&& done" so that the remaining files are still written after
        // one has failed.
        done = write_part(x, e, resources, file, "%s: error opening Resource file in collective", name) && done;
    }
    return done;
}

}  // namespace

// ---- Names that become files

bool xpcoll_safename(const char *name)
{
    // A colon is refused as well as a backslash, anywhere in the name.
    if (!name || !name[0] || name[0] == '/' || std::strchr(name, '\\') || std::strchr(name, ':'))
        return false;
    for (const char *part = name; part;) {
        const char *end = std::strchr(part, '/');
        size_t n = end ? static_cast<size_t>(end - part) : std::strlen(part);
        // Only a whole component of two dots is refused: "a..b" passes, while "x/../y" fails at
        // its second part.
        if (n == 2 && part[0] == '.' && part[1] == '.')
            return false;
        part = end ? end + 1 : nullptr;
    }
    return true;
}

bool xpcoll_safeleaf(const char *name)
{
    // A single "." passes xpcoll_safename, but as a file name it would mean the folder itself.
    return xpcoll_safename(name) && !std::strchr(name, '/') && std::strcmp(name, ".") != 0;
}

bool xpcoll_targetinside(short folder, const char *name)
{
    if (!folder || !xpcoll_safeleaf(name))
        return false;
    t_fileinfo info{};
    if (path_fileinfo(name, folder, &info) != 0)
        return true;  // nothing there yet
    // An ordinary file may be there already, and xpcoll_copyentryto then renames its new file over
    // it.
    return !(info.fi_flags & (FILEINFO_ALIAS | FILEINFO_FOLDER));
}

// For "Samples/zipfolder" the length is 17 and the tail takes 10, so the first 7 characters,
// "Samples", are copied. A name that is nothing but the tail is refused, since the folder would be
// empty. On false the output is left untouched.
bool xpcoll_zipfolder_of(const char *name, char *folder)
{
    static const char tail[] = "/zipfolder";
    constexpr size_t tailsize = sizeof tail - 1;
    size_t n = std::strlen(name);
    if (n <= tailsize || n - tailsize >= KIV_PATH_CHARS || std::strcmp(name + n - tailsize, tail) != 0)
        return false;
    std::memcpy(folder, name, n - tailsize);
    folder[n - tailsize] = 0;
    return true;
}

bool xpcoll_isbundlepart(const char *name)
{
    // The part may stand anywhere in the name, not only at its end, so "gain/resfile/icon.png"
    // counts through its middle.
    for (const char *part : kBundleParts)
        if (std::strstr(name, part))
            return true;
    return false;
}

short xpcoll_copyentryto(t_xpcoll *x, t_xpcentry *e, short folder, const char *name, bool setdate)
{
    if (!xpcoll_targetinside(folder, name))
        return -1;
    // Closing the source handle below could otherwise free the collective while the entry's size
    // and date are still needed.
    XpcollHold hold(x);
    t_filehandle src = nullptr;
    if (xpcoll_openentry(x, e, &src) != 0)
        return -1;
    // Written beside the target and renamed over it: an interrupted copy
    // never leaves half a file where a whole one was.
    char temp[KIV_PATH_CHARS];
    // The temporary file lies in the target's own folder, so the final step is a rename there. The
    // unique symbol keeps two copies of the same name apart.
    snprintf_zero(temp, sizeof temp, ".%s.%s.tmp", name, symbol_unique()->s_name);
    t_filehandle dst = nullptr;
    // An entry of size 0 skips the copy and leaves an empty file, which is still a success.
    bool done = path_createsysfile(temp, folder, e->type, &dst) == 0 && sysfile_seteof(dst, 0) == 0 &&
                (e->size == 0 || sysfile_spoolcopy_64(src, dst, e->size) == 0);
    // The close comes before the rename and its result counts, because a write error may show only
    // when the file is closed.
    if (dst && sysfile_close(dst) != 0)
        done = false;
    sysfile_close(src);
    if (done)
        done = path_movefile(folder, temp, folder, name) == 0;
    if (!done) {
        path_deletefile(temp, folder);
        return -1;
    }
    if (setdate && e->moddate)
        path_setfilemoddate(name, folder, e->moddate);
    return 0;
}

// ---- Plug-ins

bool xpcoll_pluginsallowed_for(t_xpcoll *x)
{
    // The setting is read on every call, so switching it on takes effect at once. Only the message
    // is limited to once per collective.
    if (xpcoll_getpluginsallowed())
        return true;
    if (!x->pluginrefused) {
        x->pluginrefused = 1;
        error("%s: plug-ins in collectives are not loaded (option off)", x->name ? x->name->s_name : "");
    }
    return false;
}

long xpcoll_unzipmachoextern(t_xpcoll *x, const char *name, short dest)
{
    char base[KIV_PATH_CHARS];
    strip_plugin_suffix(name, base);
    t_xpcentry *zip = entry_named(x, "%s/zipfile", base);
    return zip ? unzip_entry(x, zip, base, dest) : 0;
}

long xpcoll_unzipfolder(t_xpcoll *x, const char *folder, short dest)
{
    t_xpcentry *zip = entry_named(x, "%s/zipfolder", folder);
    return zip ? unzip_entry(x, zip, folder, dest) : 0;
}

// Tries the stored "<base>/zipfile" first and builds the bundle from its separate parts only if
// that did not unpack. The stored name finds the parts, and the bundle name says what the result
// is called, so the two may differ.
short xpcoll_writemachoextern(t_xpcoll *x, t_xpcentry *e, const char *storedname, const char *bundlename,
                              short dest, long setdate)
{
    if (!xpcoll_pluginsallowed_for(x))
        return -1;
    XpcollHold hold(x);
    // Opened and closed again only to prove that the entry can be read before anything is written.
    t_filehandle check = nullptr;
    if (xpcoll_openentry(x, e, &check) != 0)
        return -1;
    sysfile_close(check);
    if (xpcoll_unzipmachoextern(x, storedname, dest))
        return 0;
    char base[KIV_PATH_CHARS];
    char destname[KIV_PATH_CHARS];
    strip_plugin_suffix(storedname, base);
    strip_plugin_suffix(bundlename, destname);
    BundleParts parts = bundle_parts(x, base);
    // The executable is the one part that must exist; the others are optional.
    if (!parts.executable)
        return -1;
    // Both forms become names on disk: the full one names the bundle's folder, the stripped one
    // the executable and the ".rsrc" file. Stripping can change what is left, so each is checked.
    if (!xpcoll_safeleaf(bundlename) || !xpcoll_safeleaf(destname)) {
        post_createerror(bundlename, dest, false);
        return -1;
    }
    // The plug-in loader's bundle layout on Linux: Contents/Info.plist and
    // the executable in Contents/Linux, named after the bundle.
    short bundle = 0;
    short contents = 0;
    short code = 0;
    if (path_createnewfolder(dest, bundlename, &bundle) != 0 || path_createfolder(bundle, "Contents", &contents) != 0 ||
        path_createfolder(contents, "Linux", &code) != 0) {
        post_createerror(bundlename, dest, false);
        return -1;
    }
    bool done = xpcoll_copyentryto(x, parts.executable, code, destname, false) == 0;
    if (!done)
        post_createerror(destname, code, false);
    // PkgInfo goes with Info.plist: it is written only when that part is stored and was copied.
    if (parts.plist)
        done = write_part(x, parts.plist, contents, "Info.plist", "%s: error opening Info.plist in collective",
                          storedname) &&
               write_pkginfo(contents) && done;
    done = write_resources(x, parts, contents, destname, storedname) && done;
    // The date is set last, and only on a complete bundle, so that creating the contents does not
    // disturb it.
    if (done && setdate && e->moddate)
        path_setfilemoddate(bundlename, dest, e->moddate);
    return done ? 0 : -1;
}

short xpcoll_external_load(const char *name, short path, t_symbol *classname)
{
    const xpcoll_bundle_hooks &bundles = xpcoll_bundle();
    const char *cname = classname ? classname->s_name : "";
    if (bundles.verify_version(name, path, cname) != 0) {
        // A copy outside collectives that passes the check is preferred.
        char found[KIV_PATH_CHARS];
        strncpy_zero(found, name, sizeof found);
        short folder = 0;
        t_fourcc type = 0;
        const t_fourcc plugin = kTypePlugin;
        // The search leaves out collectives, since it could otherwise lead back to the copy that
        // just failed the check. When nothing better turns up, the given bundle is loaded all the
        // same.
        if (locatefile_extended_flags(found, &folder, &type, &plugin, 1, LOCATEFILE_NOCOLLECTIVES) == 0 &&
            bundles.verify_version(found, folder, cname) == 0)
            return bundles.bundleload(found, cname, folder);
    }
    return bundles.bundleload(name, cname, path);
}

// The path is a collective's volume id, and a negative one finds nothing. The plug-in is rebuilt
// in the shared "kvt" folder rather than the collective's own and loaded from there under the
// requested name.
short xpcoll_extload(char *name, t_symbol *classname, short path)
{
    t_xpcoll *x = path >= 0 ? xpcoll_at(path) : nullptr;
    t_xpcentry *e = x && name ? xpcoll_findentry(x, xpcoll_lowersym(name), kTypePlugin) : nullptr;
    if (!e || single_check() || !xpcoll_pluginsallowed_for(x))
        return -1;
    short kvt = xpcoll_temp_pathid();
    if (!kvt || xpcoll_writemachoextern(x, e, e->name->s_name, name, kvt, 0) != 0)
        return -1;
    return xpcoll_external_load(name, kvt, classname);
}

// ---- Assets

short xpcoll_extracttotempfolder(t_xpcoll *x, t_xpcentry *e)
{
    if (e->type == kTypeFolder)
        return 0;
    // A refused plug-in returns 0, as a folder entry does: it is left out on purpose and is not an
    // error.
    if (e->type == kTypePlugin && (single_check() || !xpcoll_pluginsallowed_for(x)))
        return 0;
    const char *name = e->name ? e->name->s_name : "";
    short temp = xpcoll_temppath_forinstance(x);
    if (!temp) {
        cpost("error getting temporary path for '%s'\n", x->name && x->name->s_name[0] ? x->name->s_name : "unknown");
        return -1;
    }
    // The copy accepts plain file names only, so an entry without a name, or with a "/" in it,
    // ends in the posted error.
    if (xpcoll_copyentryto(x, e, temp, name, false) != 0) {
        post_createerror(name, temp, true);
        return -1;
    }
    return 0;
}

void xpcoll_buildpathcache_addfolder(t_xpcoll *x, short path)
{
    // Depth-first over real folders; links are not followed, so a loop of
    // links cannot make the walk endless.
    struct Walk {
        t_xpcoll *x;
        void folder(short path, int depth)
        {
            if (depth > kMaxFolderDepth || pathcache_fast_addfolder(x->cache, path) != 0)
                return;
            t_folderstate *state = path_openfolder_flags(path, 0x1 | 0x4);
            if (!state)
                return;
            // Subfolders are collected first and entered after the folder is closed, so only one
            // folder is open at a time however deep the walk goes.
            std::vector<short> subs;
            char name[KIV_PATH_CHARS];
            t_fourcc type = 0;
            while (path_foldernextfile(state, &type, name, 0)) {
                short sub = 0;
                if (type == kTypeFolder && !path_folder_filtered_by_name(name) && path_getpath(path, name, &sub) == 0)
                    subs.push_back(sub);
            }
            path_closefolder(state);
            for (short sub : subs)
                folder(sub, depth + 1);
        }
    };
    if (x->cache)
        Walk{x}.folder(path, 0);
}

void xpcoll_buildpathcache(t_xpcoll *x)
{
    // The old cache is cleared before the early return below, so a failure leaves null, which
    // means no cache, and not a freed pointer.
    if (x->cache) {
        object_free(x->cache);
        x->cache = nullptr;
    }
    if (!x->temppath || !(x->cache = pathcache_fast_new(0)))
        return;
    xpcoll_buildpathcache_addfolder(x, x->temppath);
}

void xpcoll_copyassets(t_xpcoll *x)
{
    if (!x || x->assetsdone)
        return;
    // Set before the work, so a second call does nothing, even when some assets failed to unpack.
    x->assetsdone = 1;
    XpcollHold hold(x);
    // Resource entries need a platform resource manager: ignored.
    std::vector<t_xpcentry *> java;
    std::vector<std::string> folders;
    std::vector<t_xpcentry *> extract;
    // This walk only sorts the entries, and the unpacking follows in a fixed order. An entry can
    // land in more than one group: a java file with the extract flag is copied twice, the second
    // copy replacing the first.
    patcher_each<t_xpcentry>(x->entries, [&](t_xpcentry *e) {
        char folder[KIV_PATH_CHARS];
        if (is_java(e))
            java.push_back(e);
        if (e->name && xpcoll_zipfolder_of(e->name->s_name, folder))
            folders.emplace_back(folder);
        if (e->flags & XPCENTRY_FLAG_EXTRACT)
            extract.push_back(e);
    });
    for (t_xpcentry *e : java)
        xpcoll_extracttotempfolder(x, e);
    for (const std::string &folder : folders) {
        short temp = xpcoll_temppath_forinstance(x);
        if (temp)
            xpcoll_unzipfolder(x, folder.c_str(), temp);
    }
    for (t_xpcentry *e : extract)
        xpcoll_extracttotempfolder(x, e);
    // Must come last, because the cache is built from what is in the temporary folder now.
    xpcoll_buildpathcache(x);
}
