// Sound-file headers: the writer's bytes and lengths for every type, the
// reader over what the writer wrote, the reader's cases of files from
// elsewhere (little-endian AIFF, extensible WAVE, au of unknown size,
// instrument and marker chunks), and files whose lengths lie.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/media/sndfile_internal.h"
#include "kiv/fileformat.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/kernel/files/files_testutil.h"
#include "tests/support/console_sink.h"
#include "tests/support/hexbytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The array reference takes only a literal of four letters and its closing zero, so a code of any
// other length does not compile.
constexpr t_fourcc fc(const char (&t)[5])
{
    return SNDFILE_FOURCC(t[0], t[1], t[2], t[3]);
}

std::string hex(const Bytes &b)
{
    return kivtest::hexbytes(b);
}

// A growing memory file the writer writes into.
struct MemoryFile {
    // The block starts empty and grows as the writer writes. It is made before the constructor's
    // body runs, because opening the file needs it.
    t_handle h = sysmem_newhandle(0);
    t_filehandle fh = nullptr;
    // The file is opened with SYSFILE_KEEPHANDLE and the destructor frees the handle itself, so
    // the handle belongs to this struct and not to the file.
    MemoryFile() { EXPECT_EQ(sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROW | SYSFILE_KEEPHANDLE, &fh), 0); }
    ~MemoryFile()
    {
        // Close before free: the open file still refers to the handle's block.
        sysfile_close(fh);
        sysmem_freehandle(h);
    }
    Bytes bytes() const
    {
        // The handle is dereferenced only here, after the writing, since a block that grows may
        // move. The result is a copy, so it outlives the file; header_of() relies on that when it
        // returns.
        t_ptr_size size = 0;
        sysfile_geteof(fh, &size);
        return Bytes(*h, *h + size);
    }
};

// Gives the bytes of one header in a fresh file, so the size of the result is the header's length.
// `databytes` is only what the header claims; no samples are written, and a test that wants them
// appends them itself.
Bytes header_of(t_fourcc type, long databytes, long channels, long samplesize, long rate, t_fourcc format)
{
    MemoryFile f;
    EXPECT_EQ(sndfile_writeheader(f.fh, type, databytes, channels, samplesize, rate, format), 0);
    return f.bytes();
}

// The reader over bytes in memory.
struct Parsed {
    short result;
    sndfile_header_info info;
};

Parsed parse(const Bytes &file, t_fourcc type)
{
    // Zeroed first, so a field the reader leaves alone reads as 0 or null in the checks, on
    // refused files too.
    Parsed p{};
    std::vector<char> copy(file.begin(), file.end());
    copy.push_back(0);  // a block even for an empty file
    t_filehandle fh = nullptr;
    // The length given is that of the file, not of the copy, so the extra zero byte lies outside
    // what the reader may see.
    EXPECT_EQ(sysfile_openptrsize(copy.data(), file.size(), 0, &fh), 0);
    p.result = soundfile_parse(fh, type, &p.info);
    sysfile_close(fh);
    return p;
}

// After a parse that succeeds, the instrument and marker blocks belong to the caller. Tests whose
// files hold such chunks end with this.
void release(sndfile_header_info &info)
{
    sysmem_freeptr(info.instrument);
    sysmem_freeptr(info.markers);
}

TEST(SndfileWrite, HeadersHaveTheirBytesAndLengths)
{
    EXPECT_EQ(hex(header_of(SNDFILE_TYPE_AIFF, 0, 2, 2, 44100, SNDFILE_FMT_NONE)),
              "464F524D0000002E41494646434F4D4D00000012000200000000001040"
              "0EAC440000000000005353"
              "4E44000000080000000000000000");
    EXPECT_EQ(hex(header_of(SNDFILE_TYPE_AIFF, 0, 1, 4, 48000, SNDFILE_FMT_FL32)),
              "464F524D00000040414946434656455200000004A2805140434F4D4D00000018000100000000"
              "0010400EBB800000000000006"
              "66C3332000053534E44000000080000000000000000");
    EXPECT_EQ(hex(header_of(SNDFILE_TYPE_WAVE, 0, 2, 2, 44100, SNDFILE_FMT_NONE)),
              "524946462600000057415645666D74201200000001000200"
              "44AC000010B102000400100000006461746100000000");
    EXPECT_EQ(hex(header_of(SNDFILE_TYPE_WAVE, 0, 3, 2, 44100, SNDFILE_FMT_NONE)),
              "524946463C00000057415645666D742028000000FEFF030044AC0000"
              "98090400060010001600100007000000010000000000100080"
              "0000AA00389B716461746100000000");
    EXPECT_EQ(hex(header_of(SNDFILE_TYPE_ULAW, 100, 1, 1, 8000, SNDFILE_FMT_ULAW)),
              "2E736E64000000180000006400000001000"
              "01F4000000001");

    // The lengths add up from the chunks. A plain AIFF is FORM 12, COMM 8 + 18 and SSND 8 + 8, so
    // 54; a float or u-law one becomes an AIFC with a 12-byte FVER and 6 more bytes of COMM, so
    // 72. A WAVE is RIFF 12, fmt 8 + 18 and data 8, so 46; in the rows with more than two channels
    // the fmt grows by the 22-byte extension to 68. An au header is six 4-byte words, so 24.
    const struct {
        t_fourcc type;
        t_fourcc format;
        long channels;
        long samplesize;
        size_t length;
    } lengths[] = {
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_NONE, 1, 3, 54},  {SNDFILE_TYPE_AIFF, SNDFILE_FMT_NONE, 64, 2, 54},
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_FL64, 2, 8, 72},  {SNDFILE_TYPE_AIFF, SNDFILE_FMT_ULAW, 2, 1, 72},
        {SNDFILE_TYPE_WAVE, SNDFILE_FMT_UNSN, 1, 1, 46},  {SNDFILE_TYPE_WAVE, SNDFILE_FMT_FL32, 2, 4, 46},
        {SNDFILE_TYPE_WAVE, SNDFILE_FMT_NONE, 64, 3, 68}, {SNDFILE_TYPE_ULAW, SNDFILE_FMT_NONE, 16, 3, 24},
    };
    for (const auto &l : lengths)
        EXPECT_EQ(header_of(l.type, 0, l.channels, l.samplesize, 44100, l.format).size(), l.length)
            << l.channels << " channels";
}

