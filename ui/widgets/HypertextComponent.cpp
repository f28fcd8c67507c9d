/*
 * Shows wrapped text made of styled runs, some of them links, and tells listeners when a link is
 * clicked or newly hovered. Appending only collects runs; a layout then splits them into placed
 * pieces with bounds and a baseline, which painting and hit testing both read. Pieces name their
 * run by index and runs name their link by index, -1 for plain text, so the three lists are
 * emptied together. Layout coordinates leave out the margins and vertical justification, which are
 * added as one offset when painting and taken off again for the mouse.
 */
#include "ui/widgets/HypertextComponent.h"

#include <algorithm>

namespace {

bool is_blank(juce::juce_wchar c) { return c == ' ' || c == '\t'; }
bool is_newline(juce::juce_wchar c) { return c == '\r' || c == '\n'; }

// The characters a run may begin with and still follow the last run
// without a blank between them. (A blank that lands at the start of a line,
// after a line break, takes no room there.)
bool joins_without_blank(juce::juce_wchar c)
{
    return is_blank(c) || juce::String(":;\"'.,)!?/><&=").containsChar(c);
}

}  // namespace

HypertextComponent::HypertextComponent(juce::Viewport *v) : viewport(v)
{
    setName("hypertext");
}

// Adds a run without laying it out, so it shows only after the next layout. A single blank run
// goes between two runs that would otherwise touch: "see" then "here" gives "see here", while
// "see" then ", and" joins directly.
void HypertextComponent::append(const juce::String &text, const juce::Font &font, juce::Colour colour, int link)
{
    juce::String t = text;
    const juce::String before = runs.empty() ? juce::String() : runs.back().text;
    const juce::juce_wchar last = before.isEmpty() ? 0 : before.getLastCharacter();
    // At the very start, or after a run ending in a blank, leading whitespace is dropped so that
    // blanks do not double.
    if (runs.empty() || is_blank(last))
        t = t.trimStart();
    else if (t.isNotEmpty() && !joins_without_blank(t[0]))
        runs.push_back(Run{" ", font, colour, link});
    if (t.isNotEmpty())
        runs.push_back(Run{t, font, colour, link});
}

void HypertextComponent::appendText(const juce::String &text, const juce::Font &font, juce::Colour colour)
{
    append(text, font, colour, -1);
}

void HypertextComponent::appendLink(const juce::String &text, const juce::String &action,
                                    const juce::String &tooltip, const juce::Font &font, juce::Colour colour)
{
    // The link is stored first, so its index is the list's size less one; the run carries that
    // index.
    links.push_back(Link{action, tooltip});
    append(text, font, colour, static_cast<int>(links.size()) - 1);
}

void HypertextComponent::setBorder(int horizontal, int vertical)
{
    borderX = horizontal;
    borderY = vertical;
    relayout();
}

void HypertextComponent::setJustification(juce::Justification j)
{
    if (j == justification)
        return;
    justification = j;
    relayout();
}

void HypertextComponent::clear()
{
    runs.clear();
    links.clear();
    placed.clear();
    textHeight = 0;
    // Both are indices into the links just emptied. Left as they were, a press begun on the old
    // text could count as a click on a new link with the same index.
    pressedLink = hoveredLink = -1;
    setTooltip({});
    repaint();
}

juce::String HypertextComponent::getText() const
{
    juce::String all;
    for (const Run &r : runs)
        all << r.text;
    return all;
}

