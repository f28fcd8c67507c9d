// The collectives' service as a program without open collectives answers
// it: no file is in a collective and no plug-in is loaded from one. A
// program without the patcher part registers it so that the plug-in loader
// is not told that a collective loaded what it offers.
#ifndef KIV_TESTS_SUPPORT_NO_COLLECTIVES_H
#define KIV_TESTS_SUPPORT_NO_COLLECTIVES_H

#include "kernel/services/interfaces.h"

namespace kivtest {

class NoCollectives final : public interface_xpcoll {
public:
    short xpcoll_filesearch(const char *, short, short *, unsigned *, const unsigned *, short, char *) override
    {
        return -1;
    }
    t_object *xpcoll_fromvolid(short) override { return nullptr; }
    short xpcoll_getpath(t_object *) override { return 0; }
    short xpcoll_gettemppath_forinstance(t_object *) override { return 0; }
    short xpcoll_gettype(const char *, short, const unsigned *, short, unsigned *) override { return -1; }
    short xpcoll_openfile(const char *, short, _filestruct **, short) override { return -1; }
    short xpcoll_sourcetype(char *, short) override { return 0; }
    void xpcoll_voltoname(short, char *) override {}
    short xpcoll_extload(char *, t_symbol *, short) override { return -1; }
};

}  // namespace kivtest

#endif
