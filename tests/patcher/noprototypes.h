// A stand-in for the patcher's prototypes while a test's box classes are
// registered.
#ifndef KIV_TESTS_PATCHER_NOPROTOTYPES_H
#define KIV_TESTS_PATCHER_NOPROTOTYPES_H

#include "kernel/services/kivcore.h"

namespace kivtest {

// While it lives, the classes registered get no prototype, so that their
// boxes take their creation flags alone: a prototype's "background" of 0
// outweighs JBOX_FLAG_BACKGROUND. Posts go to the core that was in place.
class NoPrototypes final : public kivcore_interface {
public:
    NoPrototypes() : before_(kivcore_get_interface()) { kivcore_set_interface(this); }
    ~NoPrototypes() { kivcore_set_interface(before_); }
    NoPrototypes(const NoPrototypes &) = delete;
    NoPrototypes &operator=(const NoPrototypes &) = delete;
    void class_buildprototype(t_kivclass *) override {}
    void object_poststring(t_object *x, long kind, long flags, const char *text) override
    {
        before_->object_poststring(x, kind, flags, text);
    }

private:
    kivcore_interface *before_;
};

}  // namespace kivtest

#endif
