// The sound-file header reader: AIFF and AIFC chunk walks, WAVE (RIFF)
// chunk walks and the au header. Nothing a file says about lengths is
// trusted: a chunk is never read past the end of the file, copies are
// allocated for what the file holds, every walk advances by at least a
// chunk header, and counts are kept in 64 bits.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "kernel/media/sndfile_internal.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"

namespace {

constexpr t_fourcc fc(const char (&t)[5])
{
    return SNDFILE_FOURCC(t[0], t[1], t[2], t[3]);
}

// The most channels a sound file may have (a header can claim billions).
constexpr int32_t kMostChannels = 1024;

constexpr long kInstrumentBlock = sizeof(InstrumentChunk);
constexpr long kMarkerBlock = sizeof(MarkerChunk);

bool read_bytes(t_filehandle fh, void *buf, int64_t count)
{
    t_ptr_size got = static_cast<t_ptr_size>(count);
    return count == 0 || (sysfile_read(fh, &got, buf) == 0 && got == static_cast<t_ptr_size>(count));
}

bool position(t_filehandle fh, int64_t *pos)
{
    t_ptr_size p = 0;
    if (sysfile_getpos(fh, &p) != 0)
        return false;
    *pos = static_cast<int64_t>(p);
    return true;
}

// Moves to the next chunk; a position past the end ends the walk there.
short seek_to(t_filehandle fh, short *err, int64_t next, int64_t eof)
{
    if (sysfile_setpos_64(fh, SYSFILE_FROMSTART, next < eof ? next : eof) != 0) {
        *err = -1;
        return -1;
    }
    return 0;
}

int64_t padded(uint32_t size)
{
    return int64_t{size} + (size & 1);
}

// The next chunk's header: id and size, or false at the end (nothing, or
// fewer bytes than a header, left).
bool chunk_header(t_filehandle fh, int64_t eof, int64_t *start, t_fourcc *id, unsigned char size[4])
{
    unsigned char header[8];
    if (!position(fh, start) || eof - *start < 8 || !read_bytes(fh, header, 8))
        return false;
    *id = sndfile_get_be32(header);
    std::memcpy(size, header + 4, 4);
    return true;
}

short fail(short *err)
{
    *err = -1;
    return -1;
}

// ---- AIFF -----------------------------------------------------------------

// The sample rate field: exponent 0x7FFF reads as 1 Hz; the value is
// truncated toward zero and kept within 32 bits.
int32_t aiff_rate(const unsigned char *p)
{
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const uint32_t hi = sndfile_get_be32(p + 2);
    const uint32_t lo = sndfile_get_be32(p + 6);
    double value;
    if (exponent == 0 && hi == 0 && lo == 0)
        value = 0;
    else if (exponent == 0x7FFF)
        value = 1;
    else
        value = std::ldexp(static_cast<double>(hi), exponent - 16383 - 31) +
                std::ldexp(static_cast<double>(lo), exponent - 16383 - 63);
    if (p[0] & 0x80)
        value = -value;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The compression type of an AIFC COMM chunk: format and sample size.
bool aiff_compression(t_fourcc type, sndfile_walk *walk)
{
    const auto set = [walk](t_fourcc format, long size) {
        walk->format = format;
        walk->samplesize = size;
        return true;
    };
    if (type == fc("fl32") || type == fc("FL32"))
        return set(SNDFILE_FMT_FL32, 4);
    if (type == fc("fl64") || type == fc("FL64"))
        return set(SNDFILE_FMT_FL64, 8);
    if (type == fc("in24") || type == fc("IN24"))
        return set(SNDFILE_FMT_NONE, 3);
    if (type == fc("in32") || type == fc("IN32"))
        return set(SNDFILE_FMT_NONE, 4);
    if (type == fc("NONE"))
        return set(SNDFILE_FMT_NONE, walk->samplesize == 1 || walk->samplesize == 2 ? walk->samplesize : 2);
    if (type == fc("sowt")) {
        walk->littleendian = 1;
        return set(SNDFILE_FMT_NONE, 2);
    }
    if (type == fc("alaw") || type == fc("ALAW"))
        return set(SNDFILE_FMT_ALAW, 1);
    if (type == fc("ulaw") || type == fc("ULAW"))
        return set(SNDFILE_FMT_ULAW, 1);
    return false;
}

// COMM: at most the first 24 data bytes are read, the rest skipped (its
// size as it stands). A chunk too short for a compression type (up to 21
// data bytes) is plain AIFF.
short aiff_comm(t_filehandle fh, short *err, sndfile_walk *walk, int64_t start, uint32_t size, int64_t eof)
{
    unsigned char data[24] = {};
    const int64_t held = size < sizeof data ? size : sizeof data;
    if (!read_bytes(fh, data, held))
        return fail(err);
    walk->channels = static_cast<int16_t>(sndfile_get_be16(data));
    walk->samplesize = static_cast<int16_t>(sndfile_get_be16(data + 6)) >> 3;
    walk->rate = aiff_rate(data + 8);
    walk->format = SNDFILE_FMT_NONE;
    if (held >= 22 && !aiff_compression(sndfile_get_be32(data + 18), walk))
        return fail(err);
    return seek_to(fh, err, start + 8 + size, eof);
}

// A copy of a chunk (header included) in a block of at least `least`
// bytes, holding what the file has of it; null when memory fails.
char *chunk_copy(t_filehandle fh, short *err, int64_t start, uint32_t size, long least, int64_t eof,
                 int64_t *filled)
{
    const int64_t avail = eof - start - 8 < int64_t{size} ? eof - start - 8 : int64_t{size};
    const int64_t bytes = avail + 8 > least ? avail + 8 : least;
    char *block = sysmem_newptrclear(static_cast<t_ptr_size>(bytes));
    if (!block)
        return nullptr;
    if (sysfile_setpos_64(fh, SYSFILE_FROMSTART, start) != 0 || !read_bytes(fh, block, avail + 8)) {
        sysmem_freeptr(block);
        fail(err);
        return nullptr;
    }
    *filled = avail + 8;
    return block;
}

void swap16_at(char *block, long at)
{
    unsigned char *p = reinterpret_cast<unsigned char *>(block) + at;
    const uint16_t v = sndfile_get_be16(p);
    std::memcpy(p, &v, 2);
}

void swap32_at(char *block, long at)
{
    unsigned char *p = reinterpret_cast<unsigned char *>(block) + at;
    const uint32_t v = sndfile_get_be32(p);
    std::memcpy(p, &v, 4);
}

template <typename T>
void replace_block(T **slot, char *block)
{
    if (*slot)
        sysmem_freeptr(*slot);
    *slot = reinterpret_cast<T *>(block);
}

short aiff_inst(t_filehandle fh, short *err, InstrumentChunk **inst, int64_t start, uint32_t size, int64_t eof)
{
    int64_t filled = 0;
    char *block = chunk_copy(fh, err, start, size, kInstrumentBlock, eof, &filled);
    if (*err)
        return -1;
    if (block) {
        swap32_at(block, 4);
        swap16_at(block, 14);
        for (long at = 16; at < 28; at += 2)
            swap16_at(block, at);
        replace_block(inst, block);
    }
    return seek_to(fh, err, start + 8 + size, eof);
}

// The markers are converted one after another while their fixed fields lie
// within what the file held, however many the count claims.
short aiff_mark(t_filehandle fh, short *err, MarkerChunk **mark, int64_t start, uint32_t size, int64_t eof)
{
    int64_t filled = 0;
    char *block = chunk_copy(fh, err, start, size, kMarkerBlock, eof, &filled);
    if (*err)
        return -1;
    if (block) {
        swap32_at(block, 4);
        swap16_at(block, 8);
        uint16_t count;
        std::memcpy(&count, block + 8, 2);
        int64_t at = 10;
        for (uint16_t i = 0; i < count && at + 7 <= filled; ++i) {
            swap16_at(block, static_cast<long>(at));
            swap32_at(block, static_cast<long>(at + 2));
            const int length = static_cast<unsigned char>(block[at + 6]);
            at += 7 + length + (length % 2 == 0 ? 1 : 0);
        }
        replace_block(mark, block);
    }
    return seek_to(fh, err, start + 8 + size, eof);
}

// ---- WAVE -----------------------------------------------------------------

t_fourcc wave_format(unsigned tag, long samplesize)
{
    switch (tag) {
    case 1: return samplesize == 1 ? SNDFILE_FMT_UNSN : SNDFILE_FMT_NONE;
    case 3: return samplesize == 8 ? SNDFILE_FMT_FL64 : SNDFILE_FMT_FL32;
    case 6: return SNDFILE_FMT_ALAW;
    case 7: return SNDFILE_FMT_ULAW;
    default: return 0;
    }
}

// The sub-format GUID of an extensible "fmt ", as written or with its first
// three parts byte-reversed.
t_fourcc wave_subformat(const unsigned char *guid, long samplesize)
{
    static const unsigned char kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    uint32_t first = sndfile_get_le32(guid);
    uint16_t second = sndfile_get_le16(guid + 4);
    uint16_t third = sndfile_get_le16(guid + 6);
    const bool tail = std::memcmp(guid + 8, kTail, 8) == 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (tail && second == 0 && third == 0x0010) {
            const t_fourcc format = first <= 7 ? wave_format(first, samplesize) : 0;
            return format ? format : SNDFILE_FMT_UNKNOWN;
        }
        first = __builtin_bswap32(first);
        second = __builtin_bswap16(second);
        third = __builtin_bswap16(third);
    }
    return SNDFILE_FMT_UNKNOWN;
}

short wave_fmt(t_filehandle fh, short *err, sndfile_walk *walk, int64_t start, uint32_t size, int64_t eof)
{
    unsigned char data[40] = {};
    if (size > sizeof data || !read_bytes(fh, data, size))
        return fail(err);
    const unsigned tag = sndfile_get_le16(data);
    walk->rate = static_cast<int32_t>(sndfile_get_le32(data + 4));
    walk->channels = sndfile_get_le16(data + 2);
    walk->samplesize = sndfile_get_le16(data + 14) >> 3;
    if (tag == 0xFFFE) {
        walk->format = wave_subformat(data + 24, walk->samplesize);
    } else {
        walk->format = wave_format(tag, walk->samplesize);
        if (!walk->format) {
            walk->format = SNDFILE_FMT_UNKNOWN;
            error("wave_parse: unknown WAVE_FORMAT_EXTENSIBLE SubFormat");
        }
    }
    return seek_to(fh, err, start + 8 + padded(size), eof);
}

template <class Read>
short walk_chunks(t_filehandle fh, Read read)
{
    t_ptr_size eof = 0;
    if (sysfile_geteof(fh, &eof) != 0)
        return -1;
    short err = 0;
    while (read(&err, static_cast<int64_t>(eof)) == 0) {
    }
    return err;
}

}  // namespace

