// Pictures of the views against frozen reference images, made once by the
// test itself and looked at: KIV_FREEZE_REFERENCES=1 writes them anew
// instead of comparing.
#ifndef KIV_TESTS_UI_UIREFERENCE_H
#define KIV_TESTS_UI_UIREFERENCE_H

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

#include "tests/support/ondisplay.h"

namespace kivtest {

// The image against the PNG file (a path without its ".png").
inline void ui_against_reference(const std::string &path, const juce::Image &image)
{
    const juce::File file(path + ".png");
    if (std::getenv("KIV_FREEZE_REFERENCES")) {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream stream(file);
        juce::PNGImageFormat().writeImageToStream(image, stream);
    }
    const juce::Image reference = juce::ImageFileFormat::loadFrom(file);
    ASSERT_TRUE(reference.isValid()) << file.getFullPathName();
    EXPECT_TRUE(images_match(image, reference)) << path;
}

}  // namespace kivtest

#endif