// A recorder does not know its length at first: it writes a header for 0 bytes, then the samples,
// then the header again. Both headers must have the same length, or the second would run into the
// samples or leave a gap before them.
TEST(SndfileWrite, RewritingWithTheFinalSizeEndsWhereTheFirstHeaderDid)
{
    MemoryFile f;
    ASSERT_EQ(sndfile_writeheader(f.fh, SNDFILE_TYPE_AIFF, 0, 2, 2, 44100, SNDFILE_FMT_NONE), 0);
    const Bytes samples(400, 0x11);
    // The count is passed by address, so it needs a variable of its own.
    t_ptr_size count = samples.size();
    ASSERT_EQ(sysfile_write(f.fh, &count, samples.data()), 0);
    // The position stands after the samples here; without this step the second header would be
    // appended at the end.
    ASSERT_EQ(sysfile_setpos(f.fh, SYSFILE_FROMSTART, 0), 0);
    ASSERT_EQ(sndfile_writeheader(f.fh, SNDFILE_TYPE_AIFF, 400, 2, 2, 44100, SNDFILE_FMT_NONE), 0);
    const Bytes file = f.bytes();
    // 54 bytes of header and 400 of samples.
    ASSERT_EQ(file.size(), 454u);
    // The FORM size leaves out its own 8 bytes of id and length: 454 - 8 = 446, or 0x1BE.
    EXPECT_EQ(hex(Bytes(file.begin() + 4, file.begin() + 8)), "000001BE") << "FORM size 446";
    // The frame count follows the two bytes of channels in the COMM data, which starts at 20. 400
    // bytes at 2 channels of 2 bytes are 100 frames, or 0x64.
    EXPECT_EQ(hex(Bytes(file.begin() + 22, file.begin() + 26)), "00000064") << "100 frames";
    // The SSND size counts the 8 bytes of offset and block size before the samples: 400 + 8 = 408,
    // or 0x198.
    EXPECT_EQ(hex(Bytes(file.begin() + 42, file.begin() + 46)), "00000198") << "SSND size 408";
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), samples);
}

