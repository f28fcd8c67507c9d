// The sample ring. Positions are kept inside the ring whatever a caller
// asks: a move larger than the ring wraps as often as it must, and a copy
// that would not fit is refused, so no pointer the ring hands out ever lies
// outside its buffer.
#include "aq.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "kiv/sysmem.h"

namespace {

constexpr long kChunkUnit = 20160;  // divisible by every frame of 1 to 8 channels of 1 to 8 bytes

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "the audio thread never waits on a position");

double load_head(const aq *x)
{
    return x->head.load(std::memory_order_acquire);
}

int32_t load_tail(const aq *x)
{
    return x->tail.load(std::memory_order_acquire);
}

int32_t load_tail_rev(const aq *x)
{
    return x->tail_rev.load(std::memory_order_acquire);
}

// A byte position brought into 0 <= p < size.
int32_t wrap_position(long p, int32_t size)
{
    p %= size;
    return static_cast<int32_t>(p < 0 ? p + size : p);
}

// A head position brought into 0 <= h < size: once for the usual move, by
// division only for a move past a whole ring.
double wrap_head(double h, int32_t size)
{
    if (h >= size)
        h -= size;
    else if (h < 0)
        h += size;
    if (h >= 0 && h < size)
        return h;
    h = std::fmod(h, static_cast<double>(size));
    if (h < 0)
        h += size;
    return h < size ? h : 0.0;
}

// The distance going forward from `from` to `to` (size counts as 0).
double forward(double from, double to, int32_t size)
{
    double d = to - from;
    if (d < 0)
        d += size;
    return d >= size ? d - size : d;
}

bool copy_fits(const aq *x, const void *src, long n, long p)
{
    return x && (src || n == 0) && p >= 0 && p < x->size && n >= 0 && n <= x->size - p;
}

}  // namespace

aq *aq_new(long size, long reserve) noexcept
{
    if (size <= 0 || size > INT32_MAX || reserve < 0 || reserve > INT32_MAX)
        return nullptr;
    void *record = sysmem_newptrclear(sizeof(aq));
    if (!record)
        return nullptr;
    aq *x = new (record) aq();
    x->buffer = sysmem_newptrclear(static_cast<t_ptr_size>(size));
    if (!x->buffer) {
        sysmem_freeptr(record);
        return nullptr;
    }
    x->size = static_cast<int32_t>(size);
    x->reserve = static_cast<int32_t>(reserve);
    return x;
}

void aq_init(aq *x) noexcept
{
    x->head.store(0.0, std::memory_order_release);
    x->tail.store(0, std::memory_order_release);
    x->tail_rev.store(0, std::memory_order_release);
}

void aq_free(aq *x) noexcept
{
    if (!x)
        return;
    sysmem_freeptr(x->buffer);
    x->~aq();
    sysmem_freeptr(x);
}

long aq_spacetowrite(aq *x) noexcept
{
    const double head = load_head(x);
    const int32_t tail = load_tail(x);
    return static_cast<long>((head > tail ? head : head + x->size) - tail - x->reserve);
}

long aq_spacetoread(aq *x) noexcept
{
    const double head = load_head(x);
    const int32_t tail = load_tail(x);
    return static_cast<long>((tail >= head ? tail : static_cast<double>(tail) + x->size) - head);
}

long aq_spacetowrite_rev(aq *x) noexcept
{
    const double head = load_head(x);
    const int32_t rev = load_tail_rev(x);
    return static_cast<long>((rev >= head ? rev : static_cast<double>(rev) + x->size) - head - x->reserve);
}

long aq_spacetoread_rev(aq *x) noexcept
{
    const double head = load_head(x);
    const int32_t rev = load_tail_rev(x);
    return static_cast<long>((head > rev ? head : head + x->size) - rev);
}

long aq_gethead(aq *x, char **p) noexcept
{
    const double head = load_head(x);
    long r = aq_spacetoread(x);
    if (head + r > x->size)
        r = static_cast<long>(x->size - head);
    *p = x->buffer + static_cast<long>(head);
    return r;
}

long aq_gettail(aq *x, char **p) noexcept
{
    const int32_t tail = load_tail(x);
    long w = aq_spacetowrite(x);
    if (static_cast<long>(tail) + w > x->size)
        w = x->size - tail;
    *p = x->buffer + tail;
    return w;
}

long aq_gettail_rev(aq *x, char **p) noexcept
{
    const int32_t rev = load_tail_rev(x);
    const long w = aq_spacetowrite_rev(x);
    *p = x->buffer + rev;
    return w < rev ? w : rev;
}

void aq_incrtail(aq *x, long n) noexcept
{
    const int32_t tail = wrap_position(load_tail(x) + n, x->size);
    x->tail.store(tail, std::memory_order_release);
    // A reverse tail the forward writer has just passed follows it.
    const double head = load_head(x);
    const double rev = forward(head, load_tail_rev(x), x->size);
    if (rev > 0 && rev < forward(head, tail, x->size))
        x->tail_rev.store(tail, std::memory_order_release);
}

