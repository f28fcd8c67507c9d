// "jpluginwrapper": choosing and loading the plug-in (with a per-format
// cache of scanned descriptions), wiring its instance to the owner,
// preparing and processing, and the attributes the owner reads. The
// editor, parameters, programs and presets are in pluginwrapper_editor.cpp.
//
// Threads: perform runs on the audio thread and takes no lock: the only
// coordination with freeing is `inperform` and the order in which freeing
// first takes the instance out (pluginwrapper_internal.h). The two sides'
// ordering is asymmetric: perform, which runs for every vector, raises its
// flag with a plain store; freeing, which is rare, pays for the fence both
// need with a process-wide barrier (membarrier) between taking the
// instance out and reading the flag.
#include "app/pluginhost/pluginwrapper.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/kivapplication.h"
#include "app/pluginhost/pluginwrapper_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/syslog.h"
#include "kiv/translate.h"

namespace {

// The attribute layer's flags for what users may read but not set, as the
// system's read-only attributes carry them.
constexpr long kReadOnly = 514;

t_kivclass *s_pluginwrapper_class = nullptr;

// The process's format manager: made once, at class set-up, and deleted at
// the toolkit's shut-down like its other singletons.
class VtlAudioPluginFormatManager : public juce::AudioPluginFormatManager, public juce::DeletedAtShutdown {
public:
    VtlAudioPluginFormatManager() { addDefaultFormats(); }
    ~VtlAudioPluginFormatManager() override { clearSingletonInstance(); }
    JUCE_DECLARE_SINGLETON(VtlAudioPluginFormatManager, false)
};
JUCE_IMPLEMENT_SINGLETON(VtlAudioPluginFormatManager)

t_hashtab *s_presetformats = nullptr;

// ---- The owner's side ---------------------------------------------------------------

// The owner's time record, laid out by the owner (byte offsets).
constexpr size_t kTimeQuarterNotes = 24;
constexpr size_t kTimeNumerator = 32;
constexpr size_t kTimeDenominator = 40;
constexpr size_t kTimeBarPosition = 72;
constexpr size_t kTimeFlags = 96;
constexpr size_t kTimeTempo = 120;
enum : uint64_t { kPositionValid = 2, kSignatureValid = 4, kTempoValid = 8, kPlaying = 16 };

template <typename T>
T timefield(const char *record, size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

}  // namespace

// Hears the plug-in's changes for the owner and is its play head.
class WrapperInterface : public juce::AudioProcessorListener, public juce::AudioPlayHead {
public:
    explicit WrapperInterface(t_object *owner) : owner(owner) {}

    void audioProcessorParameterChanged(juce::AudioProcessor *, int index, float value) override
    {
        if (!owner)
            return;
        // On whatever thread the plug-in reports from: a direct call.
        if (method m = object_method_direct_getmethod(owner, gensym("parameterchanged")))
            reinterpret_cast<void (*)(t_object *, long, float)>(reinterpret_cast<void (*)(void)>(m))(owner, index,
                                                                                                 value);
    }
    void audioProcessorChanged(juce::AudioProcessor *, const ChangeDetails &) override
    {
        if (owner)
            object_method(owner, gensym("processorchanged"));
    }
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!owner)
            return {};
        char *record = nullptr;
        object_method(owner, gensym("timeupdate"), &record);
        if (!record)
            return {};
        PositionInfo info;
        const auto flags = timefield<uint64_t>(record, kTimeFlags);
        if (flags & kTempoValid)
            info.setBpm(timefield<double>(record, kTimeTempo));
        if (flags & kSignatureValid)
            info.setTimeSignature(juce::AudioPlayHead::TimeSignature{
                timefield<int32_t>(record, kTimeNumerator), timefield<int32_t>(record, kTimeDenominator)});
        if (flags & kPositionValid) {
            const double ppq = timefield<double>(record, kTimeQuarterNotes);
            info.setPpqPosition(ppq);
            info.setPpqPositionOfLastBarStart(ppq - timefield<double>(record, kTimeBarPosition));
        }
        info.setTimeInSeconds(0.0);
        info.setEditOriginTime(0.0);
        info.setFrameRate(juce::AudioPlayHead::FrameRate());
        info.setIsRecording(false);
        if (flags & kPlaying)
            info.setIsPlaying(true);
        return info;
    }

