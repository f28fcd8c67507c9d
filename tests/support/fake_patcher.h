// The application's patcher service as tests need it: every patcher is
// outermost, outlets are never disabled and the rest does nothing. Tests
// that watch one operation derive and override it.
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
    void jpatcher_workspace_kfv_restore(_jpatcher *, t_hashtab *) override {}
    void jpatcher_workspace_recoveredits(_jbox *) override {}
    void jpatcher_workspace_add(_jpatcher *) override {}
    void jpatcher_workspace_remove(_jpatcher *) override {}
    void jpatcher_toolbarmods_appendtodictionary(_jpatcher *, _dictionary *) override {}
    void jpatcher_toolbarmods_fromdictionary(_jpatcher *, _dictionary *) override {}
    void jpatcher_cleardependencies(_jpatcher *) override {}
    void jpatcher_cleardependencylist(_jpatcher *) override {}
    void jpatcher_doappenddependencycachetodictionary(_jpatcher *, _dictionary *, long) override {}
    void jpatcher_savedependencies(_jpatcher *, _dictionary *) override {}
    void jpatcher_restoredependencies(_jpatcher *, _dictionary *) override {}
};

}  // namespace kivtest

#endif
