/*
 * Draws a list of lessons and turns mouse movement over it into hover, press and click. The row
 * count and row contents are asked of the owner by message each time, so nothing about a lesson is
 * cached here. Painting and hit testing meet in the model's shared fields: painting records the
 * row width, the mouse code derives the hovered row and button state from it, and the next repaint
 * draws the button accordingly. A separate bubble reads its lesson directly and hides itself on a
 * timer.
 */
#include "ui/docs/LessonListComponent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kiv/jcolor.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "ui/docs/lesson.h"

namespace {

juce::Colour theme(const char *name)
{
    // Opaque black stands unless the lookup writes another colour.
    t_jrgba on{0, 0, 0, 1}, off{};
    jcolor_getcolor(gensym(name), &on, &off);
    // Non-finite components are replaced before the clamp, because clamping a NaN gives NaN back.
    // So 1.2 becomes 1, while NaN and infinity become 0.
    auto c = [](double v) { return static_cast<float>(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0); };
    return juce::Colour::fromFloatRGBA(c(on.red), c(on.green), c(on.blue), c(on.alpha));
}

juce::Colour status_colour(long status)
{
    t_jrgba c{0, 0, 0, 1};
    lesson_colorforstate(status, &c);
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

juce::Font system_font(float size, bool bold)
{
    const char *family = systemfontname();
    return juce::Font(juce::String::fromUTF8(family ? family : ""), size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::String text(const char *s) { return juce::String::fromUTF8(s ? s : ""); }

// The surface's pixels as an image; an empty image without pixels.
juce::Image image_of(t_jsurface *s)
{
    const long w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
    // Sizes above 8192 on either side count as no image, which also bounds the allocation below.
    if (!s || w <= 0 || h <= 0 || w > 8192 || h > 8192)
        return {};
    int linestride = 0, pixelstride = 0;
    const unsigned char *px = jgraphics_image_surface_lockpixels_readonly(s, 0, 0, int(w), int(h), &linestride, &pixelstride);
    if (!px)
        return {};
    // The image starts cleared, so a surface whose pixels are not 4 bytes wide yields a valid but
    // fully transparent image.
    juce::Image out(juce::Image::ARGB, int(w), int(h), true);
    if (pixelstride == 4) {
        juce::Image::BitmapData to(out, juce::Image::BitmapData::writeOnly);
        // Rows are copied one by one because the two line strides may differ: at width 300 each
        // row copies 1200 bytes, even if the source advances by more. The bytes are not converted,
        // so both sides must use the same channel order.
        for (int y = 0; y < h; ++y)
            std::memcpy(to.getLinePointer(y), px + size_t(y) * size_t(linestride), size_t(w) * 4);
    }
    // Pairs with the successful lock above; a return added between the two must unlock as well.
    jgraphics_image_surface_unlockpixels_readonly(s, px);
    return out;
}

// The "new" badge: the icon with its black made red, when it is found.
void draw_new_badge(juce::Graphics &g)
{
    // The lookup and the SVG parse run once, on the first new lesson painted. A failure is kept
    // too: the pointer stays null and later calls draw nothing.
    static std::unique_ptr<juce::Drawable> icon = [] {
        char name[KIV_PATH_CHARS] = "novel.svg";
        short path = 0;
        t_fourcc type = 0;
        char full[KIV_PATH_CHARS] = "";
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0 || path_toabsolutesystempath(path, name, full) != 0)
            return std::unique_ptr<juce::Drawable>();
        auto d = juce::Drawable::createFromSVGFile(juce::File(text(full)));
        if (d)
            d->replaceColour(juce::Colours::black, juce::Colours::red);
        return d;
    }();
    if (icon)
        icon->drawWithin(g, juce::Rectangle<float>(9, 8, 25, 25), juce::RectanglePlacement::centred, 1.0f);
}

void draw_button(juce::Graphics &g, int w, long status, bool over)
{
    // The circle spans w - 87 to w - 42 across and 25 to 70 down. handleMouse tests the same
    // numbers, so move both together.
    const juce::Rectangle<float> circle(float(w - 87), 25, 45, 45);
    g.setColour(juce::Colours::white.withAlpha(over ? 0.9f : 0.64f));
    g.fillEllipse(circle);
    g.setColour(juce::Colours::darkgrey);
    g.drawEllipse(circle, 5);
    juce::Path triangle;
    // Status 4 gets a triangle pointing down, every other status one pointing right.
    if (status == 4)
        triangle.addTriangle(float(w - 77), 42, float(w - 65), 58, float(w - 53), 42);
    else
        triangle.addTriangle(float(w - 70), 38, float(w - 53), 48, float(w - 70), 58);
    g.fillPath(triangle);
}

}  // namespace

int LessonList::getNumRows()
{
    // Stays 0 without an owner, which gives an empty list.
    long count = 0;
    if (owner)
        object_method(owner, gensym("getitemcount"), &count);
    return static_cast<int>(std::clamp(count, 0L, 1000000L));
}

void LessonList::paintListBoxItem(int row, juce::Graphics &g, int w, int h, bool)
{
    // Kept for handleMouse, which needs the width the button was placed with.
    lastWidth = w;
    // Rows count from zero, so the first row takes the row2 colour.
    g.fillAll(theme(row % 2 == 0 ? "lessonbrowser_row2_background" : "lessonbrowser_row1_background"));
    // Everything is preset because the owner may be null; text() turns a null string into an empty
    // one.
    t_jsurface *cover = nullptr;
    const char *title = nullptr, *description = nullptr, *statustext = nullptr, *date = nullptr;
    long status = 0, isnew = 0;
    if (owner)
        object_method(owner, gensym("getitem"), reinterpret_cast<void *>(static_cast<t_ptr_int>(row)), &cover, &title,
                      &description, &statustext, &date, &status, &isnew);
    const juce::Colour textColour = theme("patcherbrowser_results_textcolor");
    // The badge covers x 9 to 34, so a new lesson's title moves from 17 to 37.
    const int x0 = isnew ? 37 : 17;
    if (isnew)
        draw_new_badge(g);
    g.setColour(textColour);
    g.setFont(system_font(13, true));
    // The title ends at w - 140 with or without the badge, 10 pixels short of the cover. At w =
    // 400 a new lesson has 400 - 140 - 37 = 223 pixels, ending at 260. A narrow row clamps to 0.
    const int titleWidth = std::max(0, w - 140 - x0);
    g.drawFittedText(text(title), x0, 10, titleWidth, 20, juce::Justification::centredLeft, 1);
    g.setFont(system_font(13, false));
    g.drawFittedText(text(description), 17, 30, std::max(0, w - 157), 40, juce::Justification::topLeft, 3);
    juce::AttributedString line;
    line.append(text(statustext), system_font(13, status != 0 && status != 4), status_colour(status));
    if (date && *date)
        line.append("  " + text(date), system_font(13, false), textColour);
    line.setJustification(juce::Justification::centredLeft);
    line.draw(g, juce::Rectangle<float>(17, 70, float(std::max(0, w - 157)), 20));
    if (const juce::Image image = image_of(cover); image.isValid())
        g.drawImageWithin(image, w - 130, 0, 130, h, juce::RectanglePlacement::centred);
    // Drawn last because the button lies on top of the cover, which takes the rightmost 130
    // pixels. Status 5 gets no button even when hovered.
    if (row == hovered && status != 5)
        draw_button(g, w, status, overButton);
}

LessonListComponent::LessonListComponent(t_object *o) : owner(o)
{
    model = std::make_unique<LessonList>(owner);
    list = std::make_unique<juce::ListBox>("lessons", model.get());
    list->setRowHeight(kRowHeight);
    list->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(*list);
    // The nested flag also reports events from the list's row components, so event positions may
    // be relative to any of them and are converted to the list's coordinates before use.
    list->addMouseListener(this, true);
}

LessonListComponent::~LessonListComponent()
{
    // Listener and model are detached while both still exist.
    list->removeMouseListener(this);
    list->setModel(nullptr);
}

void LessonListComponent::resized() { list->setBounds(getLocalBounds()); }

void LessonListComponent::handleMouse(const juce::MouseEvent &e, bool pressed)
{
    handleMouse(e.getEventRelativeTo(list.get()).getPosition(), pressed);
}

void LessonListComponent::handleMouse(juce::Point<int> p, bool pressed)
{
    LessonList &m = *model;
    const int before = m.hovered;
    const bool wasPressed = m.pressed, wasOver = m.overButton;
    // A point outside the list gives -1, which is how leaving the list clears the hover.
    const int row = list->getLocalBounds().contains(p) ? list->getRowContainingPosition(p.x, p.y) : -1;
    if (row < 0 || row >= m.getNumRows()) {
        m.hovered = -1;
        m.pressed = m.overButton = false;
    } else {
        // The row's position is relative to the list's top left, scrolling included. If a row
        // begins at y = -30, a point at y = 10 is 40 pixels into it. With a width of 400, the
        // button is hit for rx 313 to 357 and ry 25 to 69: the circle's bounding square, not the
        // circle itself.
        const juce::Rectangle<int> r = list->getRowPosition(row, true);
        const int rx = p.x - r.getX(), ry = p.y - r.getY();
        m.hovered = row;
        m.pressed = pressed;
        m.overButton = rx >= m.lastWidth - 87 && rx < m.lastWidth - 42 && ry >= 25 && ry < 70;
    }
    // Repaints only on a change, so moving within one row costs no redraw.
    if (m.hovered != before || m.pressed != wasPressed || m.overButton != wasOver)
        list->repaint();
}

void LessonListComponent::mouseUp(const juce::MouseEvent &e)
{
    // Refreshes the hover first, so the row under the release is reported, and a release outside
    // the rows sends nothing.
    handleMouse(e, false);
    const int row = model->hovered;
    if (row < 0 || !owner)
        return;
    const juce::Point<int> p = e.getEventRelativeTo(list.get()).getPosition();
    // The point is in list coordinates, not relative to the row.
    object_method(owner, gensym("itemclicked"), reinterpret_cast<void *>(static_cast<t_ptr_int>(row)),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(p.x)),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(p.y)));
}