private:
    t_object *owner;
};

juce::AudioPluginFormatManager &pluginwrapper_formats() { return *VtlAudioPluginFormatManager::getInstance(); }

t_presetformat *pluginwrapper_presetformat(t_symbol *format)
{
    void *record = nullptr;
    if (!s_presetformats || hashtab_lookup(s_presetformats, format, &record) != 0)
        return nullptr;
    return static_cast<t_presetformat *>(record);
}

namespace {

// ---- The description cache ---------------------------------------------------------

// "<format>_Scanned_64.xml" in the preferences folder; an empty file when
// that folder cannot be had (the cache is then off).
juce::File cache_file(const juce::AudioPluginFormat &format)
{
    short folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0)
        return {};
    const juce::File dir = KivApplication::getJuceFileFromKivPath(folder, "");
    if (dir == juce::File() || !dir.isDirectory())
        return {};
    return dir.getChildFile(format.getName() + "_Scanned_64.xml");
}

void cache_load(const juce::File &file, juce::KnownPluginList &list)
{
    if (file.existsAsFile())
        if (auto xml = juce::parseXML(file))
            list.recreateFromXml(*xml);
}

std::unique_ptr<juce::PluginDescription> cache_lookup(juce::AudioPluginFormat &format, const juce::String &identifier,
                                                      const juce::String &filename, long uniqueid)
{
    const juce::File file = cache_file(format);
    if (file == juce::File())
        return nullptr;
    juce::KnownPluginList list;
    cache_load(file, list);
    if (uniqueid != 0) {
        const juce::String key = "-" + juce::String::toHexString(identifier.hashCode()) + "-" +
                                 juce::String::toHexString(static_cast<int>(uniqueid));
        auto found = list.getTypeForIdentifierString(key);
        if (found && list.isListingUpToDate(found->fileOrIdentifier, format))
            return found;
        return nullptr;
    }
    for (const auto &name : {identifier, filename})
        if (name.isNotEmpty())
            if (auto found = list.getTypeForFile(name); found && list.isListingUpToDate(name, format))
                return found;
    const int slash = identifier.indexOfChar('/');
    if (identifier.startsWith("AudioUnit:") && slash >= 0) {
        const juce::String tail = identifier.substring(slash);
        for (const auto &type : list.getTypes())
            if (type.fileOrIdentifier.startsWith("AudioUnit:") && type.fileOrIdentifier.endsWith(tail) &&
                list.isListingUpToDate(type.fileOrIdentifier, format))
                return std::make_unique<juce::PluginDescription>(type);
    }
    return nullptr;
}

void cache_add(juce::AudioPluginFormat &format, const juce::PluginDescription &description)
{
    const juce::File file = cache_file(format);
    if (file == juce::File())
        return;
    juce::KnownPluginList list;
    cache_load(file, list);
    list.addType(description);
    if (auto xml = list.createXml()) {
        juce::XmlElement::TextFormat format;
        format.customEncoding = "UTF-8";
        xml->writeTo(file, format);
    }
}

// ---- Creation ----------------------------------------------------------------------

juce::AudioPluginFormat *find_format(t_symbol *name)
{
    auto &formats = pluginwrapper_formats();
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (auto *f = formats.getFormat(i); f->getName().equalsIgnoreCase(juce::String::fromUTF8(name->s_name)))
            return f;
    return nullptr;
}

// Steps 4-6 of loading: the descriptions the plug-in's file (or
// identifier) lists, and the one to load; false with the error posted.
bool scan(t_jpluginwrapper *x, const char *filename, short path, const juce::String &identifier,
          juce::OwnedArray<juce::PluginDescription> &listed)
{
    juce::File file;
    if (identifier.startsWith("AudioUnit:"))
        x->format->findAllTypesForFile(listed, identifier);
    else if (identifier.isNotEmpty() && juce::File::isAbsolutePath(identifier) &&
             juce::File(identifier).exists())
        file = juce::File(identifier);
    if (listed.isEmpty()) {
        if (file == juce::File())
            file = KivApplication::getJuceFileFromKivPath(path, filename);
        if (file == juce::File() || !file.exists()) {
            error(str_tr("%s: plugin file not found"), filename);
            return false;
        }
        x->format->findAllTypesForFile(listed, file.getFullPathName());
    }
    if (listed.isEmpty()) {
        error(str_tr("%s: no format %s exists"), filename, x->formatname->s_name);
        return false;
    }
    return true;
}

