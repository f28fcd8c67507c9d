#include "app/kivapplication.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/appfunctions.h"
#include "app/appshell.h"
#include "app/commandline.h"
#include "app/kivobject_menu.h"
#include "app/mainthread.h"
#include "graphics/menu/lookandfeel.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/sysprocess_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kiv/paralleltask.h"
#include "kernel/host.h"
#include "kernel/services/appflags.h"
#include "kernel/services/interfaces.h"
#include "kiv/application.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcherfile.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "ui/windows/jwind.h"

char *g_kivapp_commandline = nullptr;

// The coverage counters' writer, present in coverage builds only.
extern "C" void __gcov_dump(void) __attribute__((weak));

namespace {

// Set when the process is the program (kivapp_main), not a test that
// drives the application.
bool s_isprogram = false;

// Whether the program ends its process at once after its shut-down. The
// sanitizer builds go the whole way, so that their leak check still sees
// everything freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kEndsAtOnce = false;
#else
constexpr bool kEndsAtOnce = true;
#endif

// The program's end once its shut-down is done: the files still being
// flushed behind the main thread are waited for, the standard streams
// flushed; what the toolkit's teardown and the static objects would still
// do only frees memory, which the system takes back whole, and waits for
// the toolkit's timer thread in 2 ms naps.
[[noreturn]] void leave_program(int status)
{
    sysfile_replace_wait();
    std::fflush(nullptr);
    if (__gcov_dump)
        __gcov_dump();
    kivapp_relaunch_atend();
    std::_Exit(status);
}

struct PlugOptions {
    long audio = 0;
    long midi = 0;
    void *extra = nullptr;
};

PlugOptions s_plug;

// "--run-for=MS": MS, or -1 without the option.
double run_for(const juce::StringArray &parameters)
{
    double ms = -1;
    for (const juce::String &p : parameters)
        if (p.startsWith("--run-for="))
            ms = p.fromFirstOccurrenceOf("=", false, false).getDoubleValue();
    return ms;
}

}  // namespace

// ---- SIGTERM and SIGINT ---------------------------------------------------------------------

// The signals reach the message loop through a pipe: the handler only
// writes a byte, the loop's callback ends the run as a run that reached
// its end does (a "--write" run saves first). A second signal during that
// save is only another byte in the pipe: the save runs to its end, and a
// file is only ever replaced whole, by a rename.
class KivProgramApplication::Signals {
public:
    explicit Signals(KivProgramApplication &app) : app(app)
    {
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds[0] = fds[1] = -1;
            return;
        }
        writefd = fds[1];
        juce::LinuxEventLoop::registerFdCallback(fds[0], [this](int fd) { drain(fd); });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &oldterm);
        sigaction(SIGINT, &action, &oldint);
    }

    ~Signals()
    {
        if (fds[0] < 0)
            return;
        sigaction(SIGTERM, &oldterm, nullptr);
        sigaction(SIGINT, &oldint, nullptr);
        writefd = -1;
        juce::LinuxEventLoop::unregisterFdCallback(fds[0]);
        close(fds[0]);
        close(fds[1]);
    }

    Signals(const Signals &) = delete;
    Signals &operator=(const Signals &) = delete;

private:
    static void onSignal(int)
    {
        int saved = errno;
        if (int fd = writefd; fd >= 0) {
            char byte = 1;
            [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
        }
        errno = saved;
    }

    void drain(int fd)
    {
        char bytes[16];
        bool any = false;
        while (read(fd, bytes, sizeof bytes) > 0)
            any = true;
        if (any)
            app.endRunBySignal();
    }

    static inline volatile sig_atomic_t writefd = -1;
    KivProgramApplication &app;
    int fds[2] = {-1, -1};
    struct sigaction oldterm = {};
    struct sigaction oldint = {};
};

// ---- The end of a run ---------------------------------------------------------------------

// Without a display nothing can ask for more work once the program is idle
// (no handler has work, no clock waits): it then ends the run. With
// "--run-for=MS" the run ends that long after the start, display or not.
class KivProgramApplication::RunEnd : private juce::Timer {
public:
    RunEnd(KivProgramApplication &app, double ms) : app(app), waitidle(ms <= 0)
    {
        if (ms > 0) {
            startTimer(juce::jmax(1, juce::roundToInt(ms)));
            return;
        }
        // The first look at idleness comes at once, behind the work the
        // start-up queued: an empty run is idle as soon as it starts, and
        // ends without a timer (nor the toolkit's timer thread); later
        // looks come every kPollMs.
        auto token = alive;
        if (!juce::MessageManager::callAsync([this, token] {
                if (*token)
                    timerCallback();
            }))
            startTimer(kPollMs);
    }

    ~RunEnd() override { *alive = false; }

    RunEnd(const RunEnd &) = delete;
    RunEnd &operator=(const RunEnd &) = delete;

private:
    static constexpr int kPollMs = 5;

