// The fixture of tests on a display lives with the toolkit's tests, which
// use it too. The application's windows, panels and menus draw with the
// program's look, as they do in the program: its fixture installs it.
#ifndef KIV_TESTS_APP_ONDISPLAY_H
#define KIV_TESTS_APP_ONDISPLAY_H

#include "graphics/menu/lookandfeel.h"
#include "tests/support/ondisplay.h"

namespace kivtest {

class AppOnDisplayTest : public OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (session)
            KivLookAndFeel::makeShared();
    }
    void TearDown() override
    {
        if (session)
            KivLookAndFeel::deleteShared();
        OnDisplayTest::TearDown();
    }
};

}  // namespace kivtest

#endif