const juce::PluginDescription *pick(const juce::OwnedArray<juce::PluginDescription> &listed, long uniqueid)
{
    if (uniqueid != 0)
        for (const auto *d : listed)
            if (d->uniqueId == static_cast<int>(uniqueid))
                return d;
    return listed.getFirst();
}

void read_instance(t_jpluginwrapper *x, juce::AudioPluginInstance &instance)
{
    x->producesmidi = instance.producesMidi() ? 1 : 0;
    x->acceptsmidi = instance.acceptsMidi() ? 1 : 0;
    x->parametercount = static_cast<int32_t>(instance.getParameters().size());
    x->programcount = static_cast<int32_t>(instance.getNumPrograms());
    x->haseditor = instance.hasEditor() ? 1 : 0;
    x->initialdelay = static_cast<int32_t>(instance.getLatencySamples());
    instance.enableAllBuses();
    x->savesuserpresets = 0;  // no plug-in format on Linux offers user presets
}

bool load(t_jpluginwrapper *x, const char *filename, short path, const char *identifier, long uniqueid)
{
    const juce::String ident = juce::String::fromUTF8(identifier);
    juce::OwnedArray<juce::PluginDescription> listed;
    std::unique_ptr<juce::PluginDescription> cached;
    if (ident.isNotEmpty())
        cached = cache_lookup(*x->format, ident, juce::String::fromUTF8(filename), uniqueid);
    if (!cached && !scan(x, filename, path, ident, listed))
        return false;
    const juce::PluginDescription *chosen = cached ? cached.get() : pick(listed, uniqueid);
    if (!cached)
        cache_add(*x->format, *chosen);

    juce::String failure;
    auto instance = pluginwrapper_formats().createPluginInstance(*chosen, 44100.0, 256, failure);
    if (!instance) {
        error(str_tr("%s (format %s): failed to instantiate, error: %s"), filename, x->formatname->s_name,
              failure.toRawUTF8());
        return false;
    }
    if (listed.size() > 1) {
        x->idtab = hashtab_new(0);
        for (const auto *d : listed)
            hashtab_storelong(x->idtab, gensym(d->name.toRawUTF8()), d->uniqueId);
    }
    x->iface = new WrapperInterface(x->owner);
    instance->addListener(x->iface);
    instance->setPlayHead(x->iface);
    x->issynth = (cached ? cached->isInstrument : listed.getFirst()->isInstrument) ? 1 : 0;
    read_instance(x, *instance);
    x->instance.store(instance.release());
    return true;
}

void pluginwrapper_free(t_jpluginwrapper *x);

void *pluginwrapper_new(t_symbol *formatname, const char *filename, long path, t_object *owner,
                        const char *identifier, long uniqueid)
{
    KIV_ASSERT_MAIN_THREAD();
    juce::AudioPluginFormat *format = formatname ? find_format(formatname) : nullptr;
    if (!format) {
        object_error(owner, "%s: not a valid plug-in format", formatname ? formatname->s_name : "");
        return nullptr;
    }
    auto *x = static_cast<t_jpluginwrapper *>(object_alloc(s_pluginwrapper_class));
    if (!x)
        return nullptr;
    if (!filename)
        filename = "";
    if (!identifier)
        identifier = "";
    x->formatname = formatname;
    x->owner = owner;
    x->format = format;
    x->presetformat = pluginwrapper_presetformat(formatname);
    x->title = gensym(*identifier ? identifier : filename);
    x->listwindow = 1;
    try {
        if (!load(x, filename, static_cast<short>(path), identifier, uniqueid)) {
            object_free(x);
            return nullptr;
        }
    } catch (const std::exception &e) {
        error("%s (format %s): failed to instantiate, error: %s", filename, formatname->s_name, e.what());
        object_free(x);
        return nullptr;
    }
    object_register(gensym("nobox"), symbol_unique(), x);
    return x;
}