// Words go on a line while they fit; a word wider than the whole width
// stands alone on its line. Blanks at the start of a line take no room.
void HypertextComponent::layoutFor(float width)
{
    // Two passes: the first breaks the runs into pieces and gives each its x, the second sets y
    // and baseline, which need the line's tallest font. With width 100, words of 40 and blanks of
    // 5, two words end at 85; the third would reach 130 and starts a new line.
    placed.clear();
    struct Line {
        // Index in placed of the line's first piece; the line runs up to the next line's first.
        size_t first;
        float ascent = 0, descent = 0, width = 0;
    };
    std::vector<Line> lines{Line{0}};
    float x = 0;
    auto end_line = [&](const juce::Font &font) {
        Line &l = lines.back();
        // A line with no pieces takes the height of the font that ended it, so empty lines keep
        // their room.
        if (l.ascent == 0 && l.descent == 0) {
            l.ascent = font.getAscent();
            l.descent = font.getDescent();
        }
        lines.push_back(Line{placed.size()});
        x = 0;
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run &run = runs[r];
        const juce::String &t = run.text;
        int i = 0;
        while (i < t.length()) {
            const juce::juce_wchar c = t[i];
            if (is_newline(c)) {
                end_line(run.font);
                ++i;
                continue;
            }
            int j = i + 1;
            const bool blank = is_blank(c);
            // A piece is the longest stretch of only blanks or only non-blanks within one run.
            while (j < t.length() && !is_newline(t[j]) && is_blank(t[j]) == blank)
                ++j;
            const juce::String piece = t.substring(i, j);
            i = j;
            if (blank && x == 0)
                continue;
            const float w = run.font.getStringWidthFloat(piece);
            // Blanks never cause a break themselves: they may hang past the edge, and the next
            // word wraps.
            if (!blank && x > 0 && x + w > width)
                end_line(run.font);
            Line &l = lines.back();
            l.ascent = std::max(l.ascent, run.font.getAscent());
            l.descent = std::max(l.descent, run.font.getDescent());
            placed.push_back(Placed{{x, 0, w, 0}, 0, static_cast<int>(r), blank ? juce::String(" ") : piece});
            x += w;
            // Only words extend the line's width, so trailing blanks do not shift centred or
            // right-aligned text.
            if (!blank)
                l.width = x;
        }
    }
    // A newline at the very end opens a line that nothing fills; it is dropped, so "a" and a
    // newline are one line high.
    if (placed.size() == lines.back().first && lines.size() > 1)
        lines.pop_back();
    float y = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        const Line &l = lines[n];
        const size_t last = n + 1 < lines.size() ? lines[n + 1].first : placed.size();
        float dx = 0;
        if (justification.testFlags(juce::Justification::horizontallyCentred))
            dx = (width - l.width) / 2;
        else if (justification.testFlags(juce::Justification::right))
            dx = width - l.width;
        for (size_t k = l.first; k < last; ++k) {
            Placed &p = placed[k];
            // The shift is held at zero or more: a word wider than the width starts at the left
            // edge instead of being cut there.
            p.bounds = {p.bounds.getX() + std::max(0.0f, dx), y, p.bounds.getWidth(), l.ascent + l.descent};
            // Pieces of different fonts on a line share one baseline, set by the largest ascent.
            p.baseline = y + l.ascent;
        }
        y += l.ascent + l.descent;
    }
    textHeight = runs.empty() ? 0 : y;
    laidOutWidth = width;
}

void HypertextComponent::relayout()
{
    const int outer = viewport ? viewport->getWidth() : getWidth();
    const float width = static_cast<float>(std::max(0, outer - 2 * borderX));
    layoutFor(width);
    if (viewport) {
        const int height = static_cast<int>(std::ceil(textHeight)) + 2 * borderY;
        // Text too tall for the viewport is laid out again, narrower by the scroll bar. A viewport
        // 200 wide with side margins of 10 and a bar of 12 goes from 180 to 168, and the component
        // becomes 188 wide.
        if (height > viewport->getHeight() && viewport->getScrollBarThickness() < outer) {
            layoutFor(std::max(0.0f, width - static_cast<float>(viewport->getScrollBarThickness())));
            setSize(outer - viewport->getScrollBarThickness(), static_cast<int>(std::ceil(textHeight)) + 2 * borderY);
        } else {
            setSize(outer, height);
        }
    }
    repaint();
}

void HypertextComponent::resized()
{
    // With a viewport, relayout has laid the text out before it sets the size, so nothing is left
    // to do here.
    if (!viewport && static_cast<float>(getWidth() - 2 * borderX) != laidOutWidth)
        layoutFor(static_cast<float>(std::max(0, getWidth() - 2 * borderX)));
}

