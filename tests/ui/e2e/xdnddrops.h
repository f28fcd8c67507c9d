// Program tests that drop offers on a window from another application: an
// XDND source on a connection of its own drags them to a canvas point.
#ifndef KIV_TESTS_UI_E2E_XDNDDROPS_H
#define KIV_TESTS_UI_E2E_XDNDDROPS_H

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/toolkit/xdndsource.h"
#include "tests/ui/e2e/onscreen.h"

namespace kivtest {

class XdndDrops : public ProgramOnScreen {
protected:
    // Drops the offers on the window at the canvas point; whether the
    // program took them.
    bool drop(const OnScreen &s, std::vector<std::pair<std::string, std::string>> offers, int x, int y)
    {
        Outcome out;
        std::atomic<bool> done{false};
        const juce::Point<int> at(s.canvas.x - s.area.x + x, s.canvas.y - s.area.y + y);
        std::thread t([&] {
            out = Source(session->display(), std::move(offers)).drag(s.window, at);
            done = true;
        });
        serve([&] { return done.load(); }, 120000);
        t.join();
        return out.ran && out.accepted;
    }
};

}  // namespace kivtest

#endif
