// What the holder windows show, against committed reference pictures: a
// document of fifty boxes to show, and the comparison of an area of the
// test display with a picture of tests/ui/windows/references/ by the rule
// for whole windows (each channel within 8/255 on 99.5 % of the pixels).
// KIV_FREEZE_REFERENCES=1 writes the picture anew once the area stands
// still.
#ifndef KIV_TESTS_UI_WINDOWS_ONSCREENPICTURE_H
#define KIV_TESTS_UI_WINDOWS_ONSCREENPICTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ondisplay.h"
#include "tests/support/screenshot.h"
#include "tests/ui/uitest.h"

namespace kivtest {

// Fifty object boxes in ten rows of five, 80 by 30 apart, inside a patcher
// of the rectangle given.
inline std::string fifty_box_document(const std::string &rect)
{
    static const char *texts[] = {"t b", "print", "+ 1", "t b b", "print fifty"};
    std::vector<std::string> boxes;
    for (int i = 0; i < 50; ++i)
        boxes.push_back(ui_box("obj-" + std::to_string(i + 1), texts[i % 5], 10 + 80 * (i % 5), 10 + 30 * (i / 5),
                               70, 22));
    return ui_document(boxes, {}, "\"rect\": " + rect);
}

// Whether the area comes to show the reference picture of the name (half
// a minute at most); what it showed is kept as a screenshot beside it.
inline testing::AssertionResult area_shows(InputDriver &input, const std::string &name, const ScreenRect &area)
{
    const std::string file = std::string(KIV_TESTS_DIR) + "/ui/windows/references/" + name + ".png";
    const char *freeze = std::getenv("KIV_FREEZE_REFERENCES");
    if (freeze && *freeze && std::string(freeze) != "0") {
        Pixels last;
        int same = 0;
        serve_until([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const Pixels shot = screenshot(input, area);
            same = shot.width > 0 && shot.argb == last.argb ? same + 1 : 0;
            last = shot;
            return same >= 10;
        }, 20000);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        if (!write_png(last, file))
            return testing::AssertionFailure() << "could not write " << file;
    }
    const Pixels reference = read_png(file);
    if (reference.width == 0)
        return testing::AssertionFailure() << "no reference picture " << file;
    Pixels shot;
    testing::AssertionResult agreed = testing::AssertionFailure();
    serve_until([&] {
        shot = screenshot(input, area);
        agreed = images_agree(shot.view(), reference.view());
        return bool(agreed);
    }, 30000);
    write_png(shot, screenshot_path("windows_" + name));
    if (!agreed)
        agreed << "\n  the screen: " << screenshot_path("windows_" + name) << "\n  the reference: " << file;
    return agreed;
}

}  // namespace kivtest

#endif
