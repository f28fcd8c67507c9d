// Cross-file internals of inlets and proxies: the proxy record, the calls
// kept from plug-ins (c_inlet_new, inlet_chain), the inlet freeing that
// object freeing runs, and the class checks that outlets and the message
// stack need.
#ifndef KIV_KERNEL_OBJECT_INLET_INTERNAL_H
#define KIV_KERNEL_OBJECT_INLET_INTERNAL_H

#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// The proxy record: the full object header, then its fields.
struct t_proxy {
    t_object ob;
    long *location;    // the owner's inlet-number word, or null
    t_object *owner;   // receives the messages
    long number;       // the inlet number the owner chose
    method fn_int;     // the owner's methods, looked up once when made
    method fn_bang;
    method fn_float;
    method fn_list;
    t_symbol *anythingmap;  // "anything" is handed over under this name
    t_inlet *inlet;    // the inlet whose target is this proxy
};

// A new inlet at the head of the owner's list (null owner: in no list).
// Its method is getfn(target, msg) when msg is given, else nullfn. A head
// record that holds the owner's obex hands it over; an obex container
// that headed the list is freed. Null when the record cannot be made.
t_inlet *c_inlet_new(t_object *owner, t_object *target, t_symbol *type, t_symbol *msg);

// Makes the inlet the chained inlet of its target, which must be an
// outlet (the outlet family's record).
void inlet_chain(t_inlet *x);

// Frees every record of the object's inlet list, obex container included
// (each removes itself). Object freeing runs it after the obex is gone.
void inlet_freeall(t_object *x);

// True when x is a valid object of the class "inlet".
bool inlet_isinlet(const void *x);
// The owner of an inlet object, or x itself for any other object.
t_object *inlet_resolve_owner(t_object *x);
// True when x is a valid object of the class "obex_container".
bool inlet_isobexcontainer(const void *x);

// The proxy forwarding on this thread now (null when none).
extern thread_local t_proxy *t_active_proxy [[gnu::tls_model("initial-exec")]];

// True while a proxy forwards on this thread. A sender whose owner's
// outlets run the proxy steps may leave them out while it is false: they
// change nothing then.
inline bool proxy_active() { return t_active_proxy != nullptr; }

// Test only: forgets the thread's active proxy and number.
void proxy_test_reset();

#endif