// The encoding is the fourth big-endian word of an au header, bytes 12 to 15, and each code here
// fits in the last of them, so the test looks at byte 15 alone. For integer samples the size picks
// the code; for the others the format does. An integer size of 8 gets 3, the code of two-byte
// samples.
TEST(SndfileWrite, AuEncodingsLabelEveryFormatTruly)
{
    const struct {
        t_fourcc format;
        long samplesize;
        unsigned char encoding;
    } cases[] = {
        {SNDFILE_FMT_ULAW, 1, 1}, {SNDFILE_FMT_ALAW, 1, 27}, {SNDFILE_FMT_NONE, 1, 2}, {SNDFILE_FMT_NONE, 2, 3},
        {SNDFILE_FMT_NONE, 3, 4}, {SNDFILE_FMT_NONE, 4, 5},  {SNDFILE_FMT_FL32, 4, 6}, {SNDFILE_FMT_FL64, 8, 7},
        {SNDFILE_FMT_NONE, 8, 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(header_of(SNDFILE_TYPE_ULAW, 0, 1, c.samplesize, 8000, c.format)[15], c.encoding)
            << c.samplesize;
}

TEST(SndfileWrite, RefusalsWriteNothingAndFailuresAreReported)
{
    // The writer takes fewer types than the reader: WAV and NXTS are refused here, though
    // soundfile_parse() accepts both in the tests below. A refusal must come before the first byte
    // is written, hence the empty file.
    for (t_fourcc type : {SNDFILE_TYPE_AIFC, SNDFILE_TYPE_WAV, SNDFILE_TYPE_NXTS, t_fourcc{0}}) {
        MemoryFile f;
        EXPECT_EQ(sndfile_writeheader(f.fh, type, 0, 2, 2, 44100, SNDFILE_FMT_NONE), -1);
        EXPECT_TRUE(f.bytes().empty());
    }
    // One file serves the three refusals that follow, so the single check for emptiness covers
    // them all.
    MemoryFile f;
    EXPECT_EQ(sndfile_writeheader(f.fh, SNDFILE_TYPE_AIFF, 0, 0, 2, 44100, SNDFILE_FMT_NONE), -1);
    EXPECT_EQ(sndfile_writeheader(f.fh, SNDFILE_TYPE_AIFF, 0, 2, 0, 44100, SNDFILE_FMT_NONE), -1);
    EXPECT_EQ(sndfile_writeheader(f.fh, SNDFILE_TYPE_WAVE, 0, -1, 2, 44100, SNDFILE_FMT_NONE), -1);
    EXPECT_TRUE(f.bytes().empty());
    EXPECT_EQ(sndfile_writeheader(nullptr, SNDFILE_TYPE_AIFF, 0, 2, 2, 44100, SNDFILE_FMT_NONE), -1);

    // A file that takes fewer bytes than the header is a failure.
    char room[30] = {};
    t_filehandle fh = nullptr;
    // Opened without SYSFILE_GROW, the file stays at 30 bytes, and a stereo 16-bit WAVE header
    // needs 46. The test asks only for a result other than 0, so it does not depend on which error
    // is passed back.
    ASSERT_EQ(sysfile_openptrsize(room, sizeof room, SYSFILE_WRITABLE, &fh), 0);
    EXPECT_NE(sndfile_writeheader(fh, SNDFILE_TYPE_WAVE, 0, 2, 2, 44100, SNDFILE_FMT_NONE), 0);
    sysfile_close(fh);
    // The same block without SYSFILE_WRITABLE. The 24 bytes of an au header would fit in 30, so
    // this failure comes from the file being read-only and not from its size.
    ASSERT_EQ(sysfile_openptrsize(room, sizeof room, 0, &fh), 0);
    EXPECT_NE(sndfile_writeheader(fh, SNDFILE_TYPE_ULAW, 0, 2, 2, 44100, SNDFILE_FMT_NONE), 0);
    sysfile_close(fh);
}

// Each row goes through header_of() and then parse(), so the writer and the reader are checked
// against each other. A change to the layout on one side alone fails here, even if that side still
// agrees with itself.
TEST(SndfileRead, WhatTheWriterWritesReadsBack)
{
    const struct {
        t_fourcc type;
        t_fourcc format;
        long channels;
        long samplesize;
        t_fourcc read_format;
        size_t header;
    } cases[] = {
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_NONE, 2, 2, SNDFILE_FMT_NONE, 54},
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_NONE, 1, 1, SNDFILE_FMT_NONE, 54},
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_NONE, 16, 3, SNDFILE_FMT_NONE, 54},
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_NONE, 3, 4, SNDFILE_FMT_NONE, 54},
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_FL32, 2, 4, SNDFILE_FMT_FL32, 72},
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_FL64, 5, 8, SNDFILE_FMT_FL64, 72},
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_ULAW, 2, 1, SNDFILE_FMT_ULAW, 72},
        {SNDFILE_TYPE_AIFF, SNDFILE_FMT_ALAW, 1, 1, SNDFILE_FMT_ALAW, 72},
        {SNDFILE_TYPE_WAVE, SNDFILE_FMT_NONE, 2, 2, SNDFILE_FMT_NONE, 46},
        {SNDFILE_TYPE_WAVE, SNDFILE_FMT_UNSN, 1, 1, SNDFILE_FMT_UNSN, 46},
        {SNDFILE_TYPE_WAVE, SNDFILE_FMT_FL32, 2, 4, SNDFILE_FMT_FL32, 46},
        {SNDFILE_TYPE_WAVE, SNDFILE_FMT_FL64, 4, 8, SNDFILE_FMT_FL64, 68},
        {SNDFILE_TYPE_WAVE, SNDFILE_FMT_NONE, 64, 3, SNDFILE_FMT_NONE, 68},
        {SNDFILE_TYPE_WAVE, SNDFILE_FMT_ALAW, 2, 1, SNDFILE_FMT_ALAW, 46},
        {SNDFILE_TYPE_WAVE, SNDFILE_FMT_ULAW, 3, 1, SNDFILE_FMT_ULAW, 68},
        {SNDFILE_TYPE_ULAW, SNDFILE_FMT_ULAW, 1, 1, SNDFILE_FMT_ULAW, 24},
        {SNDFILE_TYPE_ULAW, SNDFILE_FMT_ALAW, 2, 1, SNDFILE_FMT_ALAW, 24},
        {SNDFILE_TYPE_ULAW, SNDFILE_FMT_NONE, 2, 3, SNDFILE_FMT_NONE, 24},
        {SNDFILE_TYPE_ULAW, SNDFILE_FMT_FL32, 7, 4, SNDFILE_FMT_FL32, 24},
        {SNDFILE_TYPE_ULAW, SNDFILE_FMT_FL64, 1, 8, SNDFILE_FMT_FL64, 24},
    };
    for (const auto &c : cases) {
        // Ten frames in every row, whatever the frame size: 16 channels of 3 bytes make 480 bytes
        // of data.
        const long data = 10 * c.channels * c.samplesize;
        Bytes file = header_of(c.type, data, c.channels, c.samplesize, 22050, c.format);
        ASSERT_EQ(file.size(), c.header);
        // Filled up with exactly the data the header claims, so the reader's clipping to the
        // file's end plays no part here.
        file.resize(file.size() + static_cast<size_t>(data), 0x5A);
        Parsed p = parse(file, c.type);
        const std::string what = std::to_string(c.channels) + "x" + std::to_string(c.samplesize);
        ASSERT_EQ(p.result, 0) << what;
        EXPECT_EQ(p.info.filetype, c.type) << what;
        EXPECT_EQ(p.info.format, c.read_format) << what;
        EXPECT_EQ(p.info.samplesize, c.samplesize) << what;
        EXPECT_EQ(p.info.channels, c.channels) << what;
        EXPECT_EQ(p.info.samplerate, 22050) << what;
        EXPECT_EQ(p.info.databytes, data) << what;
        EXPECT_EQ(p.info.frames, 10) << what;
        EXPECT_EQ(p.info.framesize, c.channels * c.samplesize) << what;
        EXPECT_EQ(p.info.dataoffset, static_cast<int64_t>(c.header)) << what;
        // Of the three types written, only WAVE stores its samples little-endian.
        EXPECT_EQ(p.info.bigendian, c.type == SNDFILE_TYPE_WAVE ? 0 : 1) << what;
        // The writer puts out no instrument or marker chunk, so there is nothing to release in
        // this loop.
        EXPECT_EQ(p.info.instrument, nullptr);
        EXPECT_EQ(p.info.markers, nullptr);
    }
}