short aiff_readchunk(t_filehandle fh, short *err, sndfile_walk *walk, InstrumentChunk **inst, MarkerChunk **mark,
                     int64_t eof)
{
    int64_t start = 0;
    t_fourcc id = 0;
    unsigned char sizebytes[4];
    if (!chunk_header(fh, eof, &start, &id, sizebytes))
        return -1;
    const uint32_t size = sndfile_get_be32(sizebytes);
    if (id == fc("FORM")) {
        unsigned char form[4];
        if (!read_bytes(fh, form, 4))
            return fail(err);
        const t_fourcc type = sndfile_get_be32(form);
        return type == SNDFILE_TYPE_AIFF || type == SNDFILE_TYPE_AIFC ? 0 : fail(err);
    }
    if (id == fc("COMM"))
        return aiff_comm(fh, err, walk, start, size, eof);
    if (id == fc("SSND")) {
        walk->databytes = size >= 8 ? int64_t{size} - 8 : 0;
        walk->dataoffset = start + 16;
        return seek_to(fh, err, start + 8 + padded(size), eof);
    }
    if (id == fc("INST") && inst)
        return aiff_inst(fh, err, inst, start, size, eof);
    if (id == fc("MARK") && mark)
        return aiff_mark(fh, err, mark, start, size, eof);
    if (id == fc("INST") || id == fc("MARK"))
        return seek_to(fh, err, start + 8 + size, eof);
    return seek_to(fh, err, start + 8 + padded(size), eof);
}

