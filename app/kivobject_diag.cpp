// The application object's diagnostic and test messages: the debug switch
// and developer traps, reports on symbols, formats, paths, plug-ins and
// properties, small tests of the argument passing, dialogs, the memory
// layer and the scheduler, and the messages kept only so that old patches
// that send them get no error.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/appfunctions.h"
#include "app/kivobject.h"
#include "kernel/files/path_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/classlookup.h"
#include "kiv/clock.h"
#include "kiv/datetime.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/path.h"
#include "kiv/random.h"
#include "kiv/scheduler.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "kiv/translate.h"
#include "plugins/classlookup.h"

namespace {

// A debugger is attached when the process has a tracer.
bool debugger_attached()
{
    // Linux publishes a process's own state here, and the tracer's process id stands on the
    // "TracerPid:" line. If the file can't be opened, the first getline fails and the answer is
    // false.
    std::ifstream status("/proc/self/status");
    std::string line;
    // The prefix is 10 characters long, so the number is parsed from offset 10 and strtol skips
    // the tab before it. "TracerPid: 0" gives false, "TracerPid: 4711" gives true.
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

// The developer traps stop in the debugger; without one they do nothing.
void trap()
{
    // With no debugger to catch it, SIGTRAP's default action would end the process, so the check
    // has to come first.
    if (debugger_attached())
        std::raise(SIGTRAP);
}

void kiv_debug(t_kivapp *, t_atom_long on)
{
    // The trap comes before the flag is changed and whatever the argument is: under a debugger
    // "debug 0" stops here too.
    trap();
    g_kiv_debug = on != 0;
    post(on ? "turning on debugging" : "turning off debugging");
}

void kiv_trap(t_kivapp *) { trap(); }

void kiv_size(t_kivapp *) { post("%lld symbols in memory", static_cast<long long>(symtab_total())); }

void kiv_formats(t_kivapp *) { fileformat_printlist(); }

void kiv_paths(t_kivapp *) { pathlist_postpaths(); }

// Called for each entry of the "box" class table. The path's sign picks the wording: negative is a
// folder that can be named, positive is reported as coming from a collective, and zero is passed
// over.
void externs_post(t_hashtab_entry *e, void *)
{
    auto *c = static_cast<t_kivclass *>(e->value);
    short path = c ? class_getpath(c) : 0;
    // A null class has been given path 0 above, so this test returns before c is dereferenced.
    if (!path || !c->c_filename)
        return;
    if (path < 0) {
        char folder[KIV_PATH_CHARS];
        // The empty file name asks for the folder's own path. If the conversion fails, nothing is
        // posted for this class.
        if (path_topathname(path, "", folder) == 0)
            post(" %s/%s", folder, c->c_filename->s_name);
        return;
    }
    post(" %s (%s)", c->c_filename->s_name, str_tr("installed from a collective"));
}

void kiv_externs(t_kivapp *)
{
    post("%s", str_tr("Installed external objects"));
    // Without a "box" table only the heading is posted.
    if (t_hashtab *box = class_namespace_fromsym(gensym("box")))
        hashtab_funall_typed<externs_post>(box, nullptr);
}

void kiv_dumppathcache(t_kivapp *x) { path_dumppathcache(&x->ob); }

void kiv_pathtest(t_kivapp *x, t_symbol *name, t_atom_long) { path_test(&x->ob, name); }

void kiv_sendapppath(t_kivapp *x, t_symbol *receiver) { path_sendapppath(&x->ob, receiver); }

void kiv_printsymvalue(t_kivapp *, t_symbol *s)
{
    // The thing is read as a plain number and never followed, so a symbol bound to a number or a
    // function can be printed as well as one bound to an object.
    auto value = reinterpret_cast<t_ptr_int>(s->s_thing);
    post("%s value %lx (%ld)", s->s_name, static_cast<unsigned long>(value), static_cast<long>(value));
}

void kiv_printproperty(t_kivapp *, t_symbol *classname, t_symbol *key) { classname_printproperty(classname, key); }

void kiv_goto(t_kivapp *, t_atom_long month, t_atom_long day, t_atom_long year)
{
    // The braces zero the fields not set below, so only the given day, month and year enter the
    // conversion. The seconds are posted in hexadecimal.
    t_datetime date{};
    date.year = static_cast<uint32_t>(year);
    date.month = static_cast<uint32_t>(month);
    date.day = static_cast<uint32_t>(day);
    post("%llx", static_cast<unsigned long long>(systime_datetoseconds(&date)));
}

// "test2floats" to "test5floats": the floats as they arrived.
void kiv_testfloats(t_kivapp *, t_symbol *s, long ac, t_atom *av)
{
    // The count is the digit at index 4 of the message's own name: "test3floats" gives '3' - '0' =
    // 3. Any name bound to this handler must have its digit there.
    long n = s->s_name[4] - '0';
    // Too few arguments post nothing; those beyond n are ignored.
    if (ac < n)
        return;
    std::string text;
    for (long i = 0; i < n; ++i) {
        char one[64];
        // The separator goes before every item but the first: 1 and 2.5 sent to "test2floats" give
        // "f1=1.000000, f2=2.500000".
        std::snprintf(one, sizeof one, "%sf%ld=%f", i ? ", " : "", i + 1, atom_getfloat(av + i));
        text += one;
    }
    post("%s", text.c_str());
}

void kiv_testdialog(t_kivapp *, t_symbol *prompt, t_symbol *text)
{
    char *entered = nullptr;
    long result = jdialog_showtext(prompt->s_name, text->s_name, 0, &entered);
    post("result is %d", static_cast<int>(result));
    // The entered text is handed over to this function, which must free it once it is posted. It
    // stays null when the dialog gives none.
    if (entered) {
        post("and text is %s", entered);
        sysmem_freeptr(entered);
    }
}

void kiv_testing_dialogsuppress(t_kivapp *, t_atom_long on) { g_kiv_testing_dialogsuppress = static_cast<long>(on); }

// Marks every byte of a block it owns, then frees it: the memory layer's
// checks see a block used to its end and no further.
void kiv_mempagetest(t_kivapp *)
{
    constexpr t_ptr_size kSize = 74;
    t_ptr p = sysmem_newptr(kSize);
    if (!p)
        return;
    std::memset(p, 0xA5, kSize);
    sysmem_freeptr(p);
}

// ---- membench ----------------------------------------------------------------------------------------

const char *thread_name()
{
    if (systhread_ismainthread())
        return "main";
    if (systhread_istimerthread())
        return "timer";
    return "unknown";
}

// One round of the benchmark: its opening line and the range its block sizes are drawn from.
struct Pass {
    // Used as a format string with two arguments, so it must hold exactly two %s: the thread's
    // name, then the poll note, which may be empty.
    const char *opening;
    t_ptr_size lowest;
    t_ptr_size span;  // sizes lowest .. lowest + span - 1; 0: lowest only
};

// Allocates and at once releases 10240 blocks, one at a time, timing the two halves separately,
// then posts the largest and the average time of each.
void membench_pass(const Pass &pass)
{
    constexpr long kBlocks = 10240;
    const char *inpoll = sched_isinpoll() && systhread_ismainthread() ? " (isinpoll)" : "";
    cpost(pass.opening, thread_name(), inpoll);
    double maxalloc = 0, maxfree = 0, allocsum = 0, freesum = 0;
    for (long i = 0; i < kBlocks; ++i) {
        // The cast to an unsigned type comes before the remainder, which therefore lies in 0 to
        // span - 1. With lowest 1 and span 32734 the sizes run from 1 to 32734. A span of 0 skips
        // the remainder, which would otherwise divide by zero.
        t_ptr_size size = pass.lowest + (pass.span ? static_cast<t_ptr_size>(rerand()) % pass.span : 0);
        double t0 = systimer_gettime();
        t_ptr p = sysmem_newptr(size);
        // This one reading ends the allocation's time and starts the release's, so nothing else
        // may be put between the three readings.
        double t1 = systimer_gettime();
        sysmem_freeptr(p);
        double t2 = systimer_gettime();
        maxalloc = std::max(maxalloc, t1 - t0);
        maxfree = std::max(maxfree, t2 - t1);
        allocsum += t1 - t0;
        freesum += t2 - t1;
    }
    // The upper size is inclusive, hence the - 1: 32736 with span 32735 is posted as 32736 to
    // 65470. A fixed size is posted as both ends.
    cpost("%s thread%s: sizes %llu to %llu: largest allocation %.6f ms, average %.6f ms; largest release %.6f "
          "ms, average %.6f ms\n",
          thread_name(), inpoll, static_cast<unsigned long long>(pass.lowest),
          static_cast<unsigned long long>(pass.lowest + (pass.span ? pass.span - 1 : 0)), maxalloc,
          allocsum / kBlocks, maxfree, freesum / kBlocks);
}

void membench_run()
{
    struct Record {
        double a, b, c;
    };
    auto *table = static_cast<Record *>(static_cast<void *>(sysmem_newptrclear(10240 * sizeof(Record))));
    const Pass passes[] = {
        {"entering getbytes iteration in %s thread%s\n", 1, 32734},
        {"entering 1. > getbytes iteration in %s thread%s\n", 32736, 32735},
        {"entering 2. > getbytes iteration in %s thread%s\n", 1024 * 1024, 0},
        {"entering 3. > getbytes iteration in %s thread%s\n", 20 * 1024 * 1024 + 1, 0},
    };
    for (const Pass &pass : passes)
        membench_pass(pass);
    sysmem_freeptr(table);
}

struct MembenchState {
    // The clock of the run on the scheduler thread; freed after its run.
    // Main thread makes it, the scheduler thread frees it.
    t_clock *clock = nullptr;
};

MembenchState s_membench;

// The clock's function: repeats the benchmark where the clock fires, then disposes of the clock.
// The state is emptied before the object is freed, so it does not keep a pointer to a freed clock.
void membench_tick(t_kivapp *)
{
    membench_run();
    if (t_clock *clock = s_membench.clock) {
        s_membench.clock = nullptr;
        object_free(clock);
    }
}

// Runs the benchmark twice for comparison: at once in the calling thread, then again from a clock.
// The thread names in the posted lines tell the two runs apart.
void kiv_membench(t_kivapp *x)
{
    rand_setseed(0);
    cpost(g_kiv_preempt ? "membench: overdrive is on\n" : "membench: overdrive is off\n");
    membench_run();
    // A clock still held means the second run has not finished, so a repeated message adds only
    // the direct run above.
    if (s_membench.clock)
        return;
    s_membench.clock = clock_new_typed<membench_tick>(x);
    // A delay of 0 still goes through the scheduler, rather than calling the function from here.
    if (s_membench.clock)
        clock_delay(s_membench.clock, 0);
}

// ---- reportnonfactoryexternals ---------------------------------------------------------------------

void report_folder(short folder, t_fourcc externtype)
{
    // Walks one folder and, by recursion, those below it. Each level has its own listing and name
    // buffer, so a subfolder's walk leaves its parent's position alone.
    t_folderstate *listing = path_openfolder(folder);
    if (!listing)
        return;
    char name[KIV_PATH_CHARS];
    t_fourcc type = 0;
    while (path_foldernextfile(listing, &type, name, 0x2)) {
        if (type == fileformat_fourcc("fold")) {
            short sub = 0;
            // A subfolder that can't be resolved is skipped and the walk goes on.
            if (path_getpath(folder, name, &sub) == 0)
                report_folder(sub, externtype);
        } else if (type == externtype) {
            // Symbols are unique per name, so comparing pointers compares the text. Any answer
            // other than "yes", including no property at all, gets the file reported.
            t_symbol *factory = classfilename_getproperty_forfile(gensym(name), folder, gensym("vtlfactoryexternal"));
            if (factory != gensym("yes"))
                post("%s: non-factory external\n", name);
        }
    }
    path_closefolder(listing);
}

void kiv_reportnonfactoryexternals(t_kivapp *)
{
    // A folder id of 0 means there is none, and nothing is searched.
    if (short support = path_appsupport_kivfolder())
        report_folder(support, fileformat_fourcc("iLaX"));
}

// ---- Messages that do nothing ------------------------------------------------------------------------

void kiv_ignore_any(t_kivapp *, t_symbol *, long, t_atom *) {}
void kiv_ignore_long(t_kivapp *, t_atom_long) {}

// Debug > Watchpoints: the window's part binds its opening function to the
// symbol; without it the command does nothing.
void kiv_showwatchpoints(t_kivapp *)
{
    using ShowFn = void (*)(void *, t_symbol *, long, t_atom *);
    // The thing here is a function's address, not an object, so it is cast and called directly
    // instead of being sent a message.
    if (void *thing = gensym("tapcontroller_show")->s_thing)
        reinterpret_cast<ShowFn>(thing)(nullptr, nullptr, 0, nullptr);
}

}  // namespace

// Must run while the class's "undocumented" mark is in force: messages added by plain addmethod
// keep the mark, and those added through kivobj_documented have it set back to 0.
void kivobj_diag_messages(const kivbuild &b)
{
    kivobj_documented<kiv_debug, A_DEFLONG>(b, "debug");
    b.addmethod<kiv_trap>("crash");
    b.addmethod<kiv_trap>("debugbreak");
    kivobj_documented<kiv_size>(b, "size");
    b.addmethod<kiv_formats>("formats");
    kivobj_documented<kiv_paths>(b, "paths");
    kivobj_documented<kiv_externs>(b, "externs");
    kivobj_documented<kiv_dumppathcache>(b, "dumppathcache");
    // The default codes let the message come without arguments; the handler uses only the name.
    b.addmethod<kiv_pathtest, A_DEFSYM, A_DEFLONG>("pathtest");
    kivobj_documented<kiv_sendapppath>(b, "sendapppath");
    b.addmethod<kiv_printsymvalue>("printsymvalue");
    b.addmethod<kiv_printproperty>("printproperty");
    b.addmethod<kiv_goto>("goto");
    // One handler serves the four names, since it takes its count from the name it was called by.
    for (const char *name : {"test2floats", "test3floats", "test4floats", "test5floats"})
        b.addmethod<kiv_testfloats>(name);
    b.addmethod<kiv_testdialog>("testdialog");
    b.addmethod<kiv_testing_dialogsuppress, A_DEFLONG>("testing_dialogsuppress");
    b.addmethod<kiv_mempagetest>("mempagetest");
    b.addmethod<kiv_membench>("membench");
    b.addmethod<kiv_reportnonfactoryexternals>("reportnonfactoryexternals");
    for (const char *name : {"v2", "kiv", "zin", "dsp"})
        b.addmethod<kiv_ignore_any>(name);
    for (const char *name : {"int", "granularity", "write"})
        b.addmethod<kiv_ignore_long>(name);
    // Unlike the names above, "stop" states a default for its number, so it can also be sent bare.
    b.addmethod<kiv_ignore_long, A_DEFLONG>("stop");
    b.addmethod<kiv_showwatchpoints>("showwatchpoints");
    for (const char *name :
         {"start", "modifiers", "enabledspstatus", "printthreads", "editmenustatus", "portenforce",
          "setfloatkivwindow", "getfloatkivwindow", "setkivwindowsize", "setfinderwindowsize", "setcollwindowsize",
          "setencrypt", "importfontscale", "enablepathcache", "updatepath", "newfilebrowser", "packagebrowser",
          "showdebugger", "showwiretaps", "showmatrixprobe", "refgen", "ref_generate",
          "defaultgen", "db.filter", "db.flushorphans", "db.object_addinternal", "db.addvirtual", "db.object_typed",
          "db.addobjectmetadata", "db.addmetadata", "db.updatemetadata", "db.exportmetadata", "db.importmetadata",
          "db.log", "db.dump", "db.search"})
        b.addmethod<kiv_ignore_any>(name);
}
