// The kernel's side of the classes completed when first needed (see
// classcomplete.h): the look-ups that complete a class, and the class
// record's part in a completion.
#ifndef KIV_KERNEL_OBJECT_CLASSCOMPLETE_INTERNAL_H
#define KIV_KERNEL_OBJECT_CLASSCOMPLETE_INTERNAL_H

#include <atomic>

#include "kernel/object/classcomplete.h"
#include "kiv/class.h"
#include "kiv/symbol.h"

// A class's message list as another thread may read it while the main
// thread completes the class: the look-ups that only ask whether there is
// one read it so, and a completion stores each new list so (every other
// read waits for the completion first).
inline t_messlist *class_messlist_now(const t_kivclass *c)
{
    return std::atomic_ref<t_messlist *const>(c->c_messlist).load(std::memory_order_acquire);
}
inline void class_messlist_set(t_kivclass *c, t_messlist *list)
{
    std::atomic_ref<t_messlist *>(c->c_messlist).store(list, std::memory_order_release);
}

// True when some class's completion is pending: the one load a look-up
// pays before anything else. Any thread.
bool class_completion_any() noexcept;
// The search for s in c found `found`: completes c when it must (see
// classcomplete.h); true when it did, and the caller searches again.
bool class_complete_for_search(t_kivclass *c, t_symbol *s, bool found) noexcept;
// A look-up of c's tables: completes c on a thread other than the main
// one, and on the main thread too for a listing. True when it did.
bool class_complete_for_read(t_kivclass *c, bool listing) noexcept;
// True on the main thread while c's completion runs: its messages are then
// added as while it was being built.
bool class_completing(const t_kivclass *c) noexcept;
// Around a completion (class.cpp): the message list moves to a block of
// its own, the one the instances point into kept; after, what was worked
// out from the incomplete class is worked out again and the new method
// objects are frozen with the rest.
void class_completion_begin(t_kivclass *c);
void class_completion_end(t_kivclass *c);

#endif
