// The bounded ring between the posting threads and the main thread: row
// pointers in a FIFO of a fixed size, one slot always empty, so it holds
// at most size - 1 rows. Any number of writers, serialised by the lock;
// exactly one reader, the main thread, which takes no lock.
#ifndef KIV_UI_CONSOLE_POSTQUEUE_H
#define KIV_UI_CONSOLE_POSTQUEUE_H

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

struct Postrow;

class Postqueue {
public:
    explicit Postqueue(int size);
    ~Postqueue();  // releases the rows still queued
    Postqueue(const Postqueue &) = delete;
    Postqueue &operator=(const Postqueue &) = delete;

    // Queues the rows in order: true when all fit. Rows that did not fit
    // stay the caller's (the first count() - fitted of them were queued).
    // Any thread.
    bool enqueue(Postrow *const *rows, int count, int *fitted = nullptr);
    // Moves up to max rows, in order, to the end of out; gives the count.
    // Main thread only.
    int dequeue(std::vector<Postrow *> &out, int max);
    // Rows waiting. Any thread (a snapshot).
    int ready() const;
    // The number of slots (one stays empty).
    int size() const;
    // Gives the ring a new size; the rows it held are released. Main thread
    // only (the reader must not run meanwhile).
    void resize(int size);

private:
    juce::AbstractFifo fifo;
    juce::CriticalSection lock;
    std::vector<Postrow *> slots;
    // Counts of rows written and read, published by the side that moved
    // them and taken by the other before it touches the slots: the slots'
    // hand-over between the writers and the reader is ordered by these
    // atomics of our own, whatever the FIFO's index arithmetic uses.
    std::atomic<unsigned> written{0};
    std::atomic<unsigned> taken{0};
};

#endif
