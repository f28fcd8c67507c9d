// The streaming reader's opens: a file's description into an sfile
// record, the file opened for reading, the sustain loop's markers of AIFF
// files, and the import of other files through the sample buffer into an
// AIFF copy in the cache folder.
#include "sfile.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/kivcache.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"

namespace {

constexpr t_fourcc kTypeDATA = SNDFILE_FOURCC('D', 'A', 'T', 'A');
constexpr t_fourcc kTypeSd2f = SNDFILE_FOURCC('S', 'd', '2', 'f');

// The sample buffer's error during an import; one for the process.
std::atomic<long> s_importerror{0};

// What an open fills the record with.
struct Description {
    int64_t samplebytes = 2;
    int64_t dataoffset = 0;
    int64_t databytes = 0;
    int64_t channels = 2;
    double samplerate = 44100;
    t_fourcc compression = SNDFILE_FMT_NONE;
    int32_t bigendian = 0;
    int64_t loopstart = 0;
    int64_t loopend = 0;
};

long open_failed(t_symbol *name, long err)
{
    error("error opening %s, err %d", name->s_name, static_cast<int>(err));
    return err;
}

// The sustain loop of an AIFF file's instrument chunk, by its markers.
void describe_loop(const sndfile_header_info &info, Description &d)
{
    const InstrumentChunk *inst = info.instrument;
    if (!inst || inst->ckSize == 0 || inst->sustainLoop.beginLoop == 0)
        return;
    d.loopstart = sfile_searchmarkers(info.markers, inst->sustainLoop.beginLoop);
    d.loopend = sfile_searchmarkers(info.markers, inst->sustainLoop.endLoop);
}

long describe_header(t_symbol *name, short path, t_fourcc type, Description &d)
{
    if (type == kTypeSd2f)
        return open_failed(name, -1);
    sndfile_header_info info{};
    const short err = sndfile_info(name->s_name, path, type, &info);
    if (err != 0)
        return open_failed(name, err);
    d.samplebytes = info.samplesize;
    d.dataoffset = info.dataoffset;
    d.databytes = info.databytes;
    d.channels = info.channels;
    d.samplerate = info.samplerate;
    d.compression = info.format;
    d.bigendian = info.bigendian;
    if (type == SNDFILE_TYPE_AIFF || type == SNDFILE_TYPE_AIFC)
        describe_loop(info, d);
    sysmem_freeptr(info.instrument);
    sysmem_freeptr(info.markers);
    return 0;
}

long describe_raw(t_symbol *name, short path, Description &d)
{
    t_filehandle fh = nullptr;
    short err = path_opensysfile(name->s_name, path, &fh, 1);
    if (err != 0 || !fh)
        return open_failed(name, err ? err : -1);
    t_ptr_size size = 0;
    const t_kiv_err got = sysfile_geteof(fh, &size);
    sysfile_close(fh);
    if (got != 0)
        return open_failed(name, got);
    d.databytes = static_cast<int64_t>(size);
    return 0;
}

}  // namespace

t_sfile *sfile_new(void) { return reinterpret_cast<t_sfile *>(sysmem_newptrclear(sizeof(t_sfile))); }

void sfile_close(t_sfile *x)
{
    if (!x)
        return;
    x->sf_open = 0;
    if (x->sf_file)
        sysfile_close(x->sf_file);
    if (x->sf_async)
        asyncfile_close(x->sf_async);
    x->sf_file = nullptr;
    x->sf_async = nullptr;
}

void sfile_free(t_sfile *x)
{
    if (!x)
        return;
    sfile_close(x);
    sysmem_freeptr(x);
}

long sfile_open(struct object *, t_sfile *x, t_symbol *name, short path, t_fourcc type, long flags)
{
    if (!x || !name)
        return -1;
    x->sf_file = nullptr;
    x->sf_async = nullptr;
    x->sf_open = 0;
    Description d;
    long err = type == kTypeDATA ? describe_raw(name, path, d) : describe_header(name, path, type, d);
    if (err != 0)
        return err;
    if (flags & SFILE_ASYNC) {
        err = asyncfile_create(name->s_name, path, 1, type, &x->sf_async, 2);
        if (err != 0)
            return err;
    } else {
        err = path_opensysfile(name->s_name, path, &x->sf_file, 1);
        if (err != 0 || !x->sf_file)
            return open_failed(name, err ? err : -1);
    }
    const int64_t frame = d.channels * d.samplebytes;
    x->sf_name = name;
    x->sf_samplebytes = d.samplebytes;
    x->sf_dataoffset = d.dataoffset;
    x->sf_databytes = d.databytes;
    x->sf_channels = d.channels;
    x->sf_frames = frame > 0 ? d.databytes / frame : 0;
    x->sf_samplerate = d.samplerate;
    x->sf_compression = d.compression;
    x->sf_bigendian = d.bigendian;
    x->sf_loopstart = d.loopstart;
    x->sf_loopend = d.loopend;
    x->sf_pending = 0;
    x->sf_open = 1;
    return 0;
}

