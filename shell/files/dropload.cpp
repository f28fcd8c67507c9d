// Opening a file by the row of its type in the document types, and the
// loader of the files beside those rows.
#include "shell/files/dropload.h"

#include <cstdio>

#include "kernel/files/doctype.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "shell/files/recent.h"

namespace {

// ---- The default loader: the patcher part's ---------------------------------------------

void no_opened_load(const char *, short, t_fourcc) {}
void no_project_load(const char *, short) {}
void no_lesson_open(const char *, short, long) {}

const dropload_loader kDefaultLoader = {fileload_unique, no_opened_load, no_project_load, no_lesson_open};

// Room for the types of every document type that opens files.
constexpr short kMaxOpenTypes = 64;

const dropload_loader *s_loader = &kDefaultLoader;  // main thread

}  // namespace

void dropload_setloader(const dropload_loader *loader) { s_loader = loader ? loader : &kDefaultLoader; }

const dropload_loader &dropload_getloader(void) { return *s_loader; }

long dropload_document(const char *filename, short path, object **document, bool *failed)
{
    char name[KIV_PATH_CHARS] = {};
    if (failed)
        *failed = false;
    if (!filename)
        return 0;
    std::snprintf(name, sizeof name, "%s", filename);
    t_fourcc types[kMaxOpenTypes];
    const short ntypes = doctype_opentypes(types, kMaxOpenTypes);
    t_fileinfo info = {};
    if (path_extendedfileinfo(name, path, &info, types, ntypes, 1) != 0)
        return 0;
    const t_fourcc type = info.fi_type;
    const doctype *row = doctype_find(type);
    object *opened = nullptr;
    const long done = row && row->open ? row->open(name, path, type, document ? document : &opened) : DOCTYPE_PASSED;
    switch (done) {
    case DOCTYPE_OPENED:
        recent_add(name, path, type, 0);
        return 1;
    case DOCTYPE_LOADED:
        return 1;
    case DOCTYPE_FAILED:
        if (failed)
            *failed = true;
        s_loader->opened_load(name, path, type);
        return 1;
    default:
        s_loader->opened_load(name, path, type);
        return 0;
    }
}

extern "C" long dropload(const char *filename, short path)
{
    return dropload_document(filename, path, nullptr, nullptr);
}

extern "C" void dropload_markready(void) {}