// Whether the process-wide barrier is there (registered once, at class
// set-up); without it perform fences its own store.
std::atomic<bool> s_sharedbarrier{false};

void sharedbarrier_register()
{
    s_sharedbarrier.store(syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0,
                          std::memory_order_relaxed);
}

// Every thread of the process passes a full fence before this returns: a
// perform whose flag store this thread cannot see yet reads the instance
// only after the store that took it out.
// The thread checker knows neither fences nor the barrier: in its builds
// the flag and the instance are read and written in sequentially consistent
// order instead, which it follows.
#if defined(__SANITIZE_THREAD__)
constexpr std::memory_order kFlagOrder = std::memory_order_seq_cst;
void sharedbarrier() {}
#else
constexpr std::memory_order kFlagOrder = std::memory_order_relaxed;
void sharedbarrier()
{
    if (!s_sharedbarrier.load(std::memory_order_relaxed) ||
        syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
        std::atomic_thread_fence(std::memory_order_seq_cst);
}
#endif

void pluginwrapper_free(t_jpluginwrapper *x)
{
    // No perform starts once the instance is out; one that had already
    // raised its flag before is waited for.
    juce::AudioPluginInstance *instance = x->instance.exchange(nullptr);
    sharedbarrier();
    while (x->inperform.load(std::memory_order_seq_cst))
        std::this_thread::yield();
    pluginwrapper_closeeditor(x);
    if (instance) {
        // Only a loaded wrapper was registered.
        object_unregister(x);
        if (x->prepared)
            instance->releaseResources();
        instance->removeListener(x->iface);
        instance->setPlayHead(nullptr);
    }
    x->prepared = 0;
    delete instance;
    delete x->iface;
    delete x->spare;
    delete x->spare64;
    delete x->midi;
    if (x->idtab)
        object_free(x->idtab);
}

// ---- Preparing and processing ----------------------------------------------------------

void prepare(t_jpluginwrapper *x, long rate, long vectorsize)
{
    juce::AudioPluginInstance *instance = x->instance.load();
    if (!instance)
        return;
    if (x->prepared)
        instance->releaseResources();
    const int block = static_cast<int>(std::clamp(vectorsize, 1L, 1L << 20));
    instance->prepareToPlay(static_cast<double>(rate), block);
    x->parametercount = static_cast<int32_t>(instance->getParameters().size());
    x->programcount = static_cast<int32_t>(instance->getNumPrograms());
    const int channels = std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    delete x->spare;
    delete x->spare64;
    x->spare = new juce::AudioBuffer<float>(channels, block);
    x->spare64 = new juce::AudioBuffer<double>(channels, block);
    if (!x->midi)
        x->midi = new juce::MidiBuffer();
    x->midi->ensureSize(4096);
    x->blocksize = block;
    x->prepared = 1;
}

void pluginwrapper_setsamplerateandvectorsize(t_jpluginwrapper *x, long rate, long vectorsize)
{
    prepare(x, rate, vectorsize);
}

void pluginwrapper_prepare(t_jpluginwrapper *x, long rate, long vectorsize, long use64)
{
    if (juce::AudioPluginInstance *instance = x->instance.load())
        instance->setProcessingPrecision(use64 ? juce::AudioProcessor::doublePrecision
                                               : juce::AudioProcessor::singlePrecision);
    prepare(x, rate, vectorsize);
}

// The channels the plug-in processes: the caller's own arrays, wrapped;
// when the plug-in uses more than the caller has, the rest are spare
// channels, cleared, so it never writes past the caller's arrays. False
// when the vector does not fit the spare channels.
template <typename T>
bool wrap(T **channels, long count, long frames, juce::AudioBuffer<T> &spare, T **into, int &used)
{
    const int need = spare.getNumChannels();
    used = static_cast<int>(std::max<long>(count, need));
    if (count >= need) {
        std::copy(channels, channels + count, into);
        return true;
    }
    if (frames > spare.getNumSamples())
        return false;
    std::copy(channels, channels + count, into);
    for (int c = static_cast<int>(count); c < need; ++c) {
        into[c] = spare.getWritePointer(c);
        juce::FloatVectorOperations::clear(into[c], static_cast<int>(frames));
    }
    return true;
}

template <typename T>
void perform(t_jpluginwrapper *x, T **channels, long count, long frames, t_lockfreequeue *in,
             t_lockfreequeue *out, juce::AudioBuffer<T> *spare)
{
    // Raised before the instance is read: freeing, which takes the instance
    // out first, then waits for it. The store needs no fence of its own
    // when freeing has the shared barrier; only the compiler must keep the
    // two in order.
    x->inperform.store(1, kFlagOrder);
#if !defined(__SANITIZE_THREAD__)
    if (s_sharedbarrier.load(std::memory_order_relaxed))
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    juce::AudioPluginInstance *instance = x->instance.load(kFlagOrder);
    if (!instance || !x->prepared || !spare || count < 0 || frames <= 0 || (count > 0 && !channels)) {
        x->inperform.store(0, std::memory_order_release);
        return;
    }
    constexpr int kMaxChannels = 64;
    T *wrapped[kMaxChannels];
    int used = 0;
    if (count <= kMaxChannels && spare->getNumChannels() <= kMaxChannels &&
        wrap(channels, count, frames, *spare, wrapped, used)) {
        juce::AudioBuffer<T> buffer(wrapped, used, static_cast<int>(frames));
        juce::MidiBuffer &midi = *x->midi;
        midi.clear();
        if (in)
            pluginwrapper_midi_fromqueue(in, midi);
        instance->processBlock(buffer, midi);
        if (out)
            pluginwrapper_midi_toqueue(midi, out);
    }
    // Release is enough here: freeing only has to see the plug-in's work
    // done before the flag falls.
    x->inperform.store(0, std::memory_order_release);
}

void pluginwrapper_perform(t_jpluginwrapper *x, float **channels, long count, long frames, t_lockfreequeue *in,
                           t_lockfreequeue *out)
{
    perform(x, channels, count, frames, in, out, x->spare);
}

void pluginwrapper_perform64(t_jpluginwrapper *x, double **channels, long count, long frames,
                             t_lockfreequeue *in, t_lockfreequeue *out)
{
    juce::AudioPluginInstance *instance = x->instance.load();
    if (instance && instance->supportsDoublePrecisionProcessing())
        perform(x, channels, count, frames, in, out, x->spare64);
}

long pluginwrapper_canperform64(t_jpluginwrapper *x)
{
    juce::AudioPluginInstance *instance = x->instance.load();
    return instance && instance->supportsDoublePrecisionProcessing() ? 1 : 0;
}

long pluginwrapper_usingperform64(t_jpluginwrapper *x)
{
    juce::AudioPluginInstance *instance = x->instance.load();
    return instance && instance->isUsingDoublePrecision() ? 1 : 0;
}

void pluginwrapper_getidtab(t_jpluginwrapper *x, t_hashtab **idtab)
{
    if (idtab)
        *idtab = x->idtab;
}

long pluginwrapper_updatecommand(t_jpluginwrapper *, t_symbol *) { return 0; }

void pluginwrapper_setpower(t_jpluginwrapper *) {}

// ---- Attributes ------------------------------------------------------------------------

t_kiv_err give_long(long *ac, t_atom **av, t_atom_long value)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setlong(*av, value);
    return 0;
}

