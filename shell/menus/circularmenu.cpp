// The box action menu (see circularmenu.h).
#include "shell/menus/circularmenu.h"

#include "graphics/menu/lookandfeel.h"

namespace {

PostCircularMenu::PopupHook &popupHook()
{
    static PostCircularMenu::PopupHook hook;
    return hook;
}

}  // namespace

void PostCircularMenu::setPopupHook(PopupHook hook) { popupHook() = std::move(hook); }

PostCircularMenu::PostCircularMenu(t_object *b, t_object *v) : box(b), view(v) {}

PostCircularMenu::~PostCircularMenu() = default;

void PostCircularMenu::show(t_object *, t_object *, juce::Point<int>, const std::function<void()> &) {}

t_jpopupmenu *PostCircularMenu::makePopup() { return nullptr; }

void PostCircularMenu::popup(juce::Point<int>) {}

void PostCircularMenu::doItemCallback(const char *, int, bool, bool, bool, juce::Component *) {}

void PostCircularMenu::popupAction(t_jmenu *, t_object *, t_jpopupmenu *, int, t_object *, t_object *, bool) {}

bool PostCircularMenu::isPointOverButton(const t_rect &r, double px, double py)
{
    if (r.height < 8)
        return false;
    const double t = 0.1 * r.height;
    return r.x + 7 <= px && px < r.x + 13 && r.y + 7 + t <= py && py < r.y + 7 + (r.height - 14) - t;
}

void PostCircularMenu::paintLogoCircle(juce::Graphics &g, int p, int s, bool over, bool down)
{
    const juce::Colour fill = KivLookAndFeel::themeColour("patcher_circle_fill");
    juce::Colour triangle = KivLookAndFeel::themeColour("patcher_circle_outline");
    if (over || down)
        triangle = triangle.darker(0.7f);
    const float fp = static_cast<float>(p), fs = static_cast<float>(s);
    g.setColour(fill);
    g.fillEllipse(fp, fp, fs, fs);
    juce::Path path;
    path.addTriangle(fp + 0.35f * fs, fp + 0.25f * fs, fp + 0.75f * fs, fp + 0.5f * fs, fp + 0.35f * fs,
                     fp + 0.75f * fs);
    g.setColour(triangle);
    g.fillPath(path);
}
