// The patcher service as kernel tests need it without the patcher part:
// every patcher is outermost, outlets are never disabled and errors go
// nowhere. Tests that watch one operation derive and override it.
#ifndef KIV_TESTS_SUPPORT_FAKE_PATCHER_H
#define KIV_TESTS_SUPPORT_FAKE_PATCHER_H

#include "kernel/services/interfaces.h"

namespace kivtest {

class TopIsSelfPatcher : public interface_jpatcher {
public:
    void jpatcher_error_obtrusive_owner(_jpatcher *, t_object *, const char *, t_object *, long, const char *,
                                        const char *, t_symbol *) override {}
    char jpatcher_get_outletsdisabled(t_object *) override { return 0; }
    void jpatcher_set_outletsdisabled(t_object *, char) override {}
    t_object *jpatcher_get_toppatcher(t_object *patcher) override { return patcher; }
};

}  // namespace kivtest

#endif