template <typename F>
t_kiv_err with_instance(t_jpluginwrapper *x, long *ac, t_atom **av, F value)
{
    juce::AudioPluginInstance *instance = x->instance.load();
    return give_long(ac, av, instance ? value(*instance) : 0);
}

t_kiv_err get_acceptsmidi(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av)
{
    return with_instance(x, ac, av, [](juce::AudioPluginInstance &i) { return i.acceptsMidi() ? 1 : 0; });
}

t_kiv_err get_initialdelay(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av)
{
    return with_instance(x, ac, av, [](juce::AudioPluginInstance &i) { return i.getLatencySamples(); });
}

t_kiv_err get_numinputs(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av)
{
    return with_instance(x, ac, av, [](juce::AudioPluginInstance &i) { return i.getTotalNumInputChannels(); });
}

t_kiv_err get_numoutputs(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av)
{
    return with_instance(x, ac, av, [](juce::AudioPluginInstance &i) { return i.getTotalNumOutputChannels(); });
}

t_kiv_err get_nummaininputs(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av)
{
    return with_instance(x, ac, av, [](juce::AudioPluginInstance &i) { return i.getMainBusNumInputChannels(); });
}

t_kiv_err get_nummainoutputs(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av)
{
    return with_instance(x, ac, av, [](juce::AudioPluginInstance &i) { return i.getMainBusNumOutputChannels(); });
}