namespace {

// The tail follows a reverse tail that has just passed it going down; the
// reverse tail's `size` is the tail's 0.
void tail_follows_rev(aq *x, int32_t rev)
{
    const double head = load_head(x);
    const double tail = forward(rev, load_tail(x), x->size);
    if (tail > 0 && tail < forward(rev, head, x->size))
        x->tail.store(rev % x->size, std::memory_order_release);
}

}  // namespace

void aq_incrtail_rev(aq *x, long n) noexcept
{
    long rev = load_tail_rev(x) - n;
    // Into 0 < rev <= size: a result of 0 or less gets size added.
    if (rev <= 0)
        rev = x->size - (-rev % x->size);
    else if (rev > x->size)
        rev = (rev - 1) % x->size + 1;
    x->tail_rev.store(static_cast<int32_t>(rev), std::memory_order_release);
    tail_follows_rev(x, static_cast<int32_t>(rev));
}

void aq_incrhead(aq *x, double n) noexcept
{
    x->head.store(wrap_head(load_head(x) + n, x->size), std::memory_order_release);
}

long aq_incrhead_ex(aq *x, long n, long c, long b, double rate) noexcept
{
    if (c < 1 || b < 1 || c > INT32_MAX / b)
        return 0;
    const long frame = c * b;
    const double a = static_cast<double>(n) * rate;
    if (!(std::fabs(a) * static_cast<double>(frame) < 4294967296.0))
        return 0;  // no finite move of that size fits a 32-bit ring
    double head = load_head(x);
    // 1. A head that is not inside a frame's first sample goes to the
    //    nearest frame boundary.
    const long h = static_cast<long>(head);
    if (h % frame >= b)
        head = static_cast<double>((h / frame + (h % frame > frame / 2 ? 1 : 0)) * frame);
    // 2. The sample position and its phase.
    const double s = head / static_cast<double>(b);
    const long i = static_cast<long>(s);
    const double f = s - static_cast<double>(i);
    // 3.-4. Whole frames moved and the new phase, kept within 0..1.
    const long k = static_cast<long>(a);
    double g = a - static_cast<double>(k) + f;
    long m = k * frame;
    if (g > 1) {
        m += frame;
        g -= 1;
    } else if (g < 0) {
        m -= frame;
        g += 1;
    }
    // 5.-6. The new head, never within a frame of the writer.
    head = wrap_head(static_cast<double>(i * b) + g * static_cast<double>(b) + static_cast<double>(m), x->size);
    const int32_t tail = load_tail(x);
    if (std::fabs(head - tail) < static_cast<double>(frame))
        head = tail;
    x->head.store(head, std::memory_order_release);
    return k;
}

void aq_copyfrom(aq *x, const void *src, long n, long p) noexcept
{
    if (!copy_fits(x, src, n, p))
        return;
    x->tail.store(static_cast<int32_t>(p), std::memory_order_release);
    x->head.store(static_cast<double>(p), std::memory_order_release);
    if (n > 0)
        std::memcpy(x->buffer + p, src, static_cast<size_t>(n));
    aq_incrtail(x, n);
}

void aq_copyfrom_rev(aq *x, const void *src, long n, long p) noexcept
{
    if (!copy_fits(x, src, n, p))
        return;
    x->head.store(static_cast<double>(p + n < x->size ? p + n : 0), std::memory_order_release);
    const int32_t rev = static_cast<int32_t>(p > 0 ? p : p + x->size);
    x->tail_rev.store(rev, std::memory_order_release);
    tail_follows_rev(x, rev);
    if (n > 0)
        std::memcpy(x->buffer + p, src, static_cast<size_t>(n));
}

long sf_verify_buffersize(long requested) noexcept
{
    if (requested == 0)
        return 24 * kChunkUnit;
    if (requested < kChunkUnit)
        return kChunkUnit;
    long units = requested / kChunkUnit;
    if (requested % kChunkUnit >= kChunkUnit / 2 && units < LONG_MAX / kChunkUnit)
        units++;
    return units * kChunkUnit;
}

long sf_verify_framechunk(long requested, long channels, long samplebytes, long chunks) noexcept
{
    if (channels < 1 || samplebytes < 1 || chunks < 1 || channels > INT32_MAX / samplebytes)
        return 0;
    const long frame = channels * samplebytes;
    const long most = INT32_MAX / chunks;
    long chunk = sf_verify_buffersize(requested);
    if (chunk > most)
        chunk = most;
    chunk -= chunk % frame;
    if (chunk < frame)
        chunk = frame;
    return chunk <= most ? chunk : 0;
}