    void timerCallback() override
    {
        if (g_kiv_quit) {
            stopTimer();
            return;
        }
        auto *modal = juce::ModalComponentManager::getInstance();
        if (!waitidle && modal->getNumModalComponents() > 0) {
            // The deadline ends the run whatever is open: a dialog is
            // cancelled as its Cancel button would be, and the end comes
            // once its loop has given the main thread back.
            modal->cancelAllModalComponents();
            startTimer(kPollMs);
            return;
        }
        // A dialog a document opened while it loads runs its loop inside
        // the start-up: the run ends once the start-up is over, when the
        // documents to save are known.
        if (!app.started) {
            startTimer(kPollMs);
            return;
        }
        if (modal->getNumModalComponents() > 0 ||
            (waitidle && !kivapplication_isidle())) {
            if (waitidle && !isTimerRunning())
                startTimer(kPollMs);
            return;
        }
        stopTimer();
        app.endRun();
        // A quit that did not happen (refused or cancelled), or saves still
        // to run, leave the program running: look again once it is idle.
        waitidle = true;
        if (!g_kiv_quit)
            startTimer(kPollMs);
    }

    KivProgramApplication &app;
    bool waitidle;
    // Cleared when the object goes, so that a queued first look finds it gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// ---- The application ------------------------------------------------------------------------

KivProgramApplication::KivProgramApplication() = default;

KivProgramApplication::~KivProgramApplication() = default;

const juce::String KivProgramApplication::getApplicationName() { return juce::String::fromUTF8(g_kiv_appname); }

const juce::String KivProgramApplication::getApplicationVersion() { return "6.0"; }

bool KivProgramApplication::moreThanOneInstanceAllowed()
{
    earlyInitialise();
    return true;
}

void KivProgramApplication::earlyInitialise()
{
    if (early)
        return;
    early = true;
    // A signal during the start-up waits in the pipe until the loop runs.
    signals = std::make_unique<Signals>(*this);
    willInitialise();
    bool write = false;
    for (const juce::String &p : getCommandLineParameterArray()) {
        if (p == "--log")
            g_kiv_startuplog = 1;
        else if (p == "--write")
            write = true;
    }
    earlyresult = kiv_early_startup(write);
    // Without a display named there is no desktop to make: its window
    // system and theme check (a child process) would find nothing.
    if (kivapp_hasdisplay()) {
        juce::Desktop::getInstance();
        // Every component, the first window's included, draws with the
        // program's look.
        KivLookAndFeel::makeShared();
    }
}

void KivProgramApplication::initialise(const juce::String &)
{
    juce::StringArray parameters = getCommandLineParameterArray();
    if (earlyresult != 0) {
        setApplicationReturnValue(1);
        quit();
        return;
    }
    if (kivapp_hasdisplay()) {
        juce::Desktop::getInstance().addFocusChangeListener(this);
        listening = true;
    }
    juce::String joined = parameters.joinIntoString(" ");
    if (joined.isNotEmpty()) {
        const char *text = joined.toRawUTF8();
        size_t size = std::strlen(text) + 1;
        g_kivapp_commandline = reinterpret_cast<char *>(sysmem_newptr(size));
        if (g_kivapp_commandline)
            std::memcpy(g_kivapp_commandline, text, size);
    }
    initialised = true;
    if (kiv_startup() != 0) {
        quitting = true;
        quit();
    } else {
        kivapplication_init();
        // The deadline counts from here, before the documents load: a
        // dialog one of them opens while it loads is cancelled at it too.
        runfor = run_for(parameters);
        if (runfor > 0)
            runend = std::make_unique<RunEnd>(*this, runfor);
        processCommandLine(parameters);
        kiv_startup_phase2();
    }
    didInitialise();
    started = true;
    if (signalled && !quitting)
        endRunBySignal();
    if (!runend && !kivapp_hasdisplay())
        runend = std::make_unique<RunEnd>(*this, runfor);
}

void KivProgramApplication::processCommandLine(const juce::StringArray &parameters)
{
    std::vector<std::string> texts;
    for (const juce::String &p : parameters) {
        texts.push_back(p.toStdString());
        if (p == "--write")
            writeatend = true;
    }
    commandline_result result = commandline_process(texts);
    documents = std::move(result.documents);
    for (const commandline_document &d : documents)
        documentwatchers.push_back(objectdeletionwatcher_new(d.patcher));
    if (result.failed)
        setApplicationReturnValue(1);
}

namespace {

// Saves a document of the command line back to its file: false when it
// could not be, after saying why (the patcher's save names the file and
// the error). A document read from an older format has no file it can be
// written back to as it was read.
bool save_document(const commandline_document &d)
{
    t_symbol *filepath = jpatcher_getfilepath(d.patcher);
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    if (!filepath || !filepath->s_name[0] || path_frompathname(filepath->s_name, &path, name) != 0 || !name[0]) {
        error("%s: not saved: Kiv writes patchers only as JSON documents, and this one is in an older format",
              d.name.c_str());
        return false;
    }
    return jpatcher_saveto(d.patcher, nullptr, name, path, 0) == 0;
}

// A document freed since it opened (its window closed it); one whose
// watcher could not be made counts as there.
bool document_gone(t_objectdeletionwatcher *watcher)
{
    return watcher && objectdeletionwatcher_wasobjectdeleted(watcher);
}

}  // namespace

void KivProgramApplication::endRun()
{
    if (writeatend && !wrote) {
        wrote = true;
        // A document whose window closed it is no longer there to save.
        for (size_t i = 0; i < documents.size(); ++i)
            if (!document_gone(documentwatchers[i]) && !save_document(documents[i]))
                setApplicationReturnValue(1);
    }
    // The end of a run (its time, or a signal) asks no save question that
    // nobody is there to answer: unwritten changes leave the files as they
    // were.
    jwind_closewithoutasking(1);
    wind_quit();
    jwind_closewithoutasking(0);
}

void KivProgramApplication::endRunBySignal()
{
    // A dialog a document opened while it loads runs its loop inside the
    // start-up, before the documents to save are known: it is cancelled
    // as its Cancel button would be, and the run ends once the start-up
    // is over.
    if (initialised && !started) {
        signalled = true;
        if (kivapp_hasdisplay())
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        return;
    }
    if (initialised && writeatend && !wrote) {
        endRun();
        return;
    }
    // As at the end of a run: no save question.
    if (initialised)
        jwind_closewithoutasking(1);
    systemRequestedQuit();
}

void KivProgramApplication::shutdown()
{
    bool exiting = s_isprogram && kEndsAtOnce;
    if (exiting && initialised)
        kiv_host_will_exit();
    runend.reset();
    signals.reset();
    if (listening)
        juce::Desktop::getInstance().removeFocusChangeListener(this);
    listening = false;
    // An animation still running (a dragged row's picture fading) holds a
    // window of its own: it goes now, while the display is open, not with
    // the toolkit's desktop after the display has closed. A run without a
    // display has no desktop, and asking for one would make it (and load
    // the window system's libraries) on the way out.
    if (kivapp_hasdisplay())
        juce::Desktop::getInstance().getAnimator().cancelAllAnimations(false);
    kiv_cef_shutdown(1);
    // The documents of the command line go before the kernel (their free
    // messages still find it).
    for (size_t i = 0; i < documents.size(); ++i) {
        if (!document_gone(documentwatchers[i]))
            object_free(documents[i].patcher);
        if (documentwatchers[i])
            object_free(documentwatchers[i]);
    }
    documents.clear();
    documentwatchers.clear();
    if (initialised) {
        kivmenu_freedocuments();
        kiv_shutdown();
    }
    if (exiting)
        leave_program(getApplicationReturnValue());
    kivapplication_free();
    if (g_kivapp_commandline) {
        sysmem_freeptr(g_kivapp_commandline);
        g_kivapp_commandline = nullptr;
    }
}

void KivProgramApplication::anotherInstanceStarted(const juce::String &commandLine)
{
    commandline_process(commandline_split(commandLine.toStdString()));
}

void KivProgramApplication::systemRequestedQuit()
{
    t_object *app = gensym("kiv")->s_thing;
    if (!app || !initialised) {
        quit();
        return;
    }
    object_method_typed(app, gensym("quit"), 0, nullptr, nullptr);
}

void KivProgramApplication::globalFocusChanged(juce::Component *)
{
    bool front = juce::Process::isForegroundProcess();
    everfront = everfront || front;
    if (front && inactive) {
        inactive = false;
        jwind_notifyprocessactive(1);
    } else if (!front && !inactive) {
        inactive = true;
        if (everfront)
            hideAllTemporaryWindows();
        jwind_notifyprocessactive(0);
    }
}

// ---- The program's entry --------------------------------------------------------------------

namespace {

juce::JUCEApplicationBase *create_application() { return new KivProgramApplication(); }

long program_isfront() { return juce::Process::isForegroundProcess() ? 1 : 0; }

}  // namespace

extern "C" int kivapp_main(int argc, char **argv) noexcept
{
    sysprocess_set_isfront_seam(program_isfront);
    s_isprogram = true;
    juce::JUCEApplicationBase::createInstance = &create_application;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char **>(argv));
}

extern "C" long kivapp_isfront(void) { return program_isfront(); }

// ---- Plug options and the older framework's services ----------------------------------------

extern "C" void plug_setoptions(long audio, long midi, void *extra)
{
    s_plug.audio = audio;
    s_plug.midi = midi;
    s_plug.extra = extra;
}

extern "C" void plug_getoptions(long *audio, long *midi, void **extra) noexcept
{
    if (audio)
        *audio = s_plug.audio;
    if (midi)
        *midi = s_plug.midi;
    if (extra)
        *extra = s_plug.extra;
}

extern "C" void kfv_init(void) noexcept {}

extern "C" void kfv_idle(void) noexcept { sched_dequeue(); }