// The first bus of a direction to N channels, else N - 1 ... 1: 0 when
// set (or nothing could be tried), -1 when no count worked.
t_kiv_err set_channels(t_jpluginwrapper *x, long ac, t_atom *av, bool input)
{
    juce::AudioPluginInstance *instance = x->instance.load();
    if (!instance || ac < 1 || !av)
        return 0;
    juce::AudioProcessor::Bus *bus = instance->getBus(input, 0);
    if (!bus || bus->getMaxSupportedChannels(1) == 0)
        return 0;
    if (!instance->checkBusesLayoutSupported(instance->getBusesLayout()))
        return 0;
    const long wanted = static_cast<long>(atom_getlong(av));
    for (long n = std::min<long>(wanted, 1024); n >= 1; --n) {
        const auto layout = bus->supportedLayoutWithChannels(static_cast<int>(n));
        if (!layout.isDisabled() && bus->setCurrentLayout(layout))
            return 0;
    }
    cpost(input ? "could not set %ld inputs\n" : "could not set %ld outputs\n", wanted);
    return -1;
}

t_kiv_err set_numinputs(t_jpluginwrapper *x, t_object *, long ac, t_atom *av) { return set_channels(x, ac, av, true); }

t_kiv_err set_numoutputs(t_jpluginwrapper *x, t_object *, long ac, t_atom *av)
{
    return set_channels(x, ac, av, false);
}

void add_offset_attr(t_kivclass *c, const char *name, const char *type, long flags, long offset)
{
    class_addattr(c, attr_offset_new(name, gensym(type), flags, nullptr, nullptr, offset));
}

void add_attributes(t_kivclass *c)
{
    using B = classbuild<t_jpluginwrapper>;
    add_offset_attr(c, "title", "symbol", 0, offsetof(t_jpluginwrapper, title));
    add_offset_attr(c, "dirty", "char", 0, offsetof(t_jpluginwrapper, dirty));
    add_offset_attr(c, "listwindow", "char", 0, offsetof(t_jpluginwrapper, listwindow));
    add_offset_attr(c, "producesmidi", "char", kReadOnly, offsetof(t_jpluginwrapper, producesmidi));
    add_offset_attr(c, "haseditor", "char", kReadOnly, offsetof(t_jpluginwrapper, haseditor));
    add_offset_attr(c, "issynth", "char", kReadOnly, offsetof(t_jpluginwrapper, issynth));
    add_offset_attr(c, "parametercount", "int32", kReadOnly, offsetof(t_jpluginwrapper, parametercount));
    add_offset_attr(c, "programcount", "int32", kReadOnly, offsetof(t_jpluginwrapper, programcount));
    add_offset_attr(c, "uniqueid", "long", kReadOnly, offsetof(t_jpluginwrapper, uniqueid));
    add_offset_attr(c, "savesuserpresets", "char", kReadOnly, offsetof(t_jpluginwrapper, savesuserpresets));
    class_addattr(c, attr_offset_new("acceptsmidi", gensym("char"), kReadOnly, B::getter<get_acceptsmidi>(), nullptr,
                                     offsetof(t_jpluginwrapper, acceptsmidi)));
    class_addattr(c, attr_offset_new("initialdelay", gensym("int32"), kReadOnly, B::getter<get_initialdelay>(),
                                     nullptr, offsetof(t_jpluginwrapper, initialdelay)));
    class_addattr(c, attribute_new("numinputs", gensym("int32"), kReadOnly, B::getter<get_numinputs>(),
                                   B::setter<set_numinputs>()));
    class_addattr(c, attribute_new("numoutputs", gensym("int32"), kReadOnly, B::getter<get_numoutputs>(),
                                   B::setter<set_numoutputs>()));
    class_addattr(c, attribute_new("nummaininputs", gensym("int32"), kReadOnly, B::getter<get_nummaininputs>(),
                                   nullptr));
    class_addattr(c, attribute_new("nummainoutputs", gensym("int32"), kReadOnly, B::getter<get_nummainoutputs>(),
                                   nullptr));
}

