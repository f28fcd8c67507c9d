#include "ui/docs/lessondesc.h"

#include <algorithm>
#include <cmath>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/base/kiv_assert.h"
#include "kiv/jpatcherapi.h"
#include "kiv/translate.h"

namespace {

// Where the user last dropped a panel: its right edge's distance from
// the owner view's right edge, and its top's from the view's top.
struct LessonDescState {
    double xoffset = 20;
    double yoffset = 10;
};

LessonDescState s_desc;

double or_zero(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

t_size lessondesc_size(long number, const char *text, t_size intro)
{
    if (number == kLessonPanelCompleted)
        return {385, 142};
    if (number == kLessonPanelIntro)
        return {std::max(0.0, or_zero(intro.width)) + 20, std::max(0.0, or_zero(intro.height)) + 46};
    const char *family = systemfontname();
    const juce::Font font(juce::String::fromUTF8(family ? family : ""), 12.0f, juce::Font::plain);
    juce::AttributedString s;
    s.setWordWrap(juce::AttributedString::byWord);
    s.append(juce::String::fromUTF8(text ? text : ""), font);
    juce::TextLayout layout;
    layout.createLayout(s, 204.0f);
    const int lines = layout.getNumLines();
    return {220, (lines + 1) * std::round(font.getHeight()) + 32};
}

t_pt lessondesc_place(long number, t_rect owner, double offset, t_size size)
{
    if (number == kLessonPanelIntro)
        return {or_zero(owner.x) + or_zero(offset) - 0.5 * size.width, or_zero(owner.y) + 30};
    return {or_zero(owner.x) + or_zero(offset) + s_desc.xoffset - size.width, or_zero(owner.y) + s_desc.yoffset};
}

void lessondesc_dragged(t_rect panel, t_rect owner, double offset)
{
    KIV_ASSERT_MAIN_THREAD();
    // The view's right edge is where the lesson window's offset puts it.
    s_desc.xoffset = or_zero(panel.x + panel.width - (owner.x + offset));
    s_desc.yoffset = or_zero(panel.y - owner.y);
}

std::string lessondesc_title(long number)
{
    if (number == kLessonPanelCompleted)
        return str_tr("Lesson Completed");
    if (number == kLessonPanelIntro)
        return str_tr("How to Use Lessons");
    return std::string(str_tr("Step")) + " " + std::to_string(number);
}

void lessondesc_reset() { s_desc = LessonDescState{}; }
