// Conversions between signal samples (doubles or floats, full scale +-1)
// and the sample formats of sound files, read from or written into the
// interleaved frames of an aq ring, with resampling by linear
// interpolation, two rounding rules and optional dither.
//
// A sample format is a compression code (SNDFILE_FMT_*), a sample size in
// bytes and a byte order (big-endian flag; it does not apply to 1-byte
// formats): 'NONE' 1 to 4 bytes (signed; 3 bytes are the top of a 32-bit
// word), 'UNSN' 1 byte (unsigned), 'FL32' 4, 'FL64' 8, 'ULAW' and 'ALAW' 1
// (G.711). Readers fill their output with zeros for any other pairing;
// writers write nothing for it (aq_samptype_supported tells beforehand).
//
// Threads: reentrant; the dither noise draws on the C library's rand, the
// only shared state. The readers and writers allocate nothing and take no
// lock: they run on the audio thread for every channel of every vector.
#ifndef KIV_EXTERNALS_COMMON_SAMPCONV_H
#define KIV_EXTERNALS_COMMON_SAMPCONV_H

#include "aq.h"
#include "kiv/sndfile.h"

KIV_BEGIN_C

/* 1 when the converters read and write this pairing of code and bytes. */
KIV_EXPORT long aq_samptype_supported(t_fourcc code, long bytes) KIV_NOEXCEPT;

/* Fills n outputs of one channel (0 based, of `channels` per frame) from
 * the ring, starting at the head, stepping `rate` frames per output
 * (interpolating linearly when the rate has a fractional part). The ring
 * is not changed: the caller moves the head. Positions wrap inside the
 * ring however far a call reads. */
KIV_EXPORT void aq_samptype2float(aq *x, double *out, long n, long channel, long channels, long bytes,
                                  t_fourcc code, long bigendian, double rate) KIV_NOEXCEPT;
KIV_EXPORT void aq_samptype2float32(aq *x, float *out, long n, long channel, long channels, long bytes,
                                    t_fourcc code, long bigendian, double rate) KIV_NOEXCEPT;

/* Writes the n inputs of one channel into the ring from buffer + tail +
 * offset (the channel's byte offset inside a frame), one frame (channels x
 * bytes) apart, restarting at buffer + offset where a sample would pass the
 * ring's end; the tail is not moved. The rate is file frames per input
 * sample; *phase carries the fractional input position from call to call
 * (0 at the start). Gives the frames written, K = trunc((n + phase) x
 * rate); a rate of 0 or below, or n below 1, writes none and leaves the
 * phase alone.
 *
 * aq_float2samptype takes input trunc(x) at positions x growing by 1/rate
 * from -phase, inputs limited to -1..1, stored by the nearest integer
 * (halves to even). aq_float2samptype_interp interpolates between
 * neighbouring inputs at positions k/rate - 1 - phase (k = 1..K), where
 * position -1 is `prev`, the previous vector's last input: with phase 0 the
 * first frame is `prev`, so at rate 1 the writer delays by one sample.
 * aq_float2samptype_interp_ext adds the rounding rule (floor when non-zero,
 * else nearest) and triangular dither of +-1 step (when non-zero) for the
 * linear integer codes. */
KIV_EXPORT long aq_float2samptype(const double *in, aq *x, long n, long offset, long channels, long bytes,
                                  t_fourcc code, long bigendian, double *phase, double rate) KIV_NOEXCEPT;
KIV_EXPORT long aq_float2samptype_interp(const double *in, aq *x, long n, long offset, long channels,
                                         long bytes, t_fourcc code, long bigendian, double *phase,
                                         double rate, double prev) KIV_NOEXCEPT;
KIV_EXPORT long aq_float2samptype_interp_ext(const double *in, aq *x, long n, long offset, long channels,
                                             long bytes, t_fourcc code, long bigendian, double *phase,
                                             long floor, long dither, double rate, double prev) KIV_NOEXCEPT;

/* The recorder's form of aq_float2samptype_interp_ext: the n inputs of
 * each of the first `count` channels of a frame (ins[c], prevs[c]; channel
 * c at byte offset c x bytes), stored exactly as one call per channel in
 * channel order from the same *phase would store them, *phase left as
 * those calls leave it. Gives the frames written per channel (0 when count
 * is below 1 or an argument is missing). Whole-sample 16-bit writing
 * with nearest rounding fills the frames a few channels at a time,
 * so the ring is passed once instead of once per channel. Kept inside the
 * bundle (not exported); same threads as the calls above. */
long aq_float2samptype_interp_frames(const double *const *ins, long count, aq *x, long n, long channels,
                                     long bytes, t_fourcc code, long bigendian, double *phase, long floor,
                                     long dither, double rate, const double *prevs) KIV_NOEXCEPT;

/* G.711 (values at the lower edge of each step). Encoders limit the value
 * to -1..1 (NaN counts as 0): mu-law(0) is 0xFF, A-law(0) 0xD5. */
KIV_EXPORT double sf_mulaw_decode(unsigned char code) KIV_NOEXCEPT;
KIV_EXPORT double sf_alaw_decode(unsigned char code) KIV_NOEXCEPT;
KIV_EXPORT unsigned char sf_mulaw_encode(double value) KIV_NOEXCEPT;
KIV_EXPORT unsigned char sf_alaw_encode(double value) KIV_NOEXCEPT;

KIV_END_C

#endif
