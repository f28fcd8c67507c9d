/* A header the noexcept check must refuse: one exported function lacks
 * KIV_NOEXCEPT. */
#include "kiv/types.h"

KIV_EXPORT extern long fixture_counter;
KIV_EXPORT void fixture_declared(void) KIV_NOEXCEPT;
KIV_EXPORT void fixture_forgotten(void);
