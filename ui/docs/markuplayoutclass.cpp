// The "layout" class: one markup parse by direct calls, for the markup box
// and for callers that drive a markup component themselves (the box-text
// completion popup). Made for one parse and freed after it.
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "ui/docs/MarkupComponent.h"
#include "ui/docs/markuplayout.h"

// Turns one markup parse into an object driven by messages. A caller hands over a component, sets
// style and background, gives the text with initparsing, and parse passes all of it to
// markup_layout and lets the component resize itself. The component and the element table are
// borrowed, so both have to live until the parse is done; the style and the copy of the text
// belong to the object. setcomponent comes first, because the steps that touch the component are
// skipped while it is null and are not made up for later.
struct t_layout {
    t_object ob;
    MarkupComponent *component;  // borrowed
    t_atom_long justification;
    MarkupStyle *style;
    std::string *text;  // the prepared text, null before "initparsing"
    t_hashtab *elements;  // borrowed, may be null
};

namespace {

t_kivclass *s_class = nullptr;

void *layout_new()
{
    // Null until layout_initclass has registered the class.
    auto *x = s_class ? static_cast<t_layout *>(object_alloc(s_class)) : nullptr;
    if (x)
        x->style = new MarkupStyle();
    return x;
}

void layout_free(t_layout *x)
{
    delete x->style;
    delete x->text;
}

void layout_setcomponent(t_layout *x, MarkupComponent *c) { x->component = c; }

void layout_setjustification(t_layout *x, long j)
{
    x->justification = j;
    if (!x->component)
        return;
    // 1 centres, 2 aligns right; 0 and other values align left.
    x->component->getLayout()->setJustification(j == 1   ? juce::Justification::centred
                                                : j == 2 ? juce::Justification::centredRight
                                                         : juce::Justification::centredLeft);
}

void layout_setinitialfont(t_layout *x, t_symbol *face, long size, t_jrgba *colour)
{
    x->style->face = face;
    x->style->size = size;
    // A null colour keeps the one set before, at first the black of MarkupStyle.
    if (colour)
        x->style->textcolour = *colour;
}

void layout_setlinkstyle(t_layout *x, long bold, long underline, t_jrgba *colour)
{
    x->style->linkbold = bold;
    x->style->linkunderline = underline;
    if (colour)
        x->style->linkcolour = *colour;
}

void layout_setbgcolor(t_layout *x, t_jrgba *c)
{
    if (x->component && c)
        x->component->setBackgroundColor(juce::Colour::fromFloatRGBA(
            static_cast<float>(c->red), static_cast<float>(c->green), static_cast<float>(c->blue),
            static_cast<float>(c->alpha)));
}

void layout_initparsing(t_layout *x, char *text, t_hashtab *elements)
{
    // A second call replaces the text. Null text becomes an empty string, so parse still runs, as
    // it tests the pointer and not the contents.
    delete x->text;
    x->text = new std::string(text ? text : "");
    x->elements = elements;
    // Scrolls back to the top, so that new text does not open at the offset of the old one.
    if (x->component)
        if (juce::Viewport *v = x->component->getViewport())
            v->setViewPosition(0, 0);
}

long layout_parse(t_layout *x)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x->component || !x->text)
        return 0;
    MarkupError error;
    const bool ok = markup_layout(*x->component->getLayout(), x->text->c_str(), x->elements, *x->style, &error);
    // Runs after a failed parse too, because the runs before the error stay in the hypertext and
    // need their size.
    x->component->resized();
    if (!ok) {
        object_error(&x->ob, "parsing error at line %ld: %s", error.line, error.message.c_str());
        post("text: %s", error.wrapped.c_str());
    }
    return ok ? 1 : 0;
}

}  // namespace

void layout_initclass()
{
    if (s_class)
        return;
    auto b = classbuild<t_layout>::make<layout_new, layout_free>("layout");
    b.addmethod<layout_setcomponent, A_CANT>("setcomponent");
    b.addmethod<layout_setjustification, A_CANT>("setjustification");
    b.addmethod<layout_setinitialfont, A_CANT>("setinitialfont");
    b.addmethod<layout_setlinkstyle, A_CANT>("setlinkstyle");
    b.addmethod<layout_setbgcolor, A_CANT>("setbgcolor");
    b.addmethod<layout_initparsing, A_CANT>("initparsing");
    b.addmethod<layout_parse, A_CANT>("parse");
    // Set after a successful registration, so a failed one can be tried again.
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_class = b.klass();
}
