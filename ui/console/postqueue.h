// The bounded ring between the posting threads and the main thread: row
// pointers in a ring of a fixed size, one slot always empty, so it holds
// at most size - 1 rows. Any number of writers and exactly one reader, the
// main thread. Writers take no lock: a post from a high-priority thread
// must not wait for a poster the system took off its core while it held
// one. A writer claims its slot by moving the write count on, then marks
// the slot filled; the reader takes filled slots in order and stops at the
// first one still being written.
#ifndef KIV_UI_CONSOLE_POSTQUEUE_H
#define KIV_UI_CONSOLE_POSTQUEUE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct Postrow;

class Postqueue {
public:
    explicit Postqueue(int size);
    ~Postqueue();  // releases the rows still queued
    Postqueue(const Postqueue &) = delete;
    Postqueue &operator=(const Postqueue &) = delete;

    // Queues the row: false when the ring is full (the row stays the
    // caller's). Any thread.
    bool enqueue(Postrow *row);
    // Moves up to max rows, in order, to the end of out; gives the count.
    // Main thread only.
    int dequeue(std::vector<Postrow *> &out, int max);
    // Rows waiting, those still being written included. Any thread (a
    // snapshot).
    int ready() const;
    // The number of slots (one stays empty).
    int size() const;
    // Gives the ring a new size; the rows it held are released. Main thread
    // only; writers meanwhile wait for it.
    void resize(int size);

private:
    // The slots lie on pages of their own, which the system hands out
    // zeroed: a zero count and no row are a slot never filled, and a page
    // is only made when a post first reaches it (the console's ring has
    // ten thousand slots, and writing them all cost every start about forty
    // pages it mostly never used). The count is reached through
    // std::atomic_ref.
    struct Slot {
        // The write count plus one once the slot holds the row written at
        // that count: it tells the reader a filled slot from one claimed
        // but not yet written, or left from an earlier lap.
        uint64_t filled;
        Postrow *row;
    };
    static Slot *slots_new(uint64_t count);
    static void slots_delete(Slot *ring, uint64_t count);
    static uint64_t filled(Slot &slot) { return std::atomic_ref<uint64_t>(slot.filled).load(); }

    // Set in the write count while a resize runs: no slot is claimed then.
    static constexpr uint64_t kResizing = uint64_t(1) << 63;

    int total = 0;  // slots, the empty one included; main thread only
    // Read by writers before they claim a slot and changed only by a
    // resize, which first stops claims: a writer that read them before a
    // resize fails its claim, since the resize moves the count on.
    std::atomic<uint64_t> capacity{0};  // rows it holds: total - 1
    std::atomic<Slot *> slots{nullptr};
    // Each count on a cache line of its own: the writers' claims and the
    // reader's progress would otherwise slow each other at every post. Both
    // only grow, across resizes too, so a claim can never succeed on a
    // count read before one.
    alignas(64) std::atomic<uint64_t> written{0};  // slots claimed by writers
    alignas(64) std::atomic<uint64_t> taken{0};    // slots the reader is done with
    std::mutex resizer;  // writers that meet a resize wait here
};

#endif