long sfile_aiffopen(struct object *o, t_sfile *x, t_symbol *n, short p, long f)
{
    return sfile_open(o, x, n, p, SNDFILE_TYPE_AIFF, f);
}
long sfile_auopen(struct object *o, t_sfile *x, t_symbol *n, short p, long f)
{
    return sfile_open(o, x, n, p, SNDFILE_TYPE_ULAW, f);
}
long sfile_waveopen(struct object *o, t_sfile *x, t_symbol *n, short p, long f)
{
    return sfile_open(o, x, n, p, SNDFILE_TYPE_WAVE, f);
}
long sfile_rawopen(struct object *o, t_sfile *x, t_symbol *n, short p, long f)
{
    return sfile_open(o, x, n, p, kTypeDATA, f);
}
long sfile_sd2open(struct object *o, t_sfile *x, t_symbol *n, short p, long f)
{
    return sfile_open(o, x, n, p, kTypeSd2f, f);
}

int64_t sfile_searchmarkers(MarkerChunk *markers, short id)
{
    if (!markers)
        return 0;
    const auto *block = reinterpret_cast<const unsigned char *>(markers);
    // The chunk as the file gave it, within the block that holds it.
    uint64_t end = uint64_t{markers->ckSize} + 8;
    const t_ptr_size size = sysmem_ptrsize(markers);
    if (size > 0 && size < end)
        end = size;
    uint64_t at = offsetof(MarkerChunk, markers);
    for (long i = 0; i < markers->numMarkers && at + 7 <= end; ++i) {
        int16_t mid;
        uint32_t position;
        std::memcpy(&mid, block + at, 2);
        std::memcpy(&position, block + at + 2, 4);
        if (mid == id)
            return position;
        const unsigned length = block[at + 6];
        at += 7 + length + (length % 2 == 0 ? 1 : 0);
    }
    return 0;
}

void buffer_err_callback(struct object *, long err) { s_importerror.store(err ? err : -1); }

void sfile_async_done(t_asyncfile_params *params)
{
    if (!params)
        return;
    if (auto *x = static_cast<t_sfile *>(params->userdata))
        std::atomic_ref<int64_t>(x->sf_pending).store(0);
    asyncfile_params_free(params);
}

namespace {

typedef long (*t_direct)(void *buffer, short path, t_symbol *name);

long buffer_direct(t_object *buffer, const char *message, short path, t_symbol *name)
{
    t_symbol *s = gensym(message);
    auto fn = reinterpret_cast<t_direct>(reinterpret_cast<void (*)()>(object_method_direct_getmethod(buffer, s)));
    void *target = object_method_direct_getobject(buffer, s);
    return fn && target ? fn(target, path, name) : -1;
}

// Reads the source into a new sample buffer and writes it as the copy.
long import_convert(struct object *owner, short path, t_symbol *name, short cache, t_symbol *copy)
{
    t_atom a;
    atom_setsym(&a, symbol_unique());
    auto *buffer = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("buffer~"), 1, &a));
    if (!buffer) {
        object_error(owner, "%s : unable to play this type of file", name->s_name);
        return SFILE_ERR_UNPLAYABLE;
    }
    object_method(buffer, gensym("set_custom_error_handler"), reinterpret_cast<void *>(buffer_err_callback), owner);
    s_importerror.store(0);
    buffer_direct(buffer, "read_direct", path, name);
    if (s_importerror.load() != 0) {
        object_error(owner, "%s : unable to play this type of file", name->s_name);
        object_free(buffer);
        s_importerror.store(0);
        return SFILE_ERR_UNPLAYABLE;
    }
    const long err = buffer_direct(buffer, "write_direct", cache, copy);
    object_free(buffer);
    return err;
}

}  // namespace

long sfile_importopen(struct object *owner, t_sfile *x, t_symbol **name, short *path, long flags)
{
    if (!x || !name || !*name || !path)
        return -1;
    const short cache = kivcache_getpath();
    char copy[512];
    if (std::snprintf(copy, sizeof copy, "%s.aif", (*name)->s_name) >= static_cast<int>(sizeof copy))
        return -1;
    char absolute[KIV_PATH_CHARS];
    uint64_t date = 0;
    const bool current = path_toabsolutesystempath(*path, (*name)->s_name, absolute) == 0 &&
                         kivcache_checkfile(copy, *path, (*name)->s_name) &&
                         path_getfilemoddate(copy, cache, &date) == 0;
    if (!current) {
        const long err = import_convert(owner, *path, *name, cache, gensym(copy));
        if (err != 0)
            return err;
    }
    kivcache_usefile(copy, *path, (*name)->s_name);
    *name = gensym(copy);
    *path = cache;
    return sfile_open(owner, x, *name, cache, SNDFILE_TYPE_AIFF, flags);
}
