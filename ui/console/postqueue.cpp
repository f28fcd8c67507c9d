#include "ui/console/postqueue.h"

#include <algorithm>
#include <thread>

#include "kernel/base/kiv_assert.h"
#include "ui/console/postrow.h"

Postqueue::Postqueue(int size) : fifo(size), slots(static_cast<size_t>(size), nullptr) {}

Postqueue::~Postqueue()
{
    std::vector<Postrow *> left;
    dequeue(left, fifo.getNumReady());
    for (Postrow *row : left)
        postrow_free(row);
}

bool Postqueue::enqueue(Postrow *const *rows, int count, int *fitted)
{
    int put = 0;
    {
        // The lock is held for a few stores: a poster that finds it taken
        // tries again for a moment before it sleeps, so a burst from many
        // threads does not queue them all on the system's wake-ups.
        bool entered = false;
        for (int i = 0; i < 200 && !(entered = lock.tryEnter()); ++i)
            std::this_thread::yield();
        if (!entered)
            lock.enter();
        struct Held {
            juce::CriticalSection &section;
            ~Held() { section.exit(); }
        } held{lock};
        // Only the slots the reader has said it is done with are written.
        unsigned waiting = written.load(std::memory_order_relaxed) - taken.load(std::memory_order_acquire);
        int room = fifo.getTotalSize() - 1 - static_cast<int>(waiting);
        int start1, size1, start2, size2;
        fifo.prepareToWrite(std::min(count, std::max(room, 0)), start1, size1, start2, size2);
        for (int i = 0; i < size1; ++i)
            slots[static_cast<size_t>(start1 + i)] = rows[put++];
        for (int i = 0; i < size2; ++i)
            slots[static_cast<size_t>(start2 + i)] = rows[put++];
        fifo.finishedWrite(put);
        written.fetch_add(static_cast<unsigned>(put), std::memory_order_release);
    }
    if (fitted)
        *fitted = put;
    return put == count;
}

int Postqueue::dequeue(std::vector<Postrow *> &out, int max)
{
    // Only the slots the writers have said they filled are read.
    unsigned ready = written.load(std::memory_order_acquire) - taken.load(std::memory_order_relaxed);
    int start1, size1, start2, size2;
    fifo.prepareToRead(std::min(max, static_cast<int>(ready)), start1, size1, start2, size2);
    out.reserve(out.size() + static_cast<size_t>(size1 + size2));
    for (int i = 0; i < size1; ++i)
        out.push_back(slots[static_cast<size_t>(start1 + i)]);
    for (int i = 0; i < size2; ++i)
        out.push_back(slots[static_cast<size_t>(start2 + i)]);
    fifo.finishedRead(size1 + size2);
    taken.fetch_add(static_cast<unsigned>(size1 + size2), std::memory_order_release);
    return size1 + size2;
}

int Postqueue::ready() const { return fifo.getNumReady(); }

int Postqueue::size() const { return fifo.getTotalSize(); }

void Postqueue::resize(int size)
{
    KIV_ASSERT_MAIN_THREAD();
    std::vector<Postrow *> dropped;
    {
        const juce::ScopedLock hold(lock);
        dequeue(dropped, fifo.getNumReady());
        fifo.setTotalSize(size);
        fifo.reset();
        written.store(0, std::memory_order_relaxed);
        taken.store(0, std::memory_order_relaxed);
        std::vector<Postrow *>(static_cast<size_t>(size), nullptr).swap(slots);
    }
    for (Postrow *row : dropped)
        postrow_free(row);
}
