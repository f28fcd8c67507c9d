#include "ui/console/postqueue.h"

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
    int written = 0;
    {
        const juce::ScopedLock hold(lock);
        int start1, size1, start2, size2;
        fifo.prepareToWrite(count, start1, size1, start2, size2);
        for (int i = 0; i < size1; ++i)
            slots[static_cast<size_t>(start1 + i)] = rows[written++];
        for (int i = 0; i < size2; ++i)
            slots[static_cast<size_t>(start2 + i)] = rows[written++];
        fifo.finishedWrite(written);
    }
    if (fitted)
        *fitted = written;
    return written == count;
}

int Postqueue::dequeue(std::vector<Postrow *> &out, int max)
{
    int start1, size1, start2, size2;
    fifo.prepareToRead(max, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        out.push_back(slots[static_cast<size_t>(start1 + i)]);
    for (int i = 0; i < size2; ++i)
        out.push_back(slots[static_cast<size_t>(start2 + i)]);
    fifo.finishedRead(size1 + size2);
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
        std::vector<Postrow *>(static_cast<size_t>(size), nullptr).swap(slots);
    }
    for (Postrow *row : dropped)
        postrow_free(row);
}
