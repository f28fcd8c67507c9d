// The audio device service over the toolkit's device types. The engine
// finds the two classes by name; nothing here knows the engine beyond the
// object bound to "dsp", which hears of rates, buffer sizes and stops.
#include "toolkit/audiowrapper.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/media/realtime.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/message.h"
#include "kiv/paralleltask.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

class WrapperCallback;

struct t_jaw_typelist {
    t_object ob;
};

struct t_jaudiowrapper {
    t_object ob;
    t_object *owner;                                     // first argument of both callbacks
    juce::AudioIODeviceType *type;                       // borrowed from the shared list
    juce::AudioIODevice *device;                         // owned; null when none could be made
    std::atomic<t_jaudiowrapper_iocallback> iocallback;  // read on the audio thread
    std::atomic<t_jaudiowrapper_hwcallback> hwcallback;
    WrapperCallback *callback;                           // owned; the type's listener
    double samplerate;                                   // requested; 0 until set
    long vectorsize;                                     // requested; 0 until set
    t_symbol *inputname;                                 // last names given to "createdevice"
    t_symbol *outputname;
};

// The shared list of device types: a device manager (used only to make the
// platform's types) and the types it made, with one symbol per type in the
// same order. Made on first use once the classes are registered (making
// the platform's types loads the sound library, which a run that never
// asks for audio does not need), deleted by the quit task; main thread.
struct DeviceTypes {
    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
};

struct AudioWrapperState {
    DeviceTypes *list = nullptr;
    bool listable = false;  // from class registration to the quit task: the list may be made
    t_symbol **typenames = nullptr;  // sysmem block, one per type; kept after the list goes
    long typecount = 0;
    t_kivclass *typelistclass = nullptr;
    t_kivclass *wrapperclass = nullptr;
};

AudioWrapperState s_jaudiowrapper_data;

t_symbol *sym(const char *text) { return gensym(text); }

t_object *engine() { return sym("dsp")->s_thing; }

// The shared list, made on first use; null before class registration,
// after the quit task, or when it cannot be made.
DeviceTypes *device_types()
{
    AudioWrapperState &s = s_jaudiowrapper_data;
    if (!s.list && s.listable)
        jaudiowrapper_setup();
    return s.list;
}

// The device's callback and the type's listener. The I/O callback reaches
// the engine only while the device runs at the rate and buffer size that
// were asked for.
class WrapperCallback final : public juce::AudioIODeviceCallback, public juce::AudioIODeviceType::Listener {
public:
    explicit WrapperCallback(t_jaudiowrapper *w) : wrapper(w) {}

    void audioDeviceIOCallbackWithContext(const float *const *ins, int numins, float *const *outs, int numouts,
                                          int samples, const juce::AudioIODeviceCallbackContext &) override
    {
        t_jaudiowrapper_iocallback io = wrapper->iocallback.load(std::memory_order_acquire);
        if (ready.load(std::memory_order_acquire) && io) {
            io(wrapper->owner, const_cast<const float **>(ins), numins, const_cast<float **>(outs), numouts,
               samples);
            return;
        }
        // The device's buffers hold whatever was there: silence, not noise.
        for (int i = 0; i < numouts; ++i)
            if (outs[i])
                juce::FloatVectorOperations::clear(outs[i], samples);
    }

    void audioDeviceAboutToStart(juce::AudioIODevice *device) override
    {
        const double rate = device->getCurrentSampleRate();
        const int size = device->getCurrentBufferSizeSamples();
        const bool samerate = std::fabs(rate - wrapper->samplerate) < 2.0;
        const bool samesize = size == wrapper->vectorsize;
        ready.store(samerate && samesize, std::memory_order_release);
        t_object *dsp = engine();
        if (!dsp)
            return;
        t_atom a;
        if (!samerate) {
            atom_setlong(&a, static_cast<t_atom_long>(rate));
            object_method_typed(dsp, sym("sr"), 1, &a, nullptr);
        }
        if (!samesize) {
            atom_setlong(&a, size);
            object_method_typed(dsp, sym("iovs"), 1, &a, nullptr);
        }
    }