// ---- Files from elsewhere ------------------------------------------------

void be(Bytes &b, uint64_t v, int width)
{
    // Most significant byte first: 1000 in 4 bytes is 00 00 03 E8. Bits of `v` above the width are
    // dropped. The width may be 8 at most, as a shift of 64 or more is undefined.
    for (int i = width - 1; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void le(Bytes &b, uint64_t v, int width)
{
    // Least significant byte first: 48000 in 4 bytes is 80 BB 00 00. The width has the same limit
    // as in be().
    for (int i = 0; i < width; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The closing zero is not copied. Nothing checks the length, so a chunk id must be given as
// exactly four letters.
void text(Bytes &b, const char *t)
{
    b.insert(b.end(), t, t + std::strlen(t));
}

// 44100 as the 80-bit extended float that a COMM chunk keeps its rate in. The exponent 0x400E is
// 15 above the bias of 0x3FFF, and the mantissa begins with 0xAC44, which is 44100.
const Bytes k44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// An AIFF (or AIFC) file: FORM, a COMM of the given data, the extra chunks,
// and an SSND of `samples` bytes.
Bytes aiff(const char *form, const Bytes &comm, const Bytes &extra = {}, uint32_t samples = 8)
{
    Bytes b;
    text(b, "FORM");
    // The FORM length stays 0, and the tests still expect these files to be read, so the reader
    // must not use it to bound its walk over the chunks.
    be(b, 0, 4);
    text(b, form);
    text(b, "COMM");
    be(b, static_cast<uint32_t>(comm.size()), 4);
    b.insert(b.end(), comm.begin(), comm.end());
    b.insert(b.end(), extra.begin(), extra.end());
    text(b, "SSND");
    // The size takes in the 8 bytes of offset and block size written next, both zero.
    be(b, samples + 8, 4);
    be(b, 0, 8);
    // With the default of 8 samples bytes the SSND chunk is the last 24 bytes of the file and its
    // size field starts 20 before the end. The tests that patch or cut the chunk count on this.
    b.resize(b.size() + samples, 0);
    return b;
}

Bytes comm(int16_t channels, int16_t bits, const Bytes &rate = k44100, const char *compression = nullptr,
           size_t size = 18)
{
    Bytes c;
    be(c, static_cast<uint16_t>(channels), 2);
    // The frame count is 4 whatever the SSND holds. The tests expect frames worked out from the
    // data instead: 8 bytes at 2 channels of 16 bits are 2 frames.
    be(c, 4, 4);
    be(c, static_cast<uint16_t>(bits), 2);
    c.insert(c.end(), rate.begin(), rate.end());
    if (compression)
        text(c, compression);
    // Cuts as well as pads. The fixed fields take 2 + 4 + 2 + 10 = 18 bytes and the compression
    // type the next four, so a size of 22 just holds it, 24 leaves two zero bytes after it, and 20
    // keeps only its first two letters.
    c.resize(size, 0);
    return c;
}

TEST(SndfileRead, AiffCompressionTypesAndOddFields)
{
    // A float, law or "in24" type sets the sample size over the COMM's bits: "FL32" with 16 bits
    // gives 4 bytes. "sowt" alone turns the byte order to little-endian, and only when all four
    // letters are there. The last three rows are rates at the edge: 1.5 loses its fraction, a huge
    // finite value is held at INT32_MAX, and the exponent 0x7FFF, which marks infinity or NaN, is
    // expected as 1.
    const struct {
        const char *form;
        Bytes comm;
        t_fourcc format;
        long samplesize;
        int32_t bigendian;
        int32_t rate;
    } cases[] = {
        {"AIFC", comm(2, 16, k44100, "sowt", 22), SNDFILE_FMT_NONE, 2, 0, 44100},
        {"AIFF", comm(1, 24), SNDFILE_FMT_NONE, 3, 1, 44100},
        {"AIFC", comm(1, 24, k44100, "NONE", 24), SNDFILE_FMT_NONE, 2, 1, 44100},
        {"AIFC", comm(1, 8, k44100, "NONE", 24), SNDFILE_FMT_NONE, 1, 1, 44100},
        {"AIFC", comm(1, 16, k44100, "FL32", 24), SNDFILE_FMT_FL32, 4, 1, 44100},
        {"AIFC", comm(1, 16, k44100, "fl64", 24), SNDFILE_FMT_FL64, 8, 1, 44100},
        {"AIFC", comm(1, 16, k44100, "in24", 24), SNDFILE_FMT_NONE, 3, 1, 44100},
        {"AIFC", comm(1, 16, k44100, "IN32", 24), SNDFILE_FMT_NONE, 4, 1, 44100},
        {"AIFC", comm(1, 16, k44100, "ALAW", 24), SNDFILE_FMT_ALAW, 1, 1, 44100},
        {"AIFC", comm(1, 16, k44100, "ulaw", 24), SNDFILE_FMT_ULAW, 1, 1, 44100},
        {"AIFC", comm(1, 16, k44100, "sowt", 20), SNDFILE_FMT_NONE, 2, 1, 44100},  // too short for a type
        {"AIFF", comm(1, 16, {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}), SNDFILE_FMT_NONE, 2, 1, 1},
        {"AIFF", comm(1, 16, {0x3F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}), SNDFILE_FMT_NONE, 2, 1, 1},  // 1.5
        {"AIFF", comm(1, 16, {0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}), SNDFILE_FMT_NONE, 2, 1, INT32_MAX},
    };
    for (const auto &c : cases) {
        // The type passed is AIFF in every row, the AIFC ones included: the form named inside the
        // file decides how its COMM is read.
        Parsed p = parse(aiff(c.form, c.comm), SNDFILE_TYPE_AIFF);
        ASSERT_EQ(p.result, 0) << hex(c.comm);
        EXPECT_EQ(p.info.format, c.format) << hex(c.comm);
        EXPECT_EQ(p.info.samplesize, c.samplesize) << hex(c.comm);
        EXPECT_EQ(p.info.bigendian, c.bigendian) << hex(c.comm);
        EXPECT_EQ(p.info.samplerate, c.rate) << hex(c.comm);
    }
}

TEST(SndfileRead, AiffInstrumentAndMarkerChunksAreCopiedInHostOrder)
{
    Bytes extra;
    text(extra, "INST");
    // Six single bytes, a 2-byte gain and two loops of three 2-byte words: 6 + 2 + 12 = 20.
    be(extra, 20, 4);
    // The second byte, 0xFB, is the detune. It is signed, so it must come back as -5.
    extra.insert(extra.end(), {60, 0xFB, 1, 127, 2, 126});
    be(extra, static_cast<uint16_t>(-3), 2);
    // Each loop is a play mode, a begin and an end: 1, 1, 2 for the sustain loop and 2, 3, 4 for
    // the release loop.
    for (uint16_t w : {1, 1, 2, 2, 3, 4})
        be(extra, w, 2);
    text(extra, "MARK");
    // Built apart from `extra`, because the chunk's size goes before its data and is known only
    // once the markers are laid out: 2 for the count, 8 for the first marker and 10 for the
    // second, 20 in all.
    Bytes mark;
    be(mark, 2, 2);
    be(mark, 1, 2);
    be(mark, 1000, 4);
    // A marker's name is a count byte and its letters, padded to an even length. "a" takes 1 + 1
    // bytes and needs no pad; "bb" takes 1 + 2 and gets a zero after it.
    mark.insert(mark.end(), {1, 'a'});
    be(mark, 2, 2);
    be(mark, 70000, 4);
    mark.insert(mark.end(), {2, 'b', 'b', 0});
    be(extra, static_cast<uint32_t>(mark.size()), 4);
    extra.insert(extra.end(), mark.begin(), mark.end());

    Parsed p = parse(aiff("AIFF", comm(2, 16), extra), SNDFILE_TYPE_AIFF);
    ASSERT_EQ(p.result, 0);
    ASSERT_NE(p.info.instrument, nullptr);
    const InstrumentChunk &inst = *p.info.instrument;
    // The id is compared as letters, since it keeps the order it has in the file; the sizes and
    // 16-bit fields are read as numbers of the host.
    EXPECT_EQ(std::memcmp(&inst.ckID, "INST", 4), 0);
    EXPECT_EQ(inst.ckSize, 20u);
    EXPECT_EQ(inst.baseNote, 60);
    EXPECT_EQ(inst.detune, -5);
    EXPECT_EQ(inst.highVelocity, 126);
    EXPECT_EQ(inst.gain, -3);
    EXPECT_EQ(inst.sustainLoop.playMode, 1);
    EXPECT_EQ(inst.sustainLoop.endLoop, 2);
    EXPECT_EQ(inst.releaseLoop.endLoop, 4);

    ASSERT_NE(p.info.markers, nullptr);
    // The block must hold at least the whole struct, or reading it through the MarkerChunk
    // reference below would run past its end.
    EXPECT_GE(sysmem_ptrsize(p.info.markers), sizeof(MarkerChunk));
    const MarkerChunk &m = *p.info.markers;
    EXPECT_EQ(m.ckSize, mark.size());
    EXPECT_EQ(m.numMarkers, 2);
    int16_t id;
    uint32_t pos;
    // The records are packed, with a 4-byte position straight after a 2-byte id, so the fields are
    // copied out rather than read through pointers that may not be aligned.
    std::memcpy(&id, m.markers, 2);
    std::memcpy(&pos, m.markers + 2, 4);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(pos, 1000u);
    // The first record takes 2 + 4 + 1 + 1 = 8 bytes, so the second begins at 8 and its position
    // at 10.
    std::memcpy(&id, m.markers + 8, 2);  // "a": no pad byte
    std::memcpy(&pos, m.markers + 10, 4);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(pos, 70000u);
    EXPECT_EQ(p.info.frames, 2) << "the SSND after them is found";
    release(p.info);
}

Bytes wave(const Bytes &fmt, uint32_t data = 8, bool data_first = false)
{
    Bytes f;
    text(f, "fmt ");
    le(f, static_cast<uint32_t>(fmt.size()), 4);
    f.insert(f.end(), fmt.begin(), fmt.end());
    Bytes d;
    text(d, "data");
    le(d, data, 4);
    d.resize(d.size() + data, 0);
    Bytes b;
    text(b, "RIFF");
    // The RIFF length is left at 0, as the FORM length is in aiff().
    le(b, 0, 4);
    text(b, "WAVE");
    Bytes junk;
    text(junk, "LIST");
    // The size says 3 and leaves out the pad byte. The reader has to step over 4, or it would look
    // for the next chunk's id one byte too early and find neither fmt nor data.
    le(junk, 3, 4);
    junk.insert(junk.end(), {1, 2, 3, 0});  // an odd chunk and its pad byte
    b.insert(b.end(), junk.begin(), junk.end());
    // The chunks are reached through pointers, so either order is written without copying them.
    for (const Bytes *chunk : data_first ? std::vector<const Bytes *>{&d, &f} : std::vector<const Bytes *>{&f, &d})
        b.insert(b.end(), chunk->begin(), chunk->end());
    return b;
}

// Without a GUID the chunk is 18 bytes with an empty extension; with one it is 18 + 2 + 4 + 16 =
// 40. The rate is 48000 in both.
Bytes fmt(uint16_t tag, uint16_t channels, uint16_t bits, const Bytes &guid = {})
{
    Bytes f;
    le(f, tag, 2);
    le(f, channels, 2);
    le(f, 48000, 4);
    // Bytes per second: 48000 frames of 2 channels at 16 bits are 192000.
    le(f, 48000u * channels * bits / 8, 4);
    le(f, static_cast<uint32_t>(channels * bits / 8), 2);
    le(f, bits, 2);
    if (guid.empty()) {
        le(f, 0, 2);
        return f;
    }
    // The length of the extension: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
    le(f, 22, 2);
    le(f, bits, 2);
    le(f, 3, 4);
    f.insert(f.end(), guid.begin(), guid.end());
    return f;
}

// The first field carries the same number as a plain format tag, 1 for integers and 3 for floats.
// Only the three leading fields change their byte order with `reversed`; the last 8 bytes are
// single bytes and stay as they are.
Bytes guid(uint32_t first, bool reversed = false)
{
    Bytes g;
    if (reversed) {
        be(g, first, 4);
        be(g, 0, 2);
        be(g, 0x0010, 2);
    } else {
        le(g, first, 4);
        le(g, 0, 2);
        le(g, 0x0010, 2);
    }
    g.insert(g.end(), {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    return g;
}

TEST(SndfileRead, WaveFormatsExtensibleAndChunkOrder)
{
    kivtest::ConsoleSink console;
    // A format the reader does not know is not refused as such: it comes back as
    // SNDFILE_FMT_UNKNOWN with result 0, as long as a sample has a whole number of bytes above 0.
    // The row with 4 bits has 4 / 8 = 0 bytes, and that is what makes it fail.
    const struct {
        Bytes file;
        t_fourcc format;
        long samplesize;
        bool posts;
    } cases[] = {
        {wave(fmt(1, 1, 8)), SNDFILE_FMT_UNSN, 1, false},
        {wave(fmt(1, 2, 16)), SNDFILE_FMT_NONE, 2, false},
        {wave(fmt(1, 2, 16), 8, true), SNDFILE_FMT_NONE, 2, false},  // data before fmt
        {wave(fmt(3, 1, 32)), SNDFILE_FMT_FL32, 4, false},
        {wave(fmt(3, 1, 64)), SNDFILE_FMT_FL64, 8, false},
        {wave(fmt(6, 1, 8)), SNDFILE_FMT_ALAW, 1, false},
        {wave(fmt(7, 1, 8)), SNDFILE_FMT_ULAW, 1, false},
        {wave(fmt(0xFFFE, 2, 24, guid(1))), SNDFILE_FMT_NONE, 3, false},
        {wave(fmt(0xFFFE, 2, 32, guid(3))), SNDFILE_FMT_FL32, 4, false},
        {wave(fmt(0xFFFE, 2, 8, guid(1, true))), SNDFILE_FMT_UNSN, 1, false},  // GUID stored byte-reversed
        {wave(fmt(0xFFFE, 2, 16, guid(2))), SNDFILE_FMT_UNKNOWN, 2, false},
        {wave(fmt(0xFFFE, 2, 16, Bytes(16, 0x11))), SNDFILE_FMT_UNKNOWN, 2, false},
        {wave(fmt(2, 2, 4)), SNDFILE_FMT_UNKNOWN, 0, true},
        {wave(fmt(0x55, 2, 16)), SNDFILE_FMT_UNKNOWN, 2, true},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so that a message from an earlier file is not counted for this
        // one.
        console.clear();
        Parsed p = parse(c.file, SNDFILE_TYPE_WAV);
        EXPECT_EQ(p.result, c.samplesize ? 0 : -1) << hex(c.file);
        EXPECT_EQ(p.info.format, c.format) << hex(c.file);
        EXPECT_EQ(p.info.samplesize, c.samplesize) << hex(c.file);
        EXPECT_EQ(p.info.bigendian, 0);
        // A refused file has no frame size to rely on, and the division below must not be by zero.
        if (c.samplesize) {
            EXPECT_EQ(p.info.samplerate, 48000);
            EXPECT_EQ(p.info.databytes, 8);
            // Whole frames only: at 2 channels of 24 bits a frame is 6 bytes, and 8 bytes of data
            // hold one.
            EXPECT_EQ(p.info.frames, 8 / p.info.framesize);
        }
        EXPECT_EQ(console.contains("wave_parse: unknown WAVE_FORMAT_EXTENSIBLE SubFormat"), c.posts) << hex(c.file);
    }
}

// `offset` and `size` are what the header claims, while `length` is how long the file really is,
// so the two can be made to disagree. The rate is 8000 throughout.
Bytes au(uint32_t offset, uint32_t size, uint32_t encoding, uint32_t channels, size_t length)
{
    Bytes b;
    text(b, ".snd");
    for (uint32_t v : {offset, size, encoding, 8000u, channels})
        be(b, v, 4);
    b.resize(length, 0);
    return b;
}

TEST(SndfileRead, AuHeadersIncludingUnknownSize)
{
    // A size of 0xFFFFFFFF means unknown, and the data then runs to the end of the file: 1024 - 24
    // = 1000 bytes, or 250 frames at 2 channels of 2 bytes.
    Parsed p = parse(au(24, 0xFFFFFFFF, 3, 2, 1024), SNDFILE_TYPE_NXTS);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.info.databytes, 1000);
    EXPECT_EQ(p.info.frames, 250);
    EXPECT_EQ(p.info.dataoffset, 24);
    EXPECT_EQ(p.info.samplerate, 8000);
    EXPECT_EQ(p.info.bigendian, 1);
    // The offset lies beyond the file, so the same subtraction would give 1024 - 2000 = -976.
    p = parse(au(2000, 0xFFFFFFFF, 3, 2, 1024), SNDFILE_TYPE_ULAW);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.info.databytes, 0) << "an offset past the end leaves nothing, not a negative count";
    // A header longer than the usual 24 bytes: the data starts where the offset says, and 32 + 100
    // is exactly the file's 132 bytes.
    p = parse(au(32, 100, 27, 1, 132), SNDFILE_TYPE_ULAW);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.info.format, SNDFILE_FMT_ALAW);
    EXPECT_EQ(p.info.dataoffset, 32);
    EXPECT_EQ(parse(au(24, 0, 99, 1, 24), SNDFILE_TYPE_ULAW).result, -1) << "an unknown encoding";
    EXPECT_EQ(parse(au(24, 0, 3, 0, 24), SNDFILE_TYPE_ULAW).result, -1) << "no channels";
    EXPECT_EQ(parse(au(24, 0, 3, 0xFFFFFFFF, 24), SNDFILE_TYPE_ULAW).result, -1) << "negative channels";
    Bytes bad = au(24, 0, 3, 1, 24);
    bad[0] = 'x';
    EXPECT_EQ(parse(bad, SNDFILE_TYPE_ULAW).result, -1);
    EXPECT_EQ(parse(Bytes(10, 0), SNDFILE_TYPE_ULAW).result, -1) << "shorter than a header";
}

TEST(SndfileRead, RefusedFiles)
{
    Bytes fmt41 = fmt(1, 2, 16);
    // One byte more than the 40 of the extensible form. The fields at the front stay valid, so
    // only the length can be the reason for the refusal.
    fmt41.resize(41, 0);
    Bytes riff = wave(fmt(1, 2, 16));
    // The form type stands at byte 8, after "RIFF" and its length; the chunks behind it stay those
    // of a good WAVE.
    std::memcpy(riff.data() + 8, "AVI ", 4);
    Bytes truncated = aiff("AIFF", comm(2, 16));
    // The COMM data starts at 20, after 12 bytes of FORM and 8 of chunk header, so 10 of its 18
    // bytes are left.
    truncated.resize(20 + 10);  // ends inside COMM
    // Each file breaks one thing only, so a row that starts to pass points at the check that was
    // lost. A COMM with 7 bits counts as no sample size, since 7 / 8 is 0 whole bytes.
    const struct {
        const char *what;
        Bytes file;
        t_fourcc type;
    } cases[] = {
        {"another form", aiff("XXXX", comm(2, 16)), SNDFILE_TYPE_AIFF},
        {"an unknown compression", aiff("AIFC", comm(2, 16, k44100, "twos", 24)), SNDFILE_TYPE_AIFC},
        {"no channels", aiff("AIFF", comm(0, 16)), SNDFILE_TYPE_AIFF},
        {"negative channels", aiff("AIFF", comm(-2, 16)), SNDFILE_TYPE_AIFF},
        {"more channels than any real file", aiff("AIFF", comm(2000, 16)), SNDFILE_TYPE_AIFF},
        {"4,000 channels", wave(fmt(1, 4000, 16)), SNDFILE_TYPE_WAVE},
        {"no sample size", aiff("AIFF", comm(2, 7)), SNDFILE_TYPE_AIFF},
        {"a COMM cut short", truncated, SNDFILE_TYPE_AIFF},
        {"another RIFF form", riff, SNDFILE_TYPE_WAVE},
        {"a fmt of 41 bytes", wave(fmt41), SNDFILE_TYPE_WAVE},
        {"no fmt", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, SNDFILE_TYPE_WAVE},
        {"an empty file", Bytes{}, SNDFILE_TYPE_AIFF},
        {"another type", aiff("AIFF", comm(2, 16)), fc("TEXT")},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.file, c.type);
        EXPECT_EQ(p.result, -1) << c.what;
        EXPECT_EQ(p.info.instrument, nullptr) << c.what;
    }
}

TEST(SndfileRead, LengthsInTheFileAreNotTrusted)
{
    // A MARK claiming 60,000 markers in 12 bytes, an INST claiming 4 GB at
    // the end of the file: copies of what is there, and no overrun (the
    // sanitizer tree checks).
    Bytes extra;
    text(extra, "MARK");
    // The count and the one marker really there: 2 + 2 + 4 + 4 = 12.
    be(extra, 12, 4);
    be(extra, 60000, 2);
    be(extra, 7, 2);
    be(extra, 99, 4);
    extra.insert(extra.end(), {3, 'x', 'y', 'z'});
    Bytes file = aiff("AIFF", comm(1, 16), extra);
    // Put after the SSND, so that the file ends three bytes into the chunk's data.
    text(file, "INST");
    be(file, 0xFFFFFFFF, 4);
    file.insert(file.end(), {60, 0, 1});
    Parsed p = parse(file, SNDFILE_TYPE_AIFF);
    ASSERT_EQ(p.result, 0);
    ASSERT_NE(p.info.markers, nullptr);
    int16_t id;
    std::memcpy(&id, p.info.markers->markers, 2);
    EXPECT_EQ(id, 7);
    ASSERT_NE(p.info.instrument, nullptr);
    // The size is kept as the file claims it, so it must not be taken for the length of the block
    // that was allocated.
    EXPECT_EQ(p.info.instrument->ckSize, 0xFFFFFFFFu);
    EXPECT_EQ(p.info.instrument->baseNote, 60);
    EXPECT_EQ(p.info.instrument->gain, 0) << "past the file's end the copy is zero";
    release(p.info);

    // An SSND that claims 4 GB, and one too small for its own fields: the
    // data and frames are what the file holds.
    Bytes huge = aiff("AIFF", comm(2, 16));
    // The size field of the SSND, 20 bytes before the end as aiff() lays it out.
    std::memcpy(huge.data() + huge.size() - 20, "\xFF\xFF\xFF\xFF", 4);
    p = parse(huge, SNDFILE_TYPE_AIFF);
    ASSERT_EQ(p.result, 0);
    // The file is 62 bytes and its data starts at 54, so 8 bytes are left, and 8 / 4 gives 2
    // frames.
    EXPECT_EQ(p.info.databytes, static_cast<int64_t>(huge.size()) - p.info.dataoffset);
    EXPECT_EQ(p.info.frames, p.info.databytes / 4);
    Bytes tiny = aiff("AIFF", comm(2, 16));
    // A size of 4 does not even cover the 8 bytes of offset and block size. Taking those off would
    // give -4, and the result must be 0.
    std::memcpy(tiny.data() + tiny.size() - 20, "\x00\x00\x00\x04", 4);
    EXPECT_EQ(parse(tiny, SNDFILE_TYPE_AIFF).info.databytes, 0);

    // Chunks but no samples: no data and no frames.
    Bytes nodata = aiff("AIFF", comm(2, 16));
    // Takes off the whole SSND, its 8-byte header, 8 bytes of fields and 8 of samples, and leaves
    // FORM and COMM alone.
    nodata.resize(nodata.size() - 24);
    p = parse(nodata, SNDFILE_TYPE_AIFF);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.info.databytes, 0);
    EXPECT_EQ(p.info.frames, 0);

    // A walk that fails after an instrument chunk leaves no block behind.
    Bytes inst;
    text(inst, "INST");
    be(inst, 20, 4);
    inst.resize(28, 0);
    Bytes failing = aiff("AIFF", comm(2, 16), inst);
    // A second FORM with an unknown type, placed after all the good chunks: the walk has already
    // copied the instrument when it meets this and gives up. The pointer must be null again,
    // because a caller that gets -1 does not release anything.
    text(failing, "FORM");
    be(failing, 4, 4);
    text(failing, "XXXX");
    p = parse(failing, SNDFILE_TYPE_AIFF);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.info.instrument, nullptr);
}

