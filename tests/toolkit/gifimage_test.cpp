// The toolkit's GIF reader, which also makes its own cursors (the copying
// cursor is a GIF it carries): the first block of an image's codes has no
// bytes before it to carry over, and reading none from before the buffer
// keeps the sanitizer trees clean.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace {

TEST(GifImage, OneAndTwoPixelImagesReadWithTheirColours)
{
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        int width;
        juce::Colour first;
    } cases[] = {
        // One white pixel, index 0 of a two-colour table, transparent index 1.
        {"one pixel",
         {'G',  'I',  'F',  '8',  '9',  'a',  1,    0,    1,    0,    0x80, 0,    0,    0xff, 0xff,
          0xff, 0,    0,    0,    0x21, 0xf9, 4,    1,    0,    0,    1,    0,    0x2c, 0,    0,
          0,    0,    1,    0,    1,    0,    0,    2,    2,    0x44, 1,    0,    0x3b},
         1,
         juce::Colours::white},
        // Two pixels, black then white, of the same table.
        {"two pixels",
         {'G', 'I', 'F', '8', '7', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff,
          0x2c, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0a, 0, 0x3b},
         2,
         juce::Colours::black},
    };
    for (const Case &k : cases) {
        const juce::Image image = juce::ImageFileFormat::loadFrom(k.bytes.data(), k.bytes.size());
        ASSERT_TRUE(image.isValid()) << k.what;
        EXPECT_EQ(image.getWidth(), k.width) << k.what;
        EXPECT_EQ(image.getHeight(), 1) << k.what;
        EXPECT_EQ(image.getPixelAt(0, 0).withAlpha(1.0f), k.first) << k.what;
    }
}

}  // namespace
