// Audio capture authorisation on Linux: always granted, the answer to a
// request coming on the main queue, and the class existing by name.
#include <gtest/gtest.h>

#include "app/avauthchecker.h"
#include "kernel/object/classbuild.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "tests/support/objects.h"

namespace {

struct Owner {
    t_object ob;
    long answers;
    long granted;
};

void owner_audiocaptureauth(Owner *x, long granted)
{
    ++x->answers;
    x->granted = granted;
}

TEST(AvAuthChecker, CaptureIsAlwaysAuthorisedAndARequestAnswersOnTheMainQueue)
{
    avauthchecker_init();
    auto *checker = static_cast<t_object *>(object_new(gensym("nobox"), gensym("avauthchecker")));
    ASSERT_NE(checker, nullptr);
    object_free(checker);

    EXPECT_TRUE(avauthchecker_hasaudioauthorization());
    EXPECT_TRUE(avauthchecker_hasrequestedaudioauthorization());

    t_kivclass *c = kivtest::nobox_class("test_captureowner", sizeof(Owner), [](t_kivclass *k) {
        classbuild<Owner> b(k);
        b.addmethod<owner_audiocaptureauth, A_CANT>("audiocaptureauth");
    });
    auto *owner = static_cast<Owner *>(object_alloc(c));
    ASSERT_NE(owner, nullptr);
    avauthchecker_requestaudioauthorization(&owner->ob);
    EXPECT_EQ(owner->answers, 0) << "the answer comes later, on the main queue";
    sched_dequeue();
    EXPECT_EQ(owner->answers, 1);
    EXPECT_EQ(owner->granted, 1);
    // Without an owner nobody hears anything, and nothing fails.
    avauthchecker_requestaudioauthorization(nullptr);
    sched_dequeue();
    EXPECT_EQ(owner->answers, 1);
    object_free(owner);
}

}  // namespace