short wave_readchunk(t_filehandle fh, short *err, sndfile_walk *walk, int64_t eof)
{
    int64_t start = 0;
    t_fourcc id = 0;
    unsigned char sizebytes[4];
    if (!chunk_header(fh, eof, &start, &id, sizebytes))
        return -1;
    const uint32_t size = sndfile_get_le32(sizebytes);
    if (id == fc("RIFF")) {
        unsigned char form[4];
        if (!read_bytes(fh, form, 4))
            return fail(err);
        return sndfile_get_be32(form) == SNDFILE_TYPE_WAVE ? 0 : fail(err);
    }
    if (id == fc("fmt "))
        return wave_fmt(fh, err, walk, start, size, eof);
    if (id == fc("data")) {
        walk->databytes = size;
        walk->dataoffset = start + 8;
    }
    return seek_to(fh, err, start + 8 + padded(size), eof);
}

namespace {

void walk_to_record(const sndfile_walk &walk, sndfile_header_info *info)
{
    info->samplerate = static_cast<int32_t>(walk.rate);
    info->channels = static_cast<int32_t>(walk.channels);
    info->databytes = walk.databytes;
    info->format = walk.format;
    info->samplesize = walk.samplesize;
    info->dataoffset = walk.dataoffset;
}

void release_blocks(sndfile_header_info *info)
{
    sysmem_freeptr(info->instrument);
    sysmem_freeptr(info->markers);
    info->instrument = nullptr;
    info->markers = nullptr;
}

}  // namespace

short aiff_getinfo(t_filehandle fh, sndfile_header_info *info)
{
    info->instrument = nullptr;
    info->markers = nullptr;
    sndfile_walk walk;
    const short err = walk_chunks(fh, [&](short *e, int64_t eof) {
        return aiff_readchunk(fh, e, &walk, &info->instrument, &info->markers, eof);
    });
    if (err)
        return err;
    walk_to_record(walk, info);
    info->bigendian = walk.littleendian ? 0 : 1;
    return 0;
}

