// "jsoundfile" ("nobox"): one sound file through the toolkit's audio
// formats. It reads interleaved floats, writes a whole interleaved buffer
// as a new file, reports the file's properties and an AIFF file's
// instrument settings and markers, and plays the file through a transport
// with variable speed. Every method is a direct call (A_CANT) that callers
// fetch by name; the object is made without arguments.
//
// Threads: the object has no lock of its own. Its user opens and closes
// while no other call runs; the transport calls rely on the toolkit
// transport's own lock against a concurrent "playsamples".
#include "toolkit/soundfile.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/sndfile.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/syslog.h"
#include "toolkit/soundfile_rawformat.h"

namespace {

constexpr t_fourcc fourcc(const char (&c)[5])
{
    return (static_cast<t_fourcc>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(c[2])) << 8) |
           static_cast<t_fourcc>(static_cast<unsigned char>(c[3]));
}

// The stream a reader reads from, telling whether a read came up short: the
// toolkit's WAVE and AIFF readers fill what a cut file no longer holds with
// silence, which a reader of such a file is to hear of as a failure.
class CheckedStream : public juce::InputStream {
public:
    explicit CheckedStream(juce::InputStream *source) : in(source) {}
    juce::int64 getTotalLength() override { return in->getTotalLength(); }
    bool isExhausted() override { return in->isExhausted(); }
    int read(void *dest, int bytes) override
    {
        const int got = in->read(dest, bytes);
        if (got < bytes)
            cut = true;
        return got;
    }
    juce::int64 getPosition() override { return in->getPosition(); }
    bool setPosition(juce::int64 position) override { return in->setPosition(position); }

    bool cut = false;

private:
    std::unique_ptr<juce::InputStream> in;
};

struct t_jsoundfile {
    t_object ob;
    t_object *cbowner;
    t_jsoundfile_callback callback;
    juce::File *file;                      // set when opened by absolute path: the writing target
    CheckedStream *stream;                 // over the file or `contents`; the reader owns it
    char *contents;                        // the whole file (sysmem) in memory mode
    juce::AudioFormatReader *reader;
    juce::AudioFormatReaderSource *source;  // playback only, from here on
    juce::ResamplingAudioSource *resampler;
    juce::AudioTransportSource *transport;
    juce::AudioBuffer<float> *buffer;
    juce::AudioSourceChannelInfo *info;
    int32_t samplerate;  // "sr" or "preparetoplay"; 0 until set
    int32_t blocksize;   // "preparetoplay"; 0 until set
    t_fourcc format;
    int32_t sustainmode, sustainstart, sustainend;
    int32_t releasemode, releasestart, releaseend;
    int32_t basepitch, detune, lowpitch, highpitch;
    int32_t lowvelocity, highvelocity, gain;
    bool playing;
    const MarkerChunk *markers;  // the reader's; null when none
    char forcefloat;             // attribute: integer data read as float bit patterns
    bool opened;
    int *room;        // "readfloats"' channels, kept across calls and files
    size_t roomsize;  // in samples
};

t_kivclass *s_jsoundfile_class = nullptr;

// The most channels a file may have: a header claims any count up to 65535
// in a few bytes, and every read allocates a buffer per channel.
constexpr unsigned int kMostChannels = 1024;


void jsoundfile_close(t_jsoundfile *x)
{
    delete x->resampler;
    delete x->transport;
    delete x->source;
    delete x->reader;  // and its stream
    delete x->file;
    delete x->info;
    delete x->buffer;
    x->resampler = nullptr;
    x->transport = nullptr;
    x->source = nullptr;
    x->reader = nullptr;
    x->stream = nullptr;
    x->file = nullptr;
    x->info = nullptr;
    x->buffer = nullptr;
    x->markers = nullptr;
    sysmem_freeptr(x->contents);
    x->contents = nullptr;
}

void *jsoundfile_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_jsoundfile *>(object_alloc(s_jsoundfile_class));
    if (x)
        x->format = fourcc("FLAC");
    return x;
}

void jsoundfile_free(t_jsoundfile *x)
{
    jsoundfile_close(x);
    delete[] x->room;
}

t_fourcc format_code(const juce::String &name)
{
    if (name == "FLAC file")
        return fourcc("FLAC");
    if (name == "WAV file")
        return fourcc("WAVE");
    if (name == "AIFF file")
        return fourcc("AIFF");
    if (name == vtlRawFormatName)
        return fourcc("DATA");
    return fourcc("????");
}

