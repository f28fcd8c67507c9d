// The plug-in part's piece of the core service: what the kernel asks of
// object boxes and plug-in loading reaches the part through it. Every
// operation calls the part's function of the same name with the same
// arguments and gives back its result. The piece holds no state and lasts
// for the run.
#include "kernel/host.h"
#include "kernel/services/kivcore.h"
#include "kiv/nametab.h"
#include "kiv/obsolete.h"
#include "plugins/bundleload.h"

namespace {

class plugins_kivcore_piece final : public kivcore_plugins_piece {
public:
    short external_load(const char *name, short path, t_symbol *classname) override
    {
        return ::external_load(name, path, classname);
    }
    short isnewex(t_object *x) override { return ::isnewex(x); }
    short textpreferences_default(short fallback) override { return ::textpreferences_default(fallback); }
};

plugins_kivcore_piece s_piece;

void plugins_services_init() { kivcore_set_plugins_piece(&s_piece); }

// Before the kernel: class registration may already ask whether an object
// is a box. Untimed, as it only stores a pointer.
[[maybe_unused]] const long s_services_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_PLUGINS_SERVICES, "plugins_services_init", nullptr,
                           KIV_HOST_STEP_UNTIMED, plugins_services_init);

}  // namespace
