// Cross-file internals of file handles (sysfile.cpp, sysfiletext.cpp), file
// and folder operations (folderops.cpp) and the "obfile" class
// (obfile.cpp), and the seams through which later families plug in.
#ifndef KIV_KERNEL_FILES_SYSFILE_INTERNAL_H
#define KIV_KERNEL_FILES_SYSFILE_INTERNAL_H

#include <string>

#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"

// What later families install into the file layer; each default is safe.
struct SysfileSeams {
    // File lookup along the search path with a list of types and suffixes
    // (null or empty: any file): the absolute pathname of the file found
    // into out (KIV_PATH_CHARS bytes); 0 found, non-zero not. Default:
    // path_absolutepath_filetypelist.
    short (*absolutepath_filetypelist)(char *out, const char *name, const t_filetypelist *list);
};

SysfileSeams &sysfile_seams(void);
// Test-only: every seam back to its default.
void sysfile_seams_reset(void);

// ---- sysfile.cpp

// The platform's error as a file-layer code: -errno, within 16 bits.
t_kiv_err sysfile_oserr(int err);
// The native pathname of the name inside the folder of the path id (0: the
// default path; the folder itself for an empty name). False for positive
// or unknown ids and pathnames that do not fit a pathname buffer.
bool sysfile_nativepath(short path, const char *name, std::string &out);
bool sysfile_nativepath_po(const t_pathobject &po, const char *name, std::string &out);
// A new file-backed handle on an open descriptor; null (descriptor left
// open) when memory runs out.
t_filehandle sysfile_fromfd(int fd);
// Collective volumes, through the collective service. A
// volume with no collective mounted is never asked (an unregistered
// service would answer 0, which means "found"). Results as the service's:
// 0 found or opened, non-zero not.
short sysfile_coll_openfile(const char *name, short vol, t_filehandle *fh, short perm);
short sysfile_coll_gettype(const char *name, short vol, const t_fourcc *types, short count,
                           t_fourcc *type);
short sysfile_coll_filesearch(const char *name, short vol, short *outvol, t_fourcc *type,
                              const t_fourcc *types, short count);
// Non-zero when the entry is stored as a resource.
short sysfile_coll_sourcetype(const char *name, short vol);

// ---- sysfiletext.cpp (also used by sysfilewrite.cpp)

// The line break the flags choose, the first bit set winning (native, Mac,
// PC, Unix); null when they choose none.
const char *sysfile_linebreak(long flags);

// ---- folderops.cpp

// The file a save-as is replacing, when one is set: its native pathname.
bool path_existingfile_native(std::string &out);

// ---- obfile.cpp
extern "C" {
// The class record, registered first if it is not yet (null before
// obfile_init, or when it could not be made). Any thread (it is made on the
// main thread, which another thread waits for).
struct kivclass *obfile_class(void);
}
// The class is built when first asked for (obfile_init defers it): every
// (name space, name) the build registers (a static table), and whether it
// ran (tests).
struct class_deferred_name;
const class_deferred_name *obfile_class_names(long *count);
bool obfile_class_built();

#endif