void prepare_playback(t_jsoundfile *x, int channels, int blocksize)
{
    x->source = new juce::AudioFormatReaderSource(x->reader, false);
    x->transport = new juce::AudioTransportSource;
    // No read-ahead: the toolkit's buffering needs a thread to fill it (and
    // fails without one), while the reader reads from memory or a file
    // directly fast enough.
    x->transport->setSource(x->source, 0, nullptr, 0.0, 2);
    x->resampler = new juce::ResamplingAudioSource(x->transport, false, 2);
    const int bufferchannels = channels < 0 ? static_cast<int>(x->reader->numChannels) : channels;
    x->buffer = new juce::AudioBuffer<float>(bufferchannels, blocksize);
    x->buffer->clear();
    x->info = new juce::AudioSourceChannelInfo(*x->buffer);
    x->info->startSample = 0;
    x->transport->setPosition(0);
    if (x->blocksize != 0)
        x->resampler->prepareToPlay(x->blocksize, x->samplerate);
}

// The instrument record's values: six loop words, four note bytes (detune
// signed), two velocities and the gain.
void take_instrument(t_jsoundfile *x, const void *data)
{
    InstrumentChunk inst;
    std::memcpy(&inst, data, sizeof inst);
    x->sustainmode = inst.sustainLoop.playMode;
    x->sustainstart = inst.sustainLoop.beginLoop;
    x->sustainend = inst.sustainLoop.endLoop;
    x->releasemode = inst.releaseLoop.playMode;
    x->releasestart = inst.releaseLoop.beginLoop;
    x->releaseend = inst.releaseLoop.endLoop;
    x->basepitch = static_cast<unsigned char>(inst.baseNote);
    x->detune = static_cast<signed char>(inst.detune);
    x->lowpitch = static_cast<unsigned char>(inst.lowNote);
    x->highpitch = static_cast<unsigned char>(inst.highNote);
    x->lowvelocity = static_cast<unsigned char>(inst.lowVelocity);
    x->highvelocity = static_cast<unsigned char>(inst.highVelocity);
    x->gain = inst.gain;
}

long jsoundfile_open(t_jsoundfile *x, short path, const char *name, int channels, int blocksize)
{
    x->opened = false;
    if (x->transport)
        x->transport->stop();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat(new VtlRawAudioFormat, false);
    jsoundfile_close(x);

    int64_t filebytes = 0;
    if (path < 0) {
        char full[KIV_PATH_CHARS];
        if (path_toabsolutesystempath(path, name, full) != 0)
            return -1;
        x->file = new juce::File(juce::String::fromUTF8(full));
        filebytes = x->file->getSize();
        // The formats that claim the file's extension, in turn.
        for (int i = 0; i < formats.getNumKnownFormats() && !x->reader; ++i) {
            juce::AudioFormat *format = formats.getKnownFormat(i);
            if (!format->canHandleFile(*x->file))
                continue;
            auto in = x->file->createInputStream();
            if (!in)
                break;
            x->stream = new CheckedStream(in.release());
            x->reader = format->createReaderFor(x->stream, true);
        }
    } else {
        t_filehandle fh = nullptr;
        const short err = path_opensysfile(name, path, &fh, 1);
        if (err != 0)
            return err;
        t_ptr_size size = 0;
        t_kiv_err got = sysfile_geteof(fh, &size);
        if (got == 0)
            got = sysfile_readtoptr(fh, &x->contents);
        sysfile_close(fh);
        if (got != 0) {
            sysmem_freeptr(x->contents);
            x->contents = nullptr;
            return got;
        }
        filebytes = static_cast<int64_t>(size);
        x->stream = new CheckedStream(new juce::MemoryInputStream(x->contents, size, false));
        x->reader = formats.createReaderFor(std::unique_ptr<juce::InputStream>(x->stream));
    }
    if (!x->reader) {
        x->stream = nullptr;  // deleted with the last refusal
        return -1;
    }
    if (x->reader->numChannels == 0 || x->reader->numChannels > kMostChannels) {
        error("jsoundfile: %s has %u channels, more than %u", name, x->reader->numChannels, kMostChannels);
        jsoundfile_close(x);
        return -1;
    }
    if (blocksize != 0)
        prepare_playback(x, channels, blocksize);

    x->format = format_code(x->reader->getFormatName());
    if (x->format == fourcc("DATA"))
        x->reader->lengthInSamples = filebytes / 4;
    // A header's frame count is held to the frames the file can hold: its
    // length is what callers size their buffers by.
    if (x->format == fourcc("WAVE") || x->format == fourcc("AIFF")) {
        const int64_t framebytes =
            std::max<int64_t>(1, int64_t{x->reader->numChannels} * (int64_t{x->reader->bitsPerSample} / 8));
        x->reader->lengthInSamples = std::min<int64_t>(x->reader->lengthInSamples, filebytes / framebytes);
    }
    if (x->format == fourcc("AIFF")) {
        if (const void *inst = x->reader->getInstrumentData())
            take_instrument(x, inst);
        x->markers = static_cast<const MarkerChunk *>(x->reader->getMarkerData());
    }
    x->opened = true;
    return 0;
}

