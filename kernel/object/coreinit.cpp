// kiv_core_init: one table of start-up steps in their fixed order. A family
// that is not built yet has a step without a function, which does nothing;
// each family fills its own entry when it lands, so the order is decided
// here once.
#include "kernel/object/coreinit.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <ctime>

#include "kernel/base/kernel_symbols.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/object/eventcontext_internal.h"
#include "kernel/sched/backgroundtask_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kiv/charset.h"
#include "kiv/fileformat.h"
#include "kiv/inlet.h"
#include "kiv/itm.h"
#include "kiv/json.h"
#include "kiv/midifile.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"

namespace {

struct StartupStep {
    const char *name;
    void (*run)();
};

struct CoreinitState {
    bool started = false;   // main thread only
    bool shutdown = false;  // main thread only
};

CoreinitState s_coreinit;

t_symbol *startuplog_symbol() { return gensym("g_kiv_startuplog"); }

// The "willfree" symbol that freeing sends; made once so later look-ups hit.
void utils_init() { gensym("willfree"); }

void syscrypto_init()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

void obex_init_step() { obex_init(); }

void sched_start_step()
{
    if (!(g_kiv_target_flags & KIV_TARGET_NO_TIMERTHREAD))
        systimer_start(0);
}

// Steps after the symbol table, in order. Entries without a function belong
// to families still to come.
const StartupStep kSteps[] = {
    {"path_getappfileref", path_getappfileref},
    {"utils_init", utils_init},
    {"defer_init", defer_init},
    {"obex_init", obex_init_step},
    {"globalsymbol_initclass", globalsymbol_initclass},
    {"charset_init", charset_init},
    {"jsonreader_initclass", jsonreader_initclass},
    {"jsonwriter_initclass", jsonwriter_initclass},
    {"msg_stack_init", msg_stack_init},
    {"fileformat_init", fileformat_init},
    {"path_init", path_init},
    {"eventcontext_startup", eventcontext_startup},
    {"eventcontext_begin", eventcontext_startup_begin},
    {"sched_init", sched_init},
    {"syscrypto_init", syscrypto_init},
    {"itm_initclass", itm_initclass},
    {"sysmidi_initclass", nullptr},
    {"jmidifile_initclass", jmidifile_initclass},
    {"proxy_initclass", proxy_initclass},
    {"sched_start", sched_start_step},
    {"eventreporter_init", eventreporter_init},
    {"eventcontext_end", eventcontext_end},
    {"jpatcher_kernel_syms_init", jpatcher_kernel_syms_init},
};

// A step, timed in the system log while the start-up log symbol is bound
// (looked up once by the caller; a step may bind or unbind it).
void run_step(const StartupStep &step, t_symbol *log)
{
    if (!step.run)
        return;
    if (!log->s_thing) {
        step.run();
        return;
    }
    cpost("-> %s(%s)\n", step.name, "");
    double start = systimer_gettime();
    step.run();
    cpost("<- %s(%s): %0.3f\n", step.name, "", systimer_gettime() - start);
}

}  // namespace

extern "C" void kiv_core_init(void) noexcept
{
    if (s_coreinit.started)
        return;
    s_coreinit.started = true;
    sysmem_setpolicy();
    systhread_init();
    mess_init();
    t_symbol *log = startuplog_symbol();
    if (g_kiv_startuplog)
        log->s_thing = reinterpret_cast<t_object *>(1);
    for (const StartupStep &step : kSteps)
        run_step(step, log);
}

extern "C" void obex_shutdown(void) noexcept
{
    if (s_coreinit.shutdown)
        return;
    s_coreinit.shutdown = true;
    backgroundtask_terminate();
    kivcore_parameter_free();
}
