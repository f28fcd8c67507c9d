// The toolkit's benchmarks on a private X server, as the window tests are:
// the server started (once per program) and the toolkit's GUI with it.
#ifndef KIV_BENCH_TOOLKIT_ONDISPLAY_H
#define KIV_BENCH_TOOLKIT_ONDISPLAY_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/xvfb.h"

// The toolkit started on the display, or null (said on standard error)
// when there is no X server.
inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> bench_start_display()
{
    std::string why;
    kivtest::XvfbSession *session = kivtest::XvfbSession::shared(&why);
    if (!session) {
        std::fprintf(stderr, "no X server: %s\n", why.c_str());
        return nullptr;
    }
    session->use();
    return std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

#endif