    void audioDeviceStopped() override
    {
        if (t_object *dsp = engine())
            object_method_imp(dsp, sym("notifystopped"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
    }

    void audioDeviceListChanged() override
    {
        if (t_jaudiowrapper_hwcallback hw = wrapper->hwcallback.load(std::memory_order_acquire))
            hw(wrapper->owner);
    }

    t_jaudiowrapper *wrapper;
    std::atomic<bool> ready{false};  // written by the starting thread, read on the audio thread
};

// ---- Conversions ---------------------------------------------------------------------------

// A new block of symbols for the texts; an entry that is just its own
// position (from 1) becomes "<prefix> <position>".
t_symbol **stringarray_tosymbols(const juce::StringArray &texts, const char *prefix, long *count)
{
    *count = 0;
    if (texts.isEmpty())
        return nullptr;
    auto **out = reinterpret_cast<t_symbol **>(sysmem_newptr(sizeof(t_symbol *) * texts.size()));
    if (!out)
        return nullptr;
    for (int i = 0; i < texts.size(); ++i) {
        const juce::String &text = texts[i];
        if (prefix && text.getLargeIntValue() == i + 1) {
            char name[64];
            std::snprintf(name, sizeof name, "%s %ld", prefix, static_cast<long>(i + 1));
            out[i] = gensym(name);
        } else {
            out[i] = gensym(text.toRawUTF8());
        }
    }
    *count = texts.size();
    return out;
}

juce::String name_of(t_symbol *s) { return s ? juce::String::fromUTF8(s->s_name) : juce::String(); }

// ---- jaw_typelist ---------------------------------------------------------------------------

void *jaw_typelist_new()
{
    return object_alloc(s_jaudiowrapper_data.typelistclass);
}

void jaw_filetypelist_gettypes(t_jaw_typelist *, t_symbol ***out, long *count)
{
    device_types();
    *out = s_jaudiowrapper_data.typenames;
    *count = s_jaudiowrapper_data.list ? s_jaudiowrapper_data.typecount : 0;
}

// ---- jaudiowrapper: life --------------------------------------------------------------------

juce::AudioIODeviceType *type_named(t_symbol *name)
{
    AudioWrapperState &s = s_jaudiowrapper_data;
    if (!device_types() || s.typecount == 0)
        return nullptr;
    if (!name || name == sym(""))
        return s.list->types[0];
    for (long i = 0; i < s.typecount; ++i)
        if (s.typenames[i] == name)
            return s.list->types[static_cast<int>(i)];
    return nullptr;
}

void *jaudiowrapper_new(t_object *owner, t_symbol *typename_)
{
    juce::AudioIODeviceType *type = type_named(typename_);
    if (!type) {
        error("unknown audio device type %s", typename_ ? typename_->s_name : "");
        return nullptr;
    }
    auto *x = static_cast<t_jaudiowrapper *>(object_alloc(s_jaudiowrapper_data.wrapperclass));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->type = type;
    new (&x->iocallback) std::atomic<t_jaudiowrapper_iocallback>(nullptr);
    new (&x->hwcallback) std::atomic<t_jaudiowrapper_hwcallback>(nullptr);
    try {
        type->scanForDevices();
        const juce::StringArray outs = type->getDeviceNames(false);
        const juce::StringArray ins = type->getDeviceNames(true);
        const int outdefault = type->getDefaultDeviceIndex(false);
        const int indefault = type->getDefaultDeviceIndex(true);
        x->device = type->createDevice(outs[outdefault], ins[indefault]);
        x->callback = new WrapperCallback(x);
        type->addListener(x->callback);
    } catch (...) {
        error("unknown audio device type %s", typename_ ? typename_->s_name : "");
        object_free(x);
        return nullptr;
    }
    return x;
}

void jaudiowrapper_free(t_jaudiowrapper *x)
{
    delete x->device;  // closes it
    x->device = nullptr;
    if (x->callback) {
        x->type->removeListener(x->callback);
        delete x->callback;
        x->callback = nullptr;
    }
}

// ---- jaudiowrapper: lists -------------------------------------------------------------------

void jaudiowrapper_getsamplerates(t_jaudiowrapper *x, double **out, long *count)
{
    *out = nullptr;
    *count = 0;
    if (!x->device)
        return;
    const juce::Array<double> rates = x->device->getAvailableSampleRates();
    if (rates.isEmpty() || !(*out = reinterpret_cast<double *>(sysmem_newptr(sizeof(double) * rates.size()))))
        return;
    for (int i = 0; i < rates.size(); ++i)
        (*out)[i] = rates[i];
    *count = rates.size();
}

void jaudiowrapper_getvectorsizes(t_jaudiowrapper *x, long **out, long *count)
{
    *out = nullptr;
    *count = 0;
    if (!x->device)
        return;
    const juce::Array<int> sizes = x->device->getAvailableBufferSizes();
    if (sizes.isEmpty() || !(*out = reinterpret_cast<long *>(sysmem_newptr(sizeof(long) * sizes.size()))))
        return;
    for (int i = 0; i < sizes.size(); ++i)
        (*out)[i] = sizes[i];
    *count = sizes.size();
}

void jaudiowrapper_getdevicenames(t_jaudiowrapper *x, long output, t_symbol ***out, long *count)
{
    x->type->scanForDevices();
    juce::StringArray names = x->type->getDeviceNames(output == 0);
    names.insert(0, "None");
    *out = stringarray_tosymbols(names, nullptr, count);
}

void jaudiowrapper_getnuminputchannels(t_jaudiowrapper *x, long *count)
{
    *count = x->device ? x->device->getInputChannelNames().size() : 0;
}

void jaudiowrapper_getnumoutputchannels(t_jaudiowrapper *x, long *count)
{
    *count = x->device ? x->device->getOutputChannelNames().size() : 0;
}

void jaudiowrapper_getinputchannelnames(t_jaudiowrapper *x, t_symbol ***out, long *count)
{
    *count = 0;
    if (x->device)
        *out = stringarray_tosymbols(x->device->getInputChannelNames(), "Input", count);
}

void jaudiowrapper_getoutputchannelnames(t_jaudiowrapper *x, t_symbol ***out, long *count)
{
    *count = 0;
    if (x->device)
        *out = stringarray_tosymbols(x->device->getOutputChannelNames(), "Output", count);
}

void jaudiowrapper_getdefaultdeviceindex(t_jaudiowrapper *x, long output, long *index)
{
    const bool input = output == 0;
    *index = x->type->getDeviceNames(input).isEmpty() ? 0 : x->type->getDefaultDeviceIndex(input) + 1;
}

long current_index(t_jaudiowrapper *x, t_symbol *name, bool input)
{
    if (!x->device || !name)
        return 0;
    return x->type->getDeviceNames(input).indexOf(name_of(name)) + 1;
}

void jaudiowrapper_getcurrentinputdeviceindex(t_jaudiowrapper *x, long *index)
{
    *index = current_index(x, x->inputname, true);
}

void jaudiowrapper_getcurrentoutputdeviceindex(t_jaudiowrapper *x, long *index)
{
    *index = current_index(x, x->outputname, false);
}

long jaudiowrapper_getdefaultvectorsize(t_jaudiowrapper *x, long *size)
{
    *size = x->device ? x->device->getDefaultBufferSize() : 512;
    return *size;
}

void jaudiowrapper_getdefaultsamplerate(t_jaudiowrapper *x, double *rate)
{
    *rate = 44100.0;
    if (!x->device)
        return;
    const juce::Array<double> rates = x->device->getAvailableSampleRates();
    if (!rates.isEmpty() && !rates.contains(44100.0))
        *rate = rates[0];
}

// ---- jaudiowrapper: control -------------------------------------------------------------------

void jaudiowrapper_open(t_jaudiowrapper *x)
{
    if (!x->device || x->device->isOpen())
        return;
    // Linux asks no permission to capture audio: inputs are always open to
    // the program, so there is nothing to check before opening.
    juce::BigInteger inputs, outputs;
    inputs.setRange(0, x->device->getInputChannelNames().size(), true);
    outputs.setRange(0, x->device->getOutputChannelNames().size(), true);
    x->device->open(inputs, outputs, x->samplerate, static_cast<int>(x->vectorsize));
}

// After a rate or size change: a playing device starts again at once, an
// open one is opened again, a closed one keeps the value for its opening.
void jaudiowrapper_reopen(t_jaudiowrapper *x)
{
    if (!x->device || !x->device->isOpen())
        return;
    const bool playing = x->device->isPlaying();
    if (playing)
        x->device->stop();
    x->device->close();
    jaudiowrapper_open(x);
    if (playing && x->device->isOpen())
        x->device->start(x->callback);
}

void jaudiowrapper_setsamplerate(t_jaudiowrapper *x, long rate)
{
    if (static_cast<double>(rate) == x->samplerate)
        return;
    x->samplerate = static_cast<double>(rate);
    jaudiowrapper_reopen(x);
}

void jaudiowrapper_setvectorsize(t_jaudiowrapper *x, long size)
{
    if (size == x->vectorsize)
        return;
    x->vectorsize = size;
    jaudiowrapper_reopen(x);
}

void jaudiowrapper_createdevice(t_jaudiowrapper *x, t_symbol *input, t_symbol *output)
{
    delete x->device;
    x->device = nullptr;
    x->inputname = input;
    x->outputname = output;
    try {
        x->device = x->type->createDevice(name_of(output), name_of(input));
    } catch (...) {
        x->device = nullptr;
    }
}

void jaudiowrapper_setiocallback(t_jaudiowrapper *x, t_jaudiowrapper_iocallback fn)
{
    x->iocallback.store(fn, std::memory_order_release);
}

void jaudiowrapper_sethardwarecallback(t_jaudiowrapper *x, t_jaudiowrapper_hwcallback fn)
{
    x->hwcallback.store(fn, std::memory_order_release);
}

void jaudiowrapper_start(t_jaudiowrapper *x)
{
    jaudiowrapper_open(x);
    if (x->device && x->device->isOpen())
        x->device->start(x->callback);
}

void jaudiowrapper_stop(t_jaudiowrapper *x)
{
    if (x->device && x->device->isOpen()) {
        x->device->stop();
        x->device->close();
    }
}

// ---- jaudiowrapper: threads -------------------------------------------------------------------

// Linux has no audio workgroups: every physical processor may work.
long jaudiowrapper_audiothreadcount(t_jaudiowrapper *)
{
    return sysparallel_physical_processorcount();
}

// What a worker thread had before it joined, given back on leaving, and
// its membership of the device's workgroup (empty on Linux).
struct AudioThreadMembership {
    pthread_t thread;
    int policy;
    sched_param param;
    AudioWorkgroupJoiner joiner;
};

// Real-time scheduling for one buffer's period (half of it computing);
// where the system refuses, the thread runs on as it was.
void *jaudiowrapper_audiothreadjoin(t_jaudiowrapper *x)
{
    if (!x || !x->device)
        return nullptr;
    auto *m = new (std::nothrow) AudioThreadMembership{pthread_self(), 0, {}, AudioWorkgroupJoiner(x->device->getAudioWorkgroup())};
    if (!m || pthread_getschedparam(m->thread, &m->policy, &m->param) != 0) {
        delete m;
        return nullptr;
    }
    const double rate = x->device->getCurrentSampleRate();
    const long buffer = x->device->getCurrentBufferSizeSamples();
    const uint64_t period = rate > 0 && buffer > 0 ? milliseconds_to_nanoseconds(buffer * 1000.0 / rate) : 0;
    if (period > 0) {
        mach_set_realtime(period, period / 2, period);
        mach_dump_realtime_constraints("jaudiowrapper_audiothreadjoin");
    }
    return m;
}

// A membership is given back whenever one comes, device or not: it holds
// memory and the thread's former scheduling.
void jaudiowrapper_audiothreadleave(t_jaudiowrapper *, void *membership)
{
    auto *m = static_cast<AudioThreadMembership *>(membership);
    if (!m)
        return;
    if (pthread_equal(m->thread, pthread_self()))
        pthread_setschedparam(m->thread, m->policy, &m->param);
    delete m;
}

void jaudiowrapper_audiocaptureauth(t_jaudiowrapper *, long granted)
{
    if (granted == 0)
        error("audio capture not authorized");
}

// ---- Classes ----------------------------------------------------------------------------------

void typelist_makeclass()
{
    auto b = classbuild<t_jaw_typelist>::make<jaw_typelist_new, nullptr, A_CANT>("jaw_typelist");
    b.addmethod<jaw_filetypelist_gettypes, A_CANT>("gettypes");
    b.registerclass("nobox");
    s_jaudiowrapper_data.typelistclass = b.klass();
}

void wrapper_makeclass()
{
    using B = classbuild<t_jaudiowrapper>;
    auto b = B::make<jaudiowrapper_new, jaudiowrapper_free, A_CANT>("jaudiowrapper");
    b.addmethod<jaudiowrapper_getsamplerates, A_CANT>("getsamplerates");
    b.addmethod<jaudiowrapper_getvectorsizes, A_CANT>("getvectorsizes");
    b.addmethod<jaudiowrapper_getdevicenames, A_CANT>("getdevicenames");
    b.addmethod<jaudiowrapper_getnuminputchannels, A_CANT>("getnuminputchannels");
    b.addmethod<jaudiowrapper_getnumoutputchannels, A_CANT>("getnumoutputchannels");
    b.addmethod<jaudiowrapper_getinputchannelnames, A_CANT>("getinputchannelnames");
    b.addmethod<jaudiowrapper_getoutputchannelnames, A_CANT>("getoutputchannelnames");
    b.addmethod<jaudiowrapper_getdefaultdeviceindex, A_CANT>("getdefaultdeviceindex");
    b.addmethod<jaudiowrapper_getcurrentinputdeviceindex, A_CANT>("getcurrentinputdeviceindex");
    b.addmethod<jaudiowrapper_getcurrentoutputdeviceindex, A_CANT>("getcurrentoutputdeviceindex");
    b.addmethod<jaudiowrapper_getdefaultvectorsize, A_CANT>("getdefaultvectorsize");
    b.addmethod<jaudiowrapper_getdefaultsamplerate, A_CANT>("getdefaultsamplerate");
    b.addmethod<jaudiowrapper_setsamplerate, A_CANT>("setsamplerate");
    b.addmethod<jaudiowrapper_setvectorsize, A_CANT>("setvectorsize");
    b.addmethod<jaudiowrapper_createdevice, A_CANT>("createdevice");
    b.addmethod<jaudiowrapper_setiocallback, A_CANT>("setiocallback");
    b.addmethod<jaudiowrapper_sethardwarecallback, A_CANT>("sethardwarecallback");
    b.addmethod<jaudiowrapper_start, A_CANT>("start");
    b.addmethod<jaudiowrapper_stop, A_CANT>("stop");
    b.addmethod<jaudiowrapper_audiothreadcount, A_CANT>("audiothreadcount");
    b.addmethod<jaudiowrapper_audiothreadjoin, A_CANT>("audiothreadjoin");
    b.addmethod<jaudiowrapper_audiothreadleave, A_CANT>("audiothreadleave");
    b.addmethod<jaudiowrapper_audiocaptureauth, A_CANT>("audiocaptureauth");
    b.registerclass("nobox");
    s_jaudiowrapper_data.wrapperclass = b.klass();
}

// Appends the type's name to the symbol block (kept in step with the list).
bool typenames_append(juce::AudioIODeviceType *type)
{
    AudioWrapperState &s = s_jaudiowrapper_data;
    auto **grown = reinterpret_cast<t_symbol **>(sysmem_newptr(sizeof(t_symbol *) * (s.typecount + 1)));
    if (!grown)
        return false;
    for (long i = 0; i < s.typecount; ++i)
        grown[i] = s.typenames[i];
    grown[s.typecount] = gensym(type->getTypeName().toRawUTF8());
    sysmem_freeptr(s.typenames);
    s.typenames = grown;
    ++s.typecount;
    return true;
}

void shutdown_task(void *) { jaudiowrapper_shutdown(); }

}  // namespace

extern "C" void jaudiowrapper_setup(void)
{
    AudioWrapperState &s = s_jaudiowrapper_data;
    if (s.list)
        return;
    try {
        s.list = new DeviceTypes;
        s.list->manager.createAudioDeviceTypes(s.list->types);
    } catch (...) {
        delete s.list;
        s.list = nullptr;
        return;
    }
    sysmem_freeptr(s.typenames);
    s.typenames = nullptr;
    s.typecount = 0;
    for (juce::AudioIODeviceType *type : s.list->types)
        if (!typenames_append(type))
            break;
    // A type whose name could not be kept is not offered.
    while (s.list->types.size() > s.typecount)
        s.list->types.removeLast();
}

extern "C" void jaudiowrapper_shutdown(void)
{
    AudioWrapperState &s = s_jaudiowrapper_data;
    s.listable = false;
    if (!s.list)
        return;
    s.list->types.clear(true);
    delete s.list;
    s.list = nullptr;
}

extern "C" void jaudiowrapper_initclass(void)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_jaudiowrapper_data.wrapperclass) {
        typelist_makeclass();
        wrapper_makeclass();
    }
    s_jaudiowrapper_data.listable = true;
    quittask_install_typed<shutdown_task>(nullptr);
}

// Right after the kernel's start, as the engine may ask for a device as
// soon as it loads.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_AUDIO_DEVICES, jaudiowrapper_initclass);

bool jaudiowrapper_addtype(juce::AudioIODeviceType *type)
{
    AudioWrapperState &s = s_jaudiowrapper_data;
    if (!type)
        return false;
    if (!device_types() || !typenames_append(type)) {
        delete type;
        return false;
    }
    s.list->types.add(type);
    return true;
}
