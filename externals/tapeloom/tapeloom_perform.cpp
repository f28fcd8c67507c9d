// The running side of tapeloom~: "dsp64", the routine that turns each
// signal vector into file frames in the ring, the writer that moves whole
// chunks from the ring into the file, its completion on the file thread,
// and the re-ordering of a loop file at close.
#include <algorithm>
#include <cstring>

#include "externals/common/sampconv.h"
#include "kiv/attr.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "tapeloom.h"

namespace tapeloom {

namespace {

double s_zero[kZeroBlock];
bool s_zeroed = [] {
    set_zero64(s_zero, kZeroBlock);
    return true;
}();

// Fills the request for count bytes at the ring's head, written at the
// file position, and issues it; 0 when issued.
long issue(t_tapeloom *x, char *from, int64_t count, int64_t position, long async)
{
    t_asyncfile_params *p = x->request;
    asyncfile_params_default(p);
    p->handle = x->file;
    p->buffer = from;
    p->count = count;
    p->position = position;
    p->userdata = x;
    if (async) {
        p->callback = write_completion;
        return asyncfile_write(p);
    }
    p->flags = ASYNCFILE_FLAG_SYNC;
    return asyncfile_write(p);
}

void tapeloom_done(t_asyncfile_params *p, long async);

void stop_from_audio(t_tapeloom *x)
{
    state_set(x, kIdle);
    tapeloom_queue_stop(x);
}

// The input frames this vector takes (step a) and whether the recording
// ends after it.
long frames_to_take(t_tapeloom *x, long n, bool &ends)
{
    ends = false;
    if (x->framelimit == 0 || x->loop)
        return n;
    const int64_t left = x->framelimit - x->framecount;
    if (x->framecount + n > x->framelimit)
        ends = true;
    return static_cast<long>(std::clamp<int64_t>(left, 0, n));
}

// Steps b and c: converts m input frames of every file channel into the
// ring. False when the ring has no room for them (the vector is dropped).
bool convert(t_tapeloom *x, long m, double &fileframes)
{
    const Settings &s = x->cur;
    const double rate = s.resample;
    const double phase = x->phase;
    fileframes = (static_cast<double>(m) + phase) * rate;
    if (m < 1 || !(rate > 0))
        return true;
    const long frame = s.channels * s.bytes;
    const long whole = static_cast<long>(fileframes);
    if (aq_spacetowrite(x->ring) < static_cast<long>(whole) * frame)
        return false;
    double left = phase;
    aq_float2samptype_interp_frames(x->ins, s.channels, x->ring, m, s.channels, s.bytes, s.compression, s.bigendian,
                                    &left, x->quantization != 0, x->dither != 0, rate, x->last);
    x->phase = left;
    aq_incrtail(x->ring, whole * frame);
    return true;
}

// Step 4: the elapsed-time outlet.
void elapsed(t_tapeloom *x, double *out, long n, int64_t before, long m, double fileframes)
{
    const double unit = x->samplerate * 0.001 * x->cur.resample;
    double value = unit > 0 ? static_cast<double>(before) / unit : 0.0;
    long i = 0;
    if (m > 0 && unit > 0) {
        const double grow = fileframes / (static_cast<double>(m) * unit);
        for (; i < m; ++i)
            out[i] = (value += grow);
    }
    for (; i < n; ++i)
        out[i] = value;
}

void record(t_tapeloom *x, double *out, long n)
{
    bool ends = false;
    const long m = frames_to_take(x, n, ends);
    const int64_t before = x->framecount;
    double fileframes = 0;
    if (!convert(x, m, fileframes)) {
        // The writer is behind by a whole ring: this vector is lost, and
        // the main thread says so.
        qelem_set(x->overflow);
        elapsed(x, out, n, before, 0, 0);
        return;
    }
    x->framecount = static_cast<int64_t>(static_cast<double>(x->framecount) + fileframes);
    elapsed(x, out, n, before, m, fileframes);
    // Offline, every vector is written before the next one is made; in
    // real time the file thread takes whole chunks.
    if (x->realtime)
        tapeloom_dowrite(x, x->ring, 1);
    else
        while (state_of(x) == kRecording && aq_spacetoread(x->ring) >= (x->loop ? x->loopchunk : x->chunk) &&
               tapeloom_dowrite(x, x->ring, 0) == 0) {
        }
    if (ends || at(x->written).load(std::memory_order_acquire) > kMaxBytes)
        stop_from_audio(x);
}

void tapeloom_perform64(t_tapeloom *x, t_object *, double **ins, long numins, double **outs, long numouts,
                        long n, long, void *)
{
    for (long i = 0; i < x->inchans; ++i)
        x->ins[i] = i < numins && ins[i] ? ins[i] : s_zero;
    double *out = numouts > 0 ? outs[0] : nullptr;
    // Stop waits for this flag after making the object idle, so the file
    // is never closed under a routine that still writes into it.
    at(x->performing).store(1, std::memory_order_seq_cst);
    if (state_of(x) == kRecording && out) {
        record(x, out, n);
    } else if (out) {
        const double unit = x->samplerate * 0.001 * x->cur.resample;
        const double value = unit > 0 ? static_cast<double>(x->framecount) / unit : 0.0;
        for (long i = 0; i < n; ++i)
            out[i] = value;
    }
    at(x->performing).store(0, std::memory_order_release);
    for (long i = 0; i < x->inchans; ++i)
        x->last[i] = x->ins[i][n - 1];
    if (numouts > 1 && outs[1])
        set_zero64(outs[1], n);
}

void tapeloom_done(t_asyncfile_params *p, long async)
{
    auto *x = static_cast<t_tapeloom *>(p->userdata);
    const int64_t done = p->count > 0 ? p->count : 0;
    aq_incrhead(x->ring, static_cast<double>(done));
    at(x->written).fetch_add(done, std::memory_order_acq_rel);
    if (p->result != 0) {
        at(x->writeerror).store(p->result, std::memory_order_release);
        state_set(x, kIdle);
        qelem_set(x->writefail);
    }
    if (x->wrappending) {
        at(x->written).store(0, std::memory_order_release);
        x->wrappending = 0;
        if (x->carry > 0 && p->result == 0) {
            const int64_t carry = x->carry;
            x->carry = 0;
            char *from = nullptr;
            aq_gethead(x->ring, &from);
            if (issue(x, from, carry, x->datastart, async) == 0) {
                if (!async)
                    tapeloom_done(x->request, 0);
                return;
            }
        }
        x->carry = 0;
    }
    at(x->busy).store(0, std::memory_order_release);
}

}  // namespace

void write_completion(t_asyncfile_params *p) { tapeloom_done(p, 1); }

long tapeloom_dowrite(t_tapeloom *x, aq *ring, long async)
{
    int32_t idle = 0;
    if (!at(x->busy).compare_exchange_strong(idle, 1, std::memory_order_acq_rel))
        return 1;
    int64_t chunk = x->loop ? x->loopchunk : x->chunk;
    char *from = nullptr;
    const long readable = aq_gethead(ring, &from);
    if (chunk > readable) {
        // Asynchronous writes wait for a whole chunk, unless the chunk is
        // there but runs past the ring's end (after a loop's cut writes):
        // then its first part goes now.
        if ((async && aq_spacetoread(ring) < chunk) || readable <= 0) {
            at(x->busy).store(0, std::memory_order_release);
            return 1;
        }
        chunk = readable;
    }
    const int64_t written = at(x->written).load(std::memory_order_acquire);
    if (x->loop && written + chunk >= x->loopbytes) {
        x->carry = written + chunk - x->loopbytes;
        chunk = x->loopbytes - written;
        x->wrappending = 1;
        x->wrapped = 1;
    }
    if (issue(x, from, chunk, x->datastart + written, async) != 0) {
        // The file thread's queue is full: the data stays for the next try.
        x->wrappending = 0;
        x->carry = 0;
        at(x->busy).store(0, std::memory_order_release);
        return 1;
    }
    if (!async)
        tapeloom_done(x->request, 0);
    return 0;
}

void tapeloom_dsp64(t_tapeloom *x, t_object *chain, short *, double samplerate, long, long)
{
    x->samplerate = samplerate;
    for (double &v : x->last)
        v = 0;
    x->realtime = 1;
    if (t_object *engine = gensym("dsp")->s_thing)
        if (object_attr_getsym(engine, gensym("driver")) == gensym("NonRealTime"))
            x->realtime = 0;
    dsp_add64(chain, &x->ob.z_ob, reinterpret_cast<t_perfroutine64>(&tapeloom_perform64), 0, nullptr);
}

void tapeloom_overflow(t_tapeloom *x) { object_error(&x->ob.z_ob, "skipping one or more vectors"); }

void tapeloom_writefailed(t_tapeloom *x)
{
    object_error(&x->ob.z_ob, "error writing %s, err %d", x->filename->s_name,
                 static_cast<int>(at(x->writeerror).load(std::memory_order_acquire)));
}

namespace {

// Copies length bytes from the source's position to the target's end, in
// pieces of at most 4096 bytes; false when a read or write fails.
bool copy_bytes(t_filehandle from, int64_t position, int64_t length, t_filehandle to)
{
    char piece[4096];
    if (sysfile_setpos(from, SYSFILE_FROMSTART, static_cast<t_ptr_int>(position)) != 0)
        return false;
    while (length > 0) {
        t_ptr_size count = static_cast<t_ptr_size>(std::min<int64_t>(length, sizeof piece));
        if (sysfile_read(from, &count, piece) != 0 || count == 0)
            return false;
        t_ptr_size put = count;
        if (sysfile_write(to, &put, piece) != 0 || put != count)
            return false;
        length -= static_cast<int64_t>(count);
    }
    return true;
}

}  // namespace

void tapeloom_rewriteloop(t_tapeloom *x, int64_t length)
{
    const int64_t split = at(x->written).load(std::memory_order_acquire);
    if (split <= 0 || split >= length)
        return;
    const char *name = x->filename->s_name;
    int64_t start = 0;
    if (x->filetype != kTypeDATA) {
        sndfile_header_info info{};
        if (sndfile_info(name, x->path, x->filetype, &info) != 0)
            return;
        sysmem_freeptr(info.instrument);
        sysmem_freeptr(info.markers);
        start = info.dataoffset;
    }
    t_filehandle src = nullptr;
    if (path_opensysfile(name, x->path, &src, 1) != 0 || !src)
        return;
    const short temp = path_tempfolder();
    t_filehandle dst = nullptr;
    if (path_createsysfile(name, temp, x->filetype, &dst) != 0 || !dst) {
        sysfile_close(src);
        return;
    }
    bool ok = sysfile_seteof(dst, 0) == 0;
    if (ok && x->filetype != kTypeDATA)
        ok = sndfile_writeheader(dst, x->filetype, static_cast<long>(length), x->cur.channels, x->cur.bytes,
                                 static_cast<long>(x->cur.resample * x->samplerate), x->cur.compression) == 0;
    ok = ok && copy_bytes(src, start + split, length - split, dst) && copy_bytes(src, start, split, dst);
    sysfile_close(src);
    sysfile_close(dst);
    if (ok)
        path_movefile(temp, name, x->path, name);
}

}  // namespace tapeloom