// The preset files of each format the manager has (on Linux: VST3 only).
void make_presetformats()
{
    s_presetformats = hashtab_new(0);
    hashtab_flags(s_presetformats, HASHTAB_FLAG_DATA);
    static t_presetformat vst3{0, gensym(""), gensym("vst3preset"), 0, fileformat_fourcc("V3ps")};
    auto &formats = pluginwrapper_formats();
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat(i)->getName() == "VST3")
            hashtab_store(s_presetformats, gensym("VST3"), reinterpret_cast<t_object *>(&vst3));
}

}  // namespace

void pluginwrapper_midi_fromqueue(t_lockfreequeue *queue, juce::MidiBuffer &midi)
{
    if (!queue || queue->itemsize < 3 || queue->itemsize > 64)
        return;
    unsigned char item[64];
    while (lockfreequeue_pop(queue, item) == LOCKFREEQUEUE_OK) {
        const int size = item[0] >= 0xC0 && item[0] <= 0xDF ? 2 : 3;
        midi.addEvent(item, size, 0);
    }
}

void pluginwrapper_midi_toqueue(const juce::MidiBuffer &midi, t_lockfreequeue *queue)
{
    if (!queue || queue->itemsize < 4 || queue->itemsize > 64)
        return;
    unsigned char item[64] = {};
    for (const auto event : midi) {
        const int size = std::min(event.numBytes, 3);
        std::memset(item, 0, 4);
        std::memcpy(item, event.data, static_cast<size_t>(size));
        lockfreequeue_push(queue, item);
    }
}

namespace {

void pluginwrapper_build()
{
    if (s_pluginwrapper_class)
        return;
    KIV_ASSERT_MAIN_THREAD();
    using B = classbuild<t_jpluginwrapper>;
    auto b = B::make<pluginwrapper_new, pluginwrapper_free, A_CANT>("jpluginwrapper");
    b.addmethod<pluginwrapper_setsamplerateandvectorsize, A_CANT>("setsamplerateandvectorsize");
    b.addmethod<pluginwrapper_prepare, A_CANT>("prepare");
    b.addmethod<pluginwrapper_perform, A_CANT>("perform");
    b.addmethod<pluginwrapper_perform64, A_CANT>("perform64");
    b.addmethod<pluginwrapper_canperform64, A_CANT>("canperform64");
    b.addmethod<pluginwrapper_usingperform64, A_CANT>("usingperform64");
    b.addmethod<pluginwrapper_getidtab, A_CANT>("getidtab");
    b.addmethod<pluginwrapper_updatecommand, A_CANT>("updatecommand");
    b.addmethod<pluginwrapper_setpower, A_CANT>("setpower");
    add_attributes(b.klass());
    pluginwrapper_editor_addmethods(b.klass());
    b.registerclass("nobox");
    s_pluginwrapper_class = b.klass();
    sharedbarrier_register();
    pluginwrapper_formats();
    make_presetformats();
    pluginwrapper_editorview_initclass();
}

// Both classes are only ever made by name: they are built (and the
// plug-in formats made) when a plug-in is first hosted, not at start.
constexpr class_deferred_name kClassNames[] = {{"nobox", "jpluginwrapper"}, {"nobox", "jpluginwrapper_editorview"}};
constexpr long kClassCount = long(sizeof kClassNames / sizeof kClassNames[0]);

void pluginwrapper_step() { class_defer_build_once("jpluginwrapper", kClassNames, kClassCount, pluginwrapper_build); }

}  // namespace

void jpluginwrapper_initclass(void) { class_deferred_ensure(kClassNames, kClassCount, pluginwrapper_build); }

// With the patcher layer's classes, after the toolkit's own services (the
// step keeps its name).
[[maybe_unused]] static const long s_step = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_TOOLKIT + 440, "jpluginwrapper_initclass", nullptr, 0, pluginwrapper_step);
