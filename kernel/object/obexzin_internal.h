// The matrix/video extension's service functions, as obex_zin_init binds
// them from the object bound to "zindle". Image drawing and conversion, clip
// views and reference pages call obex_zin_init and then read them here.
#ifndef KIV_KERNEL_OBJECT_OBEXZIN_INTERNAL_H
#define KIV_KERNEL_OBJECT_OBEXZIN_INTERNAL_H

#include "kiv/types.h"

// The functions in the order they are asked for; index with the enum.
enum ObexZinFunction {
    OBEXZIN_OBJECT_GETMETHOD,        // "exp_zin_object_getmethod"
    OBEXZIN_OBJECT_FINDREGISTERED,   // "exp_zin_object_findregistered"
    OBEXZIN_OBEX_ZINOB_GET,          // "exp_kiv_zin_obex_zinob_get"
    OBEXZIN_METHOD_IS_ATTR,          // "exp_kiv_zin_method_is_attr"
    OBEXZIN_METHOD_IS_UNDOCUMENTED,  // "exp_kiv_zin_method_is_undocumented"
    OBEXZIN_METHOD_IS_GROUPREFERENCE,// "exp_kiv_zin_method_is_groupreference"
    OBEXZIN_OBEX_ATTRLIST_GET,       // "exp_kiv_zin_obex_attrlist_get"
    OBEXZIN_MOP_IOPROC_TOSYM,        // "exp_zin_mop_ioproc_tosym"
    OBEXZIN_CLASSEX_GET,             // "exp_kiv_zin_classex_get"
    OBEXZIN_DEFER_METHOD,            // "exp_kiv_defer_method"
    OBEXZIN_USURP_METHOD,            // "exp_kiv_zin_usurp_method"
    OBEXZIN_COUNT
};

// The bound function, or null unless obex_zin_init has bound all of them.
// Any thread.
method obex_zin_function(ObexZinFunction which);
// Test-only: forgets every bound function.
void obex_zin_test_reset();

#endif
