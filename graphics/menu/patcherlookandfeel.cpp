#include "graphics/menu/patcherlookandfeel.h"

#include "kernel/base/kiv_assert.h"
#include "kiv/attr.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

constexpr long kDynamically = 0;
constexpr long kSystemDefault = 2;
// What the system asks of scroll bars here: always shown (it has no
// overlay bars that come and go).
constexpr long kSystemScrollBars = 1;
constexpr int kFadeOutMs = 700;
constexpr int kFadingWidth = 11;
constexpr int kStayingWidth = 15;

// The preference as the application object holds it; "Dynamically" when
// there is none, as the preferences read then.
long scrollbar_mode()
{
    t_object *app = gensym("kiv")->s_thing;
    long mode = app && !object_isnogood(app) ? static_cast<long>(object_attr_getlong(app, gensym("setscrollbarmode")))
                                             : kDynamically;
    return mode == kSystemDefault ? kSystemScrollBars : mode;
}

}  // namespace

PatcherLookAndFeel *PatcherLookAndFeel::instance = nullptr;

PatcherLookAndFeel::~PatcherLookAndFeel()
{
    if (instance == this)
        instance = nullptr;
}

PatcherLookAndFeel *PatcherLookAndFeel::getInstance()
{
    KIV_ASSERT_MAIN_THREAD();
    if (!instance)
        instance = new PatcherLookAndFeel();
    return instance;
}

int PatcherLookAndFeel::getScrollbarFadeOutTime() { return scrollbar_mode() == kDynamically ? kFadeOutMs : 0; }

int PatcherLookAndFeel::getDefaultScrollbarWidth()
{
    return getScrollbarFadeOutTime() >= 1 ? kFadingWidth : kStayingWidth;
}
