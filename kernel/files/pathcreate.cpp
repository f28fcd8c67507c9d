// Creating a folder by path id and name, and giving the new folder its id.
// Every fixed place the application makes on first start (the user folder,
// the preferences and temporary folders, the libraries) comes through here.
#include "kiv/path.h"

#include <cstring>

#include "kernel/files/path_internal.h"
#include "kiv/sysfile.h"

namespace {

// A name that stays inside its parent: one component, not "." or "..".
bool pathcreate_plainname(const char *name)
{
    return name && name[0] && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

}  // namespace

short path_docreatefolder(short parent, const char *name, short *outpath, long fresh) noexcept
{
    t_pathobject folder;
    t_pathobject made;
    if (!outpath || !pathcreate_plainname(name) || parent > 0 || path_resolve(parent, &folder) != 0)
        return -1;
    if (pathobject_createfolder(&folder, name, &made, fresh) != 0)
        return -1;
    short id = pathobject_genpath(&made);
    if (!id)
        return -1;
    *outpath = id;
    return 0;
}