LessonBubble::LessonBubble(t_lesson *l) : lesson(l)
{
    // Set on the default look and feel rather than on this bubble, with the theme's colour at
    // construction time.
    juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::BubbleComponent::backgroundColourId,
                                                         theme("toolbar_background_inactive"));
    setAllowedPlacement(juce::BubbleComponent::below);
}

void LessonBubble::getContentSize(int &width, int &height)
{
    const LessonInfo info = lesson_info(lesson);
    const juce::String title = text(info.title ? info.title->s_name : "");
    // Measured with the same bold 14 font that paintContent uses for the title. A title 200.3
    // pixels wide gives 201 + 15 = 216; one of up to 115 pixels gets the minimum of 130.
    width = std::max(130, static_cast<int>(std::ceil(system_font(14, true).getStringWidthFloat(title))) + 15);
    height = 78;
}

void LessonBubble::paintContent(juce::Graphics &g, int width, int)
{
    const LessonInfo info = lesson_info(lesson);
    long status = 0;
    lesson_status(lesson, nullptr, &status);
    g.setColour(status_colour(status));
    g.setFont(system_font(13, false));
    g.drawText(text(lesson_statustext(status)), 5, 3, width - 3, 15, juce::Justification::centredLeft, true);
    const juce::Colour textColour = theme("patcherbrowser_results_textcolor");
    g.setColour(textColour);
    g.setFont(system_font(14, true));
    g.drawText(text(info.title ? info.title->s_name : ""), 5, 20, width - 3, 18, juce::Justification::centredLeft,
               true);
    // A zero estimate leaves its line blank; the bubble's height stays the same.
    if (info.estimated != 0) {
        g.setFont(system_font(13, false));
        char minutes[64];
        std::snprintf(minutes, sizeof minutes, "%ld minutes", info.estimated);
        g.drawText(text(minutes), 5, 45, width - 3, 15, juce::Justification::centredLeft, true);
    }
}

void LessonBubble::timerCallback()
{
    // Timers repeat until stopped, so this makes the hiding happen once. The bubble is hidden, not
    // deleted.
    stopTimer();
    setVisible(false);
}