// The text's offset inside the component: the margins, and centred or at
// the bottom when the justification says so and there is room.
static juce::Point<float> text_origin(const HypertextComponent &h, int bx, int by)
{
    // For a height of 100, margins of 10 and text 40 high the room is 40: centred text starts at
    // 30, bottom text at 50. Text taller than the room stays at the top margin.
    const float room = static_cast<float>(h.getHeight() - 2 * by) - h.getTextHeight();
    float dy = 0;
    if (room > 0 && h.getJustification().testFlags(juce::Justification::verticallyCentred))
        dy = room / 2;
    else if (room > 0 && h.getJustification().testFlags(juce::Justification::bottom))
        dy = room;
    return {static_cast<float>(bx), static_cast<float>(by) + dy};
}

void HypertextComponent::paint(juce::Graphics &g)
{
    const juce::Point<float> o = text_origin(*this, borderX, borderY);
    for (const Placed &p : placed) {
        // Blanks are not drawn, so an underline breaks between words.
        if (p.run < 0 || p.text == " ")
            continue;
        const Run &r = runs[static_cast<size_t>(p.run)];
        // The font's own underline is taken off, as the line is drawn separately below.
        g.setFont(r.font.withStyle(r.font.getStyleFlags() & ~juce::Font::underlined));
        g.setColour(r.colour);
        const float x = o.x + p.bounds.getX(), baseline = o.y + p.baseline;
        g.drawSingleLineText(p.text, juce::roundToInt(x), juce::roundToInt(baseline));
        // The underline is drawn here: a glyph drawn from a stand-in face
        // loses the font's underline.
        if (r.font.isUnderlined()) {
            // On whole pixels, so the line shows in the run's own colour.
            const int thickness = std::max(1, juce::roundToInt(r.font.getHeight() / 14.0f));
            const int y = juce::roundToInt(baseline + r.font.getDescent() / 2.0f);
            g.fillRect(juce::roundToInt(x), y, juce::roundToInt(p.bounds.getWidth()), thickness);
        }
    }
}

int HypertextComponent::getLinkAt(juce::Point<float> point) const
{
    const juce::Point<float> local = point - text_origin(*this, borderX, borderY);
    // Blank pieces count here, so the gap between two words of a link belongs to the link.
    for (const Placed &p : placed)
        if (p.bounds.contains(local))
            return runs[static_cast<size_t>(p.run)].link;
    return -1;
}

juce::Rectangle<float> HypertextComponent::getLinkBounds(int link) const
{
    const juce::Point<float> o = text_origin(*this, borderX, borderY);
    for (const Placed &p : placed)
        if (p.text != " " && runs[static_cast<size_t>(p.run)].link == link && link >= 0)
            return p.bounds + o;
    return {};
}

void HypertextComponent::addLinkListener(Listener *listener)
{
    if (listener && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void HypertextComponent::removeLinkListener(Listener *listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

// Takes -1 for no link; other values must be valid indices into links.
void HypertextComponent::hover(int link)
{
    hoveredLink = link;
    setMouseCursor(link >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    setTooltip(link >= 0 ? links[static_cast<size_t>(link)].tooltip : juce::String());
}

void HypertextComponent::mouseDown(const juce::MouseEvent &e)
{
    pressedLink = getLinkAt(e.position);
    if (pressedLink >= 0)
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void HypertextComponent::mouseUp(const juce::MouseEvent &e)
{
    const int link = pressedLink;
    pressedLink = -1;
    // A click needs press and release on the same link; dragging off it cancels.
    if (link < 0 || getLinkAt(e.position) != link)
        return;
    // A listener may clear the text it was told of: the action is copied.
    const juce::String action = links[static_cast<size_t>(link)].action;
    // Listeners are called from a copy, newest first, so they may add or remove listeners
    // meanwhile; the loop ends if one deletes this component.
    const std::vector<Listener *> told = listeners;
    juce::Component::SafePointer<HypertextComponent> alive(this);
    for (auto l = told.rbegin(); l != told.rend() && alive; ++l)
        (*l)->linkClicked(this, action);
}

void HypertextComponent::mouseMove(const juce::MouseEvent &e)
{
    const int link = getLinkAt(e.position);
    // Listeners hear of a link once on entering it, not at each move within it.
    if (link != hoveredLink) {
        hover(link);
        if (link >= 0)
            for (Listener *l : listeners)
                l->mouseOverLink(this, links[static_cast<size_t>(link)].action);
    }
}

// Forgetting the link here lets coming back to it be announced again.
void HypertextComponent::mouseExit(const juce::MouseEvent &) { hover(-1); }
