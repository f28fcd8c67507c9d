// tapeloom~: records up to 64 signal channels into an AIFF, WAVE, au or
// headerless file. This half is the class, its messages and attributes,
// and the opening, starting, stopping and closing of files, all on the main
// thread but the first part of "open".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "externals/common/sampconv.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/systhread.h"
#include "tapeloom.h"

namespace tapeloom {

namespace {

constexpr long kWaitMs = 10;
constexpr long kWaitTries = 1000;
constexpr long kAssistChars = 512;
enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

t_kivclass *s_class = nullptr;

struct SampleType {
    const char *name;
    long bytes;
    t_fourcc compression;
};

const SampleType kSampleTypes[] = {
    {"int8", 1, SNDFILE_FMT_NONE},    {"int16", 2, SNDFILE_FMT_NONE},  {"int24", 3, SNDFILE_FMT_NONE},
    {"int32", 4, SNDFILE_FMT_NONE},   {"float32", 4, SNDFILE_FMT_FL32}, {"float64", 8, SNDFILE_FMT_FL64},
    {"mulaw", 1, SNDFILE_FMT_ULAW},   {"alaw", 1, SNDFILE_FMT_ALAW},
};

struct FileType {
    const char *keyword;
    t_fourcc type;
    const char *suffix;
    const char *dialogname;
};

const FileType kFileTypes[] = {
    {"aiff", kTypeAIFF, ".aif", "snd.aif"},
    {"wave", kTypeWAVE, ".wav", "snd.wav"},
    {"au", kTypeULAW, ".au", "snd.au"},
    {"raw", kTypeDATA, ".raw", "snd.raw"},
};

// The list given to the file layer and the save dialog, in this order.
t_fourcc s_typelist[] = {kTypeWAVE, kTypeULAW, kTypeDATA, kTypeAIFF};
constexpr short kTypeCount = 4;

t_symbol *sym(const char *s) { return gensym(s); }

const FileType *filetype_of_keyword(t_symbol *s)
{
    for (const FileType &f : kFileTypes)
        if (s == sym(f.keyword))
            return &f;
    return nullptr;
}

const FileType &filetype_of(t_fourcc type)
{
    for (const FileType &f : kFileTypes)
        if (f.type == type)
            return f;
    return kFileTypes[0];
}

template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ---- Settings ------------------------------------------------------------------------------------

// The settings a message changes: the current ones when idle, else the
// next ones (which wait for the file to close).
Settings &settings_target(t_tapeloom *x)
{
    if (state_of(x) == kIdle)
        return x->cur;
    x->nextpending = 1;
    return x->next;
}

void settings_changed(t_tapeloom *x)
{
    if (state_of(x) == kIdle)
        x->next = x->cur;
}

// Where a file closes or opens: the waiting settings take over, or the
// current ones are kept for the next file.
void settings_advance(t_tapeloom *x)
{
    if (x->nextpending) {
        x->cur = x->next;
        x->nextpending = 0;
    } else {
        x->next = x->cur;
    }
}

// The byte order of the file type and its form of 1-byte linear samples.
void settings_fortype(Settings &s, t_fourcc type)
{
    s.bigendian = type == kTypeWAVE ? 0 : 1;
    if (s.bytes == 1 && (s.compression == SNDFILE_FMT_NONE || s.compression == SNDFILE_FMT_UNSN))
        s.compression = type == kTypeWAVE ? SNDFILE_FMT_UNSN : SNDFILE_FMT_NONE;
}

void tapeloom_format(t_tapeloom *x, t_atom_long bits)
{
    const long bytes = bits == 8 ? 1 : bits == 16 ? 2 : bits == 24 ? 3 : bits == 32 ? 4 : bits == 64 ? 8 : 0;
    // Unsigned samples are the 1-byte form of linear ones.
    const t_fourcc compression = state_of(x) == kIdle ? x->cur.compression : x->next.compression;
    const t_fourcc linear = compression == SNDFILE_FMT_UNSN && bytes != 1 ? SNDFILE_FMT_NONE : compression;
    // The converter writes nothing for a size its compression has not (8
    // bytes of linear samples, 2 of floats): such a file would get stale
    // ring bytes under a valid header.
    if (bytes == 0 || !aq_samptype_supported(linear, bytes)) {
        object_error(&x->ob.z_ob, "sample size %i bits not supported", static_cast<int>(bits));
        return;
    }
    Settings &s = settings_target(x);
    s.bytes = bytes;
    s.compression = linear;
    settings_changed(x);
}

void tapeloom_samptype(t_tapeloom *x, t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_symbol *name = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : sym("");
    for (const SampleType &t : kSampleTypes) {
        if (name != sym(t.name))
            continue;
        Settings &target = settings_target(x);
        target.bytes = t.bytes;
        target.compression = t.compression;
        target.bigendian = ac > 1 ? static_cast<long>(atom_getlong(av + 1)) : 0;
        settings_changed(x);
        return;
    }
    object_error(&x->ob.z_ob, "unknown samptype %s", name->s_name);
}

void tapeloom_resample(t_tapeloom *x, double f)
{
    const bool idle = state_of(x) == kIdle;
    Settings &s = settings_target(x);
    s.resample = std::isfinite(f) ? std::clamp(f, 0.0, 4.0) : 1.0;
    if (idle)
        x->phase = 0;
    settings_changed(x);
}

void tapeloom_nchans(t_tapeloom *x, t_atom_long n)
{
    Settings &s = settings_target(x);
    s.channels = n < 1 ? 1 : static_cast<long>(std::min<t_atom_long>(n, x->inchans));
    settings_changed(x);
}

// ---- Closing -------------------------------------------------------------------------------------

// Waits until no write is outstanding; false after the last try.
bool wait_idle_writer(t_tapeloom *x)
{
    for (long i = 0; i < kWaitTries; ++i) {
        if (at(x->busy).load(std::memory_order_acquire) == 0)
            return true;
        systhread_sleep(kWaitMs);
    }
    return at(x->busy).load(std::memory_order_acquire) == 0;
}

// Step 1 of closing: synchronous writes take what the ring still holds.
void close_drain(t_tapeloom *x)
{
    long tries = 0;
    while (aq_spacetoread(x->ring) > 0 && state_of(x) != kRecording) {
        if (tapeloom_dowrite(x, x->ring, 0) == 0) {
            if (x->request->result != 0)
                break;  // the file refuses: what is left cannot go anywhere
            continue;
        }
        if (++tries >= kWaitTries) {
            object_warn(&x->ob.z_ob, "timed out of write when closing file");
            break;
        }
        systhread_sleep(kWaitMs);
    }
    wait_idle_writer(x);
}

void close_header(t_tapeloom *x, int64_t length)
{
    t_filehandle fh = nullptr;
    const short err = path_createsysfile(x->filename->s_name, x->path, x->filetype, &fh);
    if (err != 0 || !fh) {
        object_error(&x->ob.z_ob, "could not finish writing header for %s, err %d", x->filename->s_name, err);
        return;
    }
    sysfile_setpos(fh, SYSFILE_FROMSTART, 0);
    if (x->filetype != kTypeDATA)
        sndfile_writeheader(fh, x->filetype, static_cast<long>(length), x->cur.channels, x->cur.bytes,
                            static_cast<long>(x->cur.resample * x->samplerate), x->cur.compression);
    sysfile_close(fh);
    if (x->loop && x->sortloop)
        tapeloom_rewriteloop(x, length);
}

void tapeloom_close(t_tapeloom *x)
{
    if (x->file) {
        close_drain(x);
        const int64_t length = x->loop && x->wrapped ? x->loopbytes : at(x->written).load();
        asyncfile_seteof(x->file, static_cast<long>(x->datastart + length));
        asyncfile_close(x->file);
        x->file = nullptr;
        close_header(x, length);
    }
    settings_advance(x);
}

// ---- Start and stop ------------------------------------------------------------------------------

void tapeloom_start(t_tapeloom *x, long ac, t_atom *av)
{
    if (state_of(x) != kOpened) {
        object_error(&x->ob.z_ob, "start requested without preceding 'open'");
        return;
    }
    const Settings &s = x->cur;
    const int64_t frame = s.channels * s.bytes;
    x->framelimit = 0;
    if (ac > 1) {
        const double frames = atom_getfloat(av + 1) * 0.001 * x->samplerate * s.resample;
        x->framelimit = frames > 0 && frames < 1e12 ? static_cast<int64_t>(frames) : 0;
    }
    // A loop fills a stretch of the file a 32-bit header can describe.
    const int64_t cap = kMaxBytes / frame * frame;
    x->loopbytes = std::clamp<int64_t>(x->framelimit * frame, frame, cap);
    x->loop = ac > 2 ? atom_getlong(av + 2) != 0 : 0;
    x->loopchunk = std::min<int64_t>(x->chunk, x->loopbytes);
    x->framecount = 0;
    x->carry = 0;
    x->wrappending = 0;
    x->wrapped = 0;
    at(x->writeerror).store(0);
    state_set(x, kRecording);
}

void tapeloom_stop(t_tapeloom *x)
{
    state_set(x, kIdle);
    // The routine may be inside its recording step on the audio thread:
    // once it is out it sees the idle state.
    for (long i = 0; i < kWaitTries && at(x->performing).load(std::memory_order_seq_cst); ++i)
        systhread_sleep(1);
    wait_idle_writer(x);
    tapeloom_close(x);
}

void tapeloom_doint(t_tapeloom *x, t_symbol *, short ac, t_atom *av)
{
    if (ac < 1)
        return;
    if (atom_getfloat(av) != 0)
        tapeloom_start(x, ac, av);
    else
        tapeloom_stop(x);
}

void defer_int(t_tapeloom *x, short ac, t_atom *av) { defer(x, as_method(tapeloom_doint), nullptr, ac, av); }

void tapeloom_int(t_tapeloom *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    defer_int(x, 1, &a);
}

void tapeloom_record(t_tapeloom *x, t_symbol *, long ac, t_atom *av)
{
    t_atom a[2];
    atom_setlong(a, 1);
    const double ms = ac > 0 ? atom_getfloat(av) : 0;
    atom_setfloat(a + 1, ms);
    defer_int(x, ms > 0 ? 2 : 1, a);
}

void tapeloom_loop(t_tapeloom *x, double ms)
{
    if (!(ms > 0)) {
        object_error(&x->ob.z_ob, "loop: argument must be > 0");
        return;
    }
    t_atom a[3];
    atom_setlong(a, 1);
    atom_setfloat(a + 1, ms);
    atom_setlong(a + 2, 1);
    defer_int(x, 3, a);
}

// ---- Opening -------------------------------------------------------------------------------------

// The file type's suffix is appended unless the name's suffix is one of
// the type's.
void tapeloom_enforcefilename(char *name, size_t size, t_fourcc type)
{
    char suffix[KIV_SUFFIX_CHARS] = "";
    fileformat_suffix(name, suffix);
    if (suffix[0] && fileformat_suffixtotype(sym(suffix)) == type)
        return;
    std::strncat(name, filetype_of(type).suffix, size - std::strlen(name) - 1);
}

// The ring holds whole frames of the current settings: a frame never runs
// past its end. Made anew when the frame size asks for other chunks.
bool ring_fit(t_tapeloom *x)
{
    const long chunk = sf_verify_framechunk(x->buffersize, x->cur.channels, x->cur.bytes, kRingChunks);
    if (chunk == x->chunk && x->ring)
        return true;
    aq *ring = aq_new(kRingChunks * chunk, chunk);
    if (!ring) {
        error("tapeloom~: out of memory");
        return false;
    }
    aq_free(x->ring);
    x->ring = ring;
    x->chunk = chunk;
    x->loopchunk = chunk;
    return true;
}

// Writes the header for 0 bytes; the data start is where it ends.
void open_header(t_tapeloom *x, t_filehandle fh)
{
    x->datastart = 0;
    if (x->filetype == kTypeDATA)
        return;
    const Settings &s = x->cur;
    if (sndfile_writeheader(fh, x->filetype, 0, s.channels, s.bytes, static_cast<long>(s.resample * x->samplerate),
                            s.compression) != 0)
        object_error(&x->ob.z_ob, "error writing header information");
    t_ptr_size position = 0;
    if (sysfile_getpos(fh, &position) == 0)
        x->datastart = static_cast<int64_t>(position);
}

// The folder and base name of a file given by name and path (a name with
// folders and path 0 is a full path).
bool open_locate(const char *name, short path, short *folder, char *base)
{
    if (path == 0 && std::strchr(name, '/'))
        return path_frompotentialpathname(name, folder, base) == 0 && base[0];
    *folder = path;
    std::snprintf(base, KIV_PATH_CHARS, "%s", name);
    return true;
}

void tapeloom_doopen(t_tapeloom *x, t_symbol *s, short, t_atom *)
{
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    const char *given = s ? s->s_name : "";
    if (!given[0]) {
        t_fourcc type = x->filetype;
        std::snprintf(name, sizeof name, "%s", filetype_of(type).dialogname);
        if (saveasdialog_extended(name, &path, &type, s_typelist, kTypeCount) != 0)
            return;
        x->filetype = type;
        settings_fortype(x->cur, type);
        if (!x->nextpending)
            x->next = x->cur;
    } else if (std::strlen(given) > 255) {
        object_error(&x->ob.z_ob, "can't make file %s, err %d", given, -1);
        return;
    } else {
        std::snprintf(name, sizeof name, "%s", given);
    }
    if (x->file) {
        // Another open came first (both deferred): its file closes.
        tapeloom_close(x);
        state_set(x, kIdle);
    }
    t_filehandle fh = nullptr;
    short err = path_createsysfile(name, path, x->filetype, &fh);
    if ((err != 0 && err != -48) || !fh) {
        object_error(&x->ob.z_ob, "can't make file %s, err %d", name, err ? err : -1);
        return;
    }
    settings_advance(x);
    open_header(x, fh);
    sysfile_close(fh);
    short folder = 0;
    char base[KIV_PATH_CHARS];
    if (!open_locate(name, path, &folder, base)) {
        object_error(&x->ob.z_ob, "can't make file %s, err %d", name, -1);
        return;
    }
    x->filename = sym(base);
    x->path = folder;
    if (!ring_fit(x))
        return;
    err = asyncfile_create(base, folder, 3, x->filetype, &x->file, 2);
    if (err != 0 || !x->file) {
        x->file = nullptr;
        object_error(&x->ob.z_ob, "can't open file %s for async access, err %d", base, err);
        return;
    }
    at(x->written).store(0);
    at(x->writeerror).store(0);
    aq_init(x->ring);
    x->phase = 0;
    x->framecount = 0;
    state_set(x, kOpened);
}

// Steps 4 to 6 of "open": the file type and the name.
void open_name(t_tapeloom *x, t_symbol *s1, t_symbol *s2, char *name, size_t size)
{
    x->filetype = kTypeAIFF;
    bool marked = false;
    if (const FileType *f = filetype_of_keyword(s1)) {
        x->filetype = f->type;
        std::snprintf(name, size, "%s", s2->s_name);
    } else if (s1->s_name[0]) {
        std::snprintf(name, size, "%s", s1->s_name);
        char suffix[KIV_SUFFIX_CHARS] = "";
        if (fileformat_typesuffix(name, suffix, s_typelist, kTypeCount))
            x->filetype = fileformat_suffixtotype(sym(suffix));
        else
            marked = true;
    }
    const FileType *second = filetype_of_keyword(s2);
    if (second)
        x->filetype = second->type;
    else if (s2->s_name[0] && !filetype_of_keyword(s1))
        object_warn(&x->ob.z_ob, "unsupported audio file type %s", s2->s_name);
    if (marked && !second)
        std::strncat(name, ".aiff", size - std::strlen(name) - 1);
    if (name[0])
        tapeloom_enforcefilename(name, size, x->filetype);
}

void tapeloom_open(t_tapeloom *x, t_symbol *s1, t_symbol *s2)
{
    s1 = s1 ? s1 : sym("");
    s2 = s2 ? s2 : sym("");
    if (state_of(x) == kRecording) {
        object_error(&x->ob.z_ob, "already open");
        return;
    }
    if (x->nextpending) {
        x->cur = x->next;
        x->nextpending = 0;
    }
    // An opened file closes; so does one a failed write left open.
    if (state_of(x) == kOpened || x->file) {
        tapeloom_close(x);
        state_set(x, kIdle);
    }
    char name[KIV_PATH_CHARS] = "";
    open_name(x, s1, s2, name, sizeof name);
    settings_fortype(x->cur, x->filetype);
    if (s1 == sym("sd2")) {
        object_error(&x->ob.z_ob, "sd2 filetype not supported");
        return;
    }
    x->next = x->cur;
    defer(x, as_method(tapeloom_doopen), sym(name), 0, nullptr);
}

// ---- Status and assistance -----------------------------------------------------------------------

void tapeloom_print(t_tapeloom *x)
{
    object_post(&x->ob.z_ob, "tapeloom~ status:");
    const int32_t state = state_of(x);
    object_post(&x->ob.z_ob, "%s", state == kRecording ? " recording" : state == kOpened ? " opened" : " idle");
    const long head = x->ring ? static_cast<long>(x->ring->head.load()) : 0;
    const long tail = x->ring ? static_cast<long>(x->ring->tail.load()) : 0;
    object_post(&x->ob.z_ob, " queue head %ld tail %ld, %ld bytes written", head, tail,
                static_cast<long>(at(x->written).load()));
}

void tapeloom_assist(t_tapeloom *x, void *, long m, long a, char *s)
{
    if (!s)
        return;
    if (m == ASSIST_INLET) {
        if (x->multichannel)
            std::snprintf(s, kAssistChars, "(multi-channel signal) Record Input, 1/0 Record On/Off");
        else if (a == 0)
            std::snprintf(s, kAssistChars, "(signal) Record Ch 1, 1/0 Record On/Off");
        else
            std::snprintf(s, kAssistChars, "(signal) Record Ch %ld", a + 1);
    } else if (m == ASSIST_OUTLET) {
        std::snprintf(s, kAssistChars, "%s",
                      a == 0 ? "(signal) elapsed time (ms)" : "(signal) elapsed time roundoff error (ms)");
    }
}

void tapeloom_refpagename(t_tapeloom *x, char *s)
{
    if (s)
        std::strcpy(s, x->multichannel ? "mc.tapeloom~" : "tapeloom~");
}

// ---- Life ----------------------------------------------------------------------------------------

long leading_arguments(long ac, t_atom *av, long out[3])
{
    long n = 0;
    for (; n < ac && n < 3; ++n) {
        const long type = atom_gettype(av + n);
        if (type != A_LONG && type != A_FLOAT)
            break;
        out[n] = static_cast<long>(atom_getlong(av + n));
    }
    return n;
}

void *tapeloom_new(t_symbol *s, long ac, t_atom *av)
{
    long args[3] = {0, 0, 0};
    leading_arguments(ac, av, args);
    const long inchans = std::clamp<long>(args[0], 1, kMaxChannels);
    // Sized for the default frames (the input channels, 2-byte samples);
    // an open with other settings fits the ring again.
    const long chunk = sf_verify_framechunk(args[1], inchans, 2, kRingChunks);
    aq *ring = chunk > 0 ? aq_new(kRingChunks * chunk, chunk) : nullptr;
    t_asyncfile_params *request = asyncfile_params_new();
    auto *x = ring && request ? static_cast<t_tapeloom *>(object_alloc(s_class)) : nullptr;
    if (!x) {
        aq_free(ring);
        asyncfile_params_free(request);
        error("tapeloom~: out of memory");
        return nullptr;
    }
    x->multichannel = s != sym("tapeloom~");
    z_dsp_setup(&x->ob, x->multichannel ? 1 : inchans);
    if (x->multichannel)
        x->ob.z_misc |= Z_MC_INLETS;
    if (args[2])
        outlet_new(x, "signal");
    outlet_new(x, "signal");
    x->secondoutlet = args[2] != 0;
    x->inchans = inchans;
    x->ring = ring;
    x->request = request;
    x->buffersize = args[1];
    x->chunk = chunk;
    x->loopchunk = chunk;
    x->samplerate = sys_getsr();
    x->filename = sym("");
    x->filetype = kTypeAIFF;
    x->overflow = qelem_new(x, as_method(tapeloom_overflow));
    x->writefail = qelem_new(x, as_method(tapeloom_writefailed));
    x->cur = Settings{SNDFILE_FMT_NONE, inchans, 2, 0, 1.0};
    x->next = x->cur;
    attr_args_process(x, static_cast<short>(ac), av);
    return x;
}

void tapeloom_free(t_tapeloom *x)
{
    tapeloom_stop(x);
    z_dsp_free(&x->ob);
    aq_free(x->ring);
    qelem_free(x->overflow);
    qelem_free(x->writefail);
    asyncfile_params_free(x->request);
}

void attr_label(t_kivclass *c, const char *name, const char *style, const char *label)
{
    class_attr_addattr_parse(c, name, "style", sym("symbol"), 0, style);
    class_attr_addattr_format(c, name, "label", sym("symbol"), 0, "s", sym(label));
    class_attr_addattr_parse(c, name, "default", sym("symbol"), 0, "0");
}

}  // namespace

void tapeloom_queue_stop(t_tapeloom *x)
{
    t_atom a;
    atom_setlong(&a, 0);
    defer_low(x, as_method(tapeloom_doint), nullptr, 1, &a);
}

void tapeloom_initclass(t_kivclass *c)
{
    class_addmethod(c, as_method(tapeloom_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(tapeloom_record), "record", A_GIMME, 0);
    class_addmethod(c, as_method(tapeloom_loop), "loop", A_FLOAT, 0);
    class_addmethod(c, as_method(tapeloom_open), "open", A_DEFSYM, A_DEFSYM, 0);
    class_addmethod(c, as_method(tapeloom_print), "print", 0);
    class_addmethod(c, as_method(tapeloom_format), "format", A_LONG, 0);
    class_addmethod(c, as_method(tapeloom_samptype), "samptype", A_GIMME, 0);
    class_addmethod(c, as_method(tapeloom_resample), "resample", A_DEFFLOAT, 0);
    class_addmethod(c, as_method(tapeloom_nchans), "nchans", A_DEFLONG, 0);
    class_addmethod(c, as_method(tapeloom_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, as_method(tapeloom_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(tapeloom_refpagename), "refpagename", A_CANT, 0);
    class_addattr(c, attr_offset_new("dither", sym("char"), 0, nullptr, nullptr, offsetof(t_tapeloom, dither)));
    attr_label(c, "dither", "onoff", "Dither PCM Output");
    class_addattr(c, attr_offset_new("quantization", sym("long"), 0, nullptr, nullptr,
                                     offsetof(t_tapeloom, quantization)));
    attr_label(c, "quantization", "enumindex", "PCM Quantization Rule");
    class_attr_addattr_parse(c, "quantization", "enumvals", sym("atom"), 0, "Round Floor");
    class_addattr(c, attr_offset_new("sortloop", sym("char"), 0, nullptr, nullptr,
                                     offsetof(t_tapeloom, sortloop)));
    attr_label(c, "sortloop", "onoff", "Save Loop Recording In Order");
}

t_kivclass *tapeloom_makeclass()
{
    t_kivclass *c = class_new("tapeloom~", as_method(tapeloom_new), as_method(tapeloom_free), sizeof(t_tapeloom),
                              nullptr, A_GIMME, 0);
    if (!c)
        return nullptr;
    class_dspinit(c);
    tapeloom_initclass(c);
    class_register(sym("box"), c);
    // The multichannel variant is the same class under its own name.
    class_alias(c, sym("mc.tapeloom~"));
    s_class = c;
    return c;
}

}  // namespace tapeloom