short wave_getinfo(t_filehandle fh, sndfile_header_info *info)
{
    sndfile_walk walk;
    const short err = walk_chunks(fh, [&](short *e, int64_t eof) { return wave_readchunk(fh, e, &walk, eof); });
    if (err)
        return err;
    walk_to_record(walk, info);
    info->bigendian = 0;
    return 0;
}

short au_parse(t_filehandle fh, sndfile_header_info *info)
{
    info->samplerate = 0;
    info->databytes = 0;
    info->samplesize = 0;
    info->channels = 0;
    info->dataoffset = 0;
    info->format = SNDFILE_FMT_NONE;
    unsigned char h[24];
    t_ptr_size eof = 0;
    if (sysfile_geteof(fh, &eof) != 0 || sysfile_setpos_64(fh, SYSFILE_FROMSTART, 0) != 0 || !read_bytes(fh, h, 24) ||
        sndfile_get_be32(h) != fc(".snd"))
        return -1;
    info->dataoffset = static_cast<int32_t>(sndfile_get_be32(h + 4));
    const uint32_t size = sndfile_get_be32(h + 8);
    if (size == 0xFFFFFFFFu) {
        const int64_t rest = static_cast<int64_t>(eof) - info->dataoffset;
        info->databytes = rest > 0 ? rest : 0;
    } else {
        info->databytes = size;
    }
    static const struct {
        uint32_t encoding;
        int64_t samplesize;
        t_fourcc format;
    } kEncodings[] = {
        {1, 1, SNDFILE_FMT_ULAW}, {2, 1, SNDFILE_FMT_NONE}, {3, 2, SNDFILE_FMT_NONE}, {4, 3, SNDFILE_FMT_NONE},
        {5, 4, SNDFILE_FMT_NONE}, {6, 4, SNDFILE_FMT_FL32}, {7, 8, SNDFILE_FMT_FL64},
        {27, 1, SNDFILE_FMT_ALAW},  // G.711 A-law: what the writer labels A-law data with
    };
    const uint32_t encoding = sndfile_get_be32(h + 12);
    for (const auto &e : kEncodings)
        if (e.encoding == encoding) {
            info->samplesize = e.samplesize;
            info->format = e.format;
        }
    info->samplerate = static_cast<int32_t>(sndfile_get_be32(h + 16));
    info->channels = static_cast<int32_t>(sndfile_get_be32(h + 20));
    info->bigendian = 1;
    return 0;
}

short soundfile_parse(t_filehandle fh, t_fourcc type, sndfile_header_info *info)
{
    info->filetype = type;
    short err;
    if (type == SNDFILE_TYPE_WAVE || type == SNDFILE_TYPE_WAV)
        err = wave_getinfo(fh, info);
    else if (type == SNDFILE_TYPE_AIFF || type == SNDFILE_TYPE_AIFC)
        err = aiff_getinfo(fh, info);
    else if (type == SNDFILE_TYPE_ULAW || type == SNDFILE_TYPE_NXTS)
        err = au_parse(fh, info);
    else
        return -1;
    // A negative count is as empty as 0: no frame size can divide it. A
    // count past any real file's is refused as well: readers allocate and
    // loop per channel.
    if (!err && (info->samplesize <= 0 || info->channels <= 0 || info->channels > kMostChannels))
        err = -1;
    if (err) {
        release_blocks(info);
        return err;
    }
    // Sample data the header claims past the end of the file is not there:
    // readers sized by the frame count read only frames that exist.
    t_ptr_size eof = 0;
    if (sysfile_geteof(fh, &eof) == 0) {
        const int64_t held = static_cast<int64_t>(eof) - info->dataoffset;
        info->databytes = info->dataoffset < 0 || held < 0 ? 0 : std::min(info->databytes, held);
    }
    info->framesize = info->samplesize * info->channels;
    info->frames = static_cast<int64_t>(static_cast<uint64_t>(info->databytes) /
                                        static_cast<uint64_t>(info->framesize));
    return 0;
}

short soundfile_info(const char *name, short path, t_fourcc type, sndfile_header_info *info)
{
    if (!name || !info)
        return -1;
    // The registry names the type by the file's suffix (and content); a
    // file it cannot type is no sound file.
    if (!type && (getfiletype(name, path, &type), !type))
        return -1;
    t_filehandle fh = nullptr;
    const short opened = path_opensysfile(name, path, &fh, READ_PERM);
    if (opened)
        return opened;
    const short err = soundfile_parse(fh, type, info);
    if (!err) {
        strncpy_zero(info->name, name, sizeof info->name);
    }
    sysfile_close(fh);
    return err;
}

short sndfile_info(const char *name, short path, t_fourcc type, sndfile_header_info *info) noexcept
{
    return soundfile_info(name, path, type, info);
}
