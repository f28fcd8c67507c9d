// The console's posting hands every error (and, for a post list that no
// one fills, every ordinary post) to the subscribers here, on the posting
// thread. A row posted while the thread is handing one over (by a
// subscriber, or by something it sends to) is only on the console: it is
// not handed over again. Any thread.
#ifndef KIV_OBJECTS_ERROROBJ_H
#define KIV_OBJECTS_ERROROBJ_H

#include "kiv/errordispatch.h"
#include "kiv/object.h"

// An error row: the posting object (or null), its source name and the
// text. Nothing while no one ever subscribed.
void error_dispatch(t_object *x, const char *name, const char *text);
// An ordinary post, for the post subscribers; the list is never filled,
// so nothing happens.
void post_dispatch(t_object *x, const char *name, const char *text);

// The most atoms of one dispatched error, the name included.
constexpr long kErrorAtoms = 256;

#endif