// Runs sndfile_info() on real files: each test gets a temporary tree of its own and a folder id
// for "sounds" in it, the pair of name and folder by which the function finds a file.
class SndfileInfoTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Checked first, since the folder id below is taken from the tree; a fatal failure here
        // also keeps the test body from running.
        ASSERT_TRUE(tree_.ok());
        folder_ = kivtest::folder_id(tree_, "sounds");
    }

    void write(const std::string &name, const Bytes &bytes)
    {
        // The string is built from the range and not from a C string, so zero bytes in a header do
        // not end it early.
        tree_.write("sounds/" + name, std::string(bytes.begin(), bytes.end()));
    }

    kivtest::TempTree tree_{"kivsndfile"};
    short folder_ = 0;
};

TEST_F(SndfileInfoTest, ReadsNamedFilesAndKeepsTheName)
{
    // The header claims 8 bytes of data and the next line adds them: 2 frames at 2 channels of 2
    // bytes.
    Bytes file = header_of(SNDFILE_TYPE_WAVE, 8, 2, 2, 44100, SNDFILE_FMT_NONE);
    file.resize(file.size() + 8, 0);
    write("take.wav", file);
    sndfile_header_info info{};
    ASSERT_EQ(sndfile_info("take.wav", folder_, SNDFILE_TYPE_WAVE, &info), 0);
    EXPECT_STREQ(info.name, "take.wav");
    EXPECT_EQ(info.frames, 2);
    EXPECT_EQ(info.filetype, SNDFILE_TYPE_WAVE);

    // Without a type, the registry's type for the suffix; a suffix it does
    // not know is no sound file.
    fileformat_add(gensym(".wav"), SNDFILE_TYPE_WAVE, 0, nullptr, nullptr);
    sndfile_header_info typed{};
    // A type of 0 asks for the lookup by suffix, which works only because ".wav" was registered
    // just before.
    EXPECT_EQ(sndfile_info("take.wav", folder_, 0, &typed), 0);
    EXPECT_EQ(typed.filetype, SNDFILE_TYPE_WAVE);
    // The same bytes as take.wav, so the refusal can come only from the suffix and not from the
    // contents.
    write("take.zzq", file);
    sndfile_header_info untyped{};
    EXPECT_EQ(sndfile_info("take.zzq", folder_, 0, &untyped), -1);

    // 144 characters. The file is found by its full name, and only the copy in `info` is cut, to
    // the first 127, which loses the suffix. The type is therefore given and not looked up.
    const std::string longname = std::string(140, 'n') + ".wav";
    write(longname, file);
    sndfile_header_info cut{};
    ASSERT_EQ(sndfile_info(longname.c_str(), folder_, SNDFILE_TYPE_WAVE, &cut), 0);
    EXPECT_EQ(std::string(cut.name), longname.substr(0, 127));

    sndfile_header_info missing{};
    // For a missing file any result other than 0 will do; for a null name it must be -1.
    EXPECT_NE(sndfile_info("gone.wav", folder_, SNDFILE_TYPE_WAVE, &missing), 0);
    EXPECT_EQ(sndfile_info(nullptr, folder_, SNDFILE_TYPE_WAVE, &missing), -1);
}

}  // namespace