// A sample as the reader left it: a float's bit pattern, or an integer
// scaled by 2^-31.
inline float sample_value(int v, bool asfloat)
{
    if (asfloat) {
        float f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    }
    return static_cast<float>(v) * (1.0f / 2147483648.0f);
}

// The reader's channels, converted and interleaved into the destination in
// one pass (one loop per shape, so that the common ones vectorise).
void interleave(int *const *from, int channels, unsigned int count, bool asfloat, float *dest)
{
    if (channels == 1) {
        for (unsigned int i = 0; i < count; ++i)
            dest[i] = sample_value(from[0][i], asfloat);
    } else if (channels == 2) {
        const int *l = from[0];
        const int *r = from[1];
        for (unsigned int i = 0; i < count; ++i) {
            dest[2 * static_cast<size_t>(i)] = sample_value(l[i], asfloat);
            dest[2 * static_cast<size_t>(i) + 1] = sample_value(r[i], asfloat);
        }
    } else {
        for (unsigned int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                dest[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                    sample_value(from[c][i], asfloat);
    }
}

void average(int *const *from, int channels, unsigned int count, bool asfloat, float *dest)
{
    for (unsigned int i = 0; i < count; ++i) {
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += sample_value(from[c][i], asfloat);
        dest[i] = static_cast<float>(sum / channels);
    }
}

// Room for the reader's channels, kept from call to call (a second of
// stereo is 350 KB, which the heap would otherwise hand out and take back
// on every read); null when it cannot be had.
int *read_room(t_jsoundfile *x, size_t samples)
{
    if (samples <= x->roomsize)
        return x->room;
    delete[] x->room;
    x->room = new (std::nothrow) int[samples];
    x->roomsize = x->room ? samples : 0;
    return x->room;
}

void jsoundfile_readfloats(t_jsoundfile *x, float *dest, unsigned int start, unsigned int count, int channels)
{
    if (!x->opened || !x->reader || !dest || channels <= 0 || count == 0)
        return;
    const int filechannels = static_cast<int>(x->reader->numChannels);
    const bool averaging = channels == 1 && filechannels >= 2;
    const int reading = averaging ? filechannels : channels;
    bool ok = count <= static_cast<unsigned int>(INT_MAX);
    // Every channel is read before the destination is touched: a read that
    // fails leaves it as it was.
    int *room = ok ? read_room(x, static_cast<size_t>(count) * static_cast<size_t>(reading)) : nullptr;
    std::vector<int *> pointers;
    ok = room != nullptr;
    for (int c = 0; ok && c < reading; ++c)
        pointers.push_back(room + static_cast<size_t>(c) * count);
    if (ok) {
        x->stream->cut = false;
        ok = x->reader->read(pointers.data(), reading, start, static_cast<int>(count), true);
        const bool exact = x->format == fourcc("WAVE") || x->format == fourcc("AIFF");
        ok = ok && !(exact && x->stream->cut);
    }
    if (!ok) {
        cpost("jsoundfile fail\n");
        return;
    }
    const bool asfloat = x->reader->usesFloatingPointData || x->forcefloat;
    if (averaging)
        average(pointers.data(), filechannels, count, asfloat, dest);
    else
        interleave(pointers.data(), channels, count, asfloat, dest);
}

juce::AudioFormatWriter *make_writer(t_jsoundfile *x, juce::OutputStream *out, int channels, int bits,
                                     bool isfloat)
{
    const juce::StringPairArray none;
    const double rate = x->samplerate;
    const auto nchans = static_cast<unsigned int>(channels);
    if (x->format == fourcc("AIFF"))
        return juce::AiffAudioFormat().createWriterForFloat(out, rate, nchans, bits, none, 0, isfloat);
    if (x->format == fourcc("FLAC"))
        return juce::FlacAudioFormat().createWriterFor(out, rate, nchans, bits, none, 0);
    if (x->format == fourcc("WAVE"))
        return juce::WavAudioFormat().createWriterFor(out, rate, nchans, bits, none, 0);
    return VtlRawAudioFormat().createWriterForFloat(out, rate, nchans, bits, none, 0, isfloat);
}

long jsoundfile_writefloats(t_jsoundfile *x, const float *src, unsigned int frames, int channels, int bits,
                            unsigned char isfloat)
{
    if (static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels < 0 ? 0 : channels) == 0 || !src)
        return -1;
    if (!x->file)
        return -1;
    // One write call takes at most INT_MAX frames; the stream's buffer holds
    // the whole file: both sizes in 64 bits.
    const uint64_t bufferbytes = static_cast<uint64_t>(frames) * 4u * static_cast<uint64_t>(channels);
    if (frames > static_cast<unsigned int>(INT_MAX) || bufferbytes > static_cast<uint64_t>(SIZE_MAX / 2)) {
        error("jsoundfile_writefloats: too many frames for one file");
        return -1;
    }
    x->file->deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(*x->file, static_cast<size_t>(bufferbytes));
    if (stream->failedToOpen()) {
        error("jsoundfile_writefloats: could not create output stream. check permissions of output directory.");
        return -1;
    }
    if (bits == 0)
        bits = 24;
    std::unique_ptr<juce::AudioFormatWriter> writer(make_writer(x, stream.get(), channels, bits, isfloat != 0));
    if (!writer) {
        error("jsoundfile_writefloats: bogus format specified");
        return -1;
    }
    stream.release();  // the writer's now

    bool ok = true;
    std::vector<std::vector<int>> data;
    std::vector<const int *> pointers;
    try {
        data.assign(static_cast<size_t>(channels), std::vector<int>(frames));
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (ok) {
        for (size_t c = 0; c < data.size(); ++c) {
            int *d = data[c].data();
            for (size_t i = 0; i < frames; ++i) {
                const float v = src[i * static_cast<size_t>(channels) + c];
                if (isfloat) {
                    std::memcpy(&d[i], &v, sizeof v);
                } else {
                    const double clamped = std::min(1.0, std::max(-1.0, static_cast<double>(v)));
                    d[i] = static_cast<int>(clamped * 2147483647.0);
                }
            }
            pointers.push_back(d);
        }
        ok = writer->write(pointers.data(), static_cast<int>(frames));
    }
    writer.reset();  // completes the file
    if (!ok) {
        error("jsoundfile_writefloats: not enough memory for file, try running in 64-bits");
        return -1;
    }
    return 0;
}

void jsoundfile_sr(t_jsoundfile *x, double rate) { x->samplerate = static_cast<int32_t>(rate); }

long jsoundfile_getsr(t_jsoundfile *x)
{
    return x->opened && x->reader ? static_cast<long>(x->reader->sampleRate) : 0;
}

void jsoundfile_format(t_jsoundfile *x, t_fourcc code) { x->format = code; }

t_fourcc jsoundfile_getformat(t_jsoundfile *x) { return x->format; }

int jsoundfile_getchannelcount(t_jsoundfile *x)
{
    return x->opened && x->reader ? static_cast<int>(x->reader->numChannels) : 0;
}

int64_t jsoundfile_getlength(t_jsoundfile *x) { return x->opened && x->reader ? x->reader->lengthInSamples : 0; }

int jsoundfile_getbitspersample(t_jsoundfile *x)
{
    return x->opened && x->reader ? static_cast<int>(x->reader->bitsPerSample) : 0;
}

bool jsoundfile_getisfloatdata(t_jsoundfile *x) { return x->opened && x->reader && x->reader->usesFloatingPointData; }

long jsoundfile_getsustainloopmode(t_jsoundfile *x) { return x->sustainmode; }
long jsoundfile_getsustainloopstart(t_jsoundfile *x) { return x->sustainstart; }
long jsoundfile_getsustainloopend(t_jsoundfile *x) { return x->sustainend; }
long jsoundfile_getreleaseloopmode(t_jsoundfile *x) { return x->releasemode; }
long jsoundfile_getreleaseloopstart(t_jsoundfile *x) { return x->releasestart; }
long jsoundfile_getreleaseloopend(t_jsoundfile *x) { return x->releaseend; }
long jsoundfile_getbasepitch(t_jsoundfile *x) { return x->basepitch; }
long jsoundfile_getdetune(t_jsoundfile *x) { return x->detune; }
long jsoundfile_getlowpitch(t_jsoundfile *x) { return x->lowpitch; }
long jsoundfile_gethighpitch(t_jsoundfile *x) { return x->highpitch; }
long jsoundfile_getlowvelocity(t_jsoundfile *x) { return x->lowvelocity; }
long jsoundfile_gethighvelocity(t_jsoundfile *x) { return x->highvelocity; }
long jsoundfile_getgain(t_jsoundfile *x) { return x->gain; }

long jsoundfile_searchmarkers(t_jsoundfile *x, long id) { return soundfile_searchmarkers(x->markers, id); }

void jsoundfile_start(t_jsoundfile *x)
{
    if (!x->transport)
        return;
    x->transport->setPosition(0);
    x->transport->start();
    x->playing = true;
}

void jsoundfile_stop(t_jsoundfile *x)
{
    if (x->transport)
        x->transport->stop();
}

void jsoundfile_resume(t_jsoundfile *x)
{
    if (x->transport)
        x->transport->start();
}

void jsoundfile_loop(t_jsoundfile *x, int on)
{
    if (!x->transport)
        return;
    x->transport->setLooping(on != 0);
    x->source->setLooping(on != 0);
}

void jsoundfile_speed(t_jsoundfile *x, const double *ratio)
{
    if (ratio && *ratio >= 0 && x->resampler)
        x->resampler->setResamplingRatio(*ratio);
}

void jsoundfile_getposition(t_jsoundfile *x, double *out)
{
    if (!out || !x->opened || !x->transport)
        return;
    const double length = x->transport->getLengthInSeconds();
    *out = length > 0 ? x->transport->getCurrentPosition() / length : 0.0;
}

void jsoundfile_preparetoplay(t_jsoundfile *x, unsigned int blocksize, const double *rate)
{
    if (!rate)
        return;
    x->blocksize = static_cast<int32_t>(blocksize);
    x->samplerate = static_cast<int32_t>(*rate);
    if (x->resampler)
        x->resampler->prepareToPlay(static_cast<int>(blocksize), *rate);
}

// Renders `count` samples into the outputs. A count longer than what is
// left of the playback buffer after its start is rendered in pieces that
// fit (wrapping to the buffer's start), so nothing is written past it.
void jsoundfile_playsamples(t_jsoundfile *x, unsigned int channels, unsigned int count, double **outputs)
{
    if (!outputs)
        return;
    if (!x->resampler) {
        for (unsigned int c = 0; c < channels; ++c)
            if (outputs[c])
                std::fill(outputs[c], outputs[c] + count, 0.0);
        return;
    }
    const int length = x->buffer->getNumSamples();
    const int bufferchannels = x->buffer->getNumChannels();
    unsigned int done = 0;
    while (done < count && length > 0) {
        const int piece = static_cast<int>(std::min<unsigned int>(count - done,
                                                                  static_cast<unsigned int>(length - x->info->startSample)));
        x->info->numSamples = piece;
        x->resampler->getNextAudioBlock(*x->info);
        for (unsigned int c = 0; c < channels; ++c) {
            if (!outputs[c])
                continue;
            if (static_cast<int>(c) < bufferchannels) {
                const float *from = x->buffer->getReadPointer(static_cast<int>(c), x->info->startSample);
                for (int i = 0; i < piece; ++i)
                    outputs[c][done + static_cast<unsigned int>(i)] = from[i];
            } else {
                std::fill(outputs[c] + done, outputs[c] + done + piece, 0.0);
            }
        }
        x->info->startSample += piece;
        if (x->info->startSample >= length)
            x->info->startSample -= length;
        done += static_cast<unsigned int>(piece);
    }
    if (!x->transport->isPlaying() && x->playing && x->opened) {
        x->playing = false;
        if (x->callback)
            x->callback(x->cbowner);
    }
}

void jsoundfile_setcallback(t_jsoundfile *x, t_object *owner, t_jsoundfile_callback fn)
{
    x->cbowner = owner;
    x->callback = fn;
}

}  // namespace

// The reader keeps only markers that lie wholly inside the file's chunk
// and counts those, so the walk stays inside the block.
long soundfile_searchmarkers(const MarkerChunk *markers, long id)
{
    if (!markers)
        return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(markers);
    uint16_t count;
    std::memcpy(&count, bytes + offsetof(MarkerChunk, numMarkers), sizeof count);
    size_t at = offsetof(MarkerChunk, markers);
    for (uint16_t i = 0; i < count; ++i) {
        int16_t markerid;
        uint32_t position;
        std::memcpy(&markerid, bytes + at, sizeof markerid);
        std::memcpy(&position, bytes + at + 2, sizeof position);
        if (markerid == id)
            return static_cast<long>(position);
        const size_t name = static_cast<size_t>(bytes[at + 6]) + 1;
        at += 6 + name + (name & 1);
    }
    return 0;
}

extern "C" void jsoundfile_initclass(void)
{
    if (s_jsoundfile_class)
        return;
    using B = classbuild<t_jsoundfile>;
    auto b = B::make<jsoundfile_new, jsoundfile_free>("jsoundfile");
    b.addmethod<jsoundfile_open, A_CANT>("open");
    b.addmethod<jsoundfile_close, A_CANT>("close");
    b.addmethod<jsoundfile_readfloats, A_CANT>("readfloats");
    b.addmethod<jsoundfile_writefloats, A_CANT>("writefloats");
    b.addmethod<jsoundfile_sr, A_CANT>("sr");
    b.addmethod<jsoundfile_getsr, A_CANT>("getsr");
    b.addmethod<jsoundfile_format, A_CANT>("format");
    b.addmethod<jsoundfile_getformat, A_CANT>("getformat");
    b.addmethod<jsoundfile_getchannelcount, A_CANT>("getchannelcount");
    b.addmethod<jsoundfile_getlength, A_CANT>("getlength");
    b.addmethod<jsoundfile_getbitspersample, A_CANT>("getbitspersample");
    b.addmethod<jsoundfile_getisfloatdata, A_CANT>("getisfloatdata");
    b.addmethod<jsoundfile_getsustainloopmode, A_CANT>("getsustainloopmode");
    b.addmethod<jsoundfile_getsustainloopstart, A_CANT>("getsustainloopstart");
    b.addmethod<jsoundfile_getsustainloopend, A_CANT>("getsustainloopend");
    b.addmethod<jsoundfile_getreleaseloopmode, A_CANT>("getreleaseloopmode");
    b.addmethod<jsoundfile_getreleaseloopstart, A_CANT>("getreleaseloopstart");
    b.addmethod<jsoundfile_getreleaseloopend, A_CANT>("getreleaseloopend");
    b.addmethod<jsoundfile_getbasepitch, A_CANT>("getbasepitch");
    b.addmethod<jsoundfile_getdetune, A_CANT>("getdetune");
    b.addmethod<jsoundfile_getlowpitch, A_CANT>("getlowpitch");
    b.addmethod<jsoundfile_gethighpitch, A_CANT>("gethighpitch");
    b.addmethod<jsoundfile_getlowvelocity, A_CANT>("getlowvelocity");
    b.addmethod<jsoundfile_gethighvelocity, A_CANT>("gethighvelocity");
    b.addmethod<jsoundfile_getgain, A_CANT>("getgain");
    b.addmethod<jsoundfile_searchmarkers, A_CANT>("searchmarkers");
    b.addmethod<jsoundfile_start, A_CANT>("start");
    b.addmethod<jsoundfile_stop, A_CANT>("stop");
    b.addmethod<jsoundfile_stop, A_CANT>("pause");
    b.addmethod<jsoundfile_resume, A_CANT>("resume");
    b.addmethod<jsoundfile_loop, A_CANT>("loop");
    b.addmethod<jsoundfile_speed, A_CANT>("speed");
    b.addmethod<jsoundfile_getposition, A_CANT>("getposition");
    b.addmethod<jsoundfile_preparetoplay, A_CANT>("preparetoplay");
    b.addmethod<jsoundfile_playsamples, A_CANT>("playsamples");
    b.addmethod<jsoundfile_setcallback, A_CANT>("setcallback");
    class_addattr(b.klass(), attr_offset_new("forcefloat", gensym("char"), 0, nullptr, nullptr,
                                             static_cast<long>(offsetof(t_jsoundfile, forcefloat))));
    b.registerclass("nobox");
    s_jsoundfile_class = b.klass();
}

// With the toolkit: the formats it reads are the toolkit's.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_TOOLKIT + 76, jsoundfile_initclass);
