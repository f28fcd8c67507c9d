// The application's collective service as the patcher's tests and
// benchmarks register it, since they run without the application.
#ifndef KIV_TESTS_PATCHER_XPCOLL_SERVICE_H
#define KIV_TESTS_PATCHER_XPCOLL_SERVICE_H

#include "kernel/services/interfaces.h"
#include "patcher/xpcoll.h"

namespace kivtest {

// The application's collective service: each operation forwards to the
// function of the same name.
class CollectiveService final : public interface_xpcoll {
public:
    short xpcoll_filesearch(const char *name, short path, short *outpath, unsigned *outtype, const unsigned *types,
                            short ntypes, char *outname) override
    {
        return ::xpcoll_filesearch(name, path, outpath, outtype, types, ntypes, outname);
    }
    t_object *xpcoll_fromvolid(short path) override { return ::xpcoll_fromvolid(path); }
    short xpcoll_getpath(t_object *coll) override { return ::xpcoll_getpath(coll); }
    short xpcoll_gettemppath_forinstance(t_object *coll) override { return ::xpcoll_gettemppath_forinstance(coll); }
    short xpcoll_gettype(const char *name, short path, const unsigned *types, short ntypes,
                         unsigned *outtype) override
    {
        return ::xpcoll_gettype(name, path, types, ntypes, outtype);
    }
    short xpcoll_openfile(const char *name, short path, _filestruct **fh, short perm) override
    {
        return ::xpcoll_openfile(name, path, fh, perm);
    }
    short xpcoll_sourcetype(char *name, short path) override { return ::xpcoll_sourcetype(name, path); }
    void xpcoll_voltoname(short path, char *outname) override { ::xpcoll_voltoname(path, outname); }
    short xpcoll_extload(char *name, t_symbol *classname, short path) override
    {
        return ::xpcoll_extload(name, classname, path);
    }
};

}  // namespace kivtest

#endif
