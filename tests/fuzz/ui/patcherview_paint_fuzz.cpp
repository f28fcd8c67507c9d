// Fuzz target for painting patcher views: any bytes become a document
// (object, inlet, outlet, comment, preset and unknown boxes anywhere:
// huge, negative and empty rectangles; cords between them with any bends;
// the patcher's zoom, lock, presentation and grid settings), opened as a
// patcher, shown by a view without a window and painted offscreen at
// zooms of the bytes: the whole canvas, an area anywhere and the selected
// boxes, with boxes moved to NaN or far out and the zoom set to anything
// between the paints. Beside the sanitizers' checks it asserts that every
// image made has a size an image may have.
#include <fuzzer/FuzzedDataProvider.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/object.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/ui/uitest.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("patcherview_paint_fuzz", what, text);
}

// A number of the document: mostly an ordinary coordinate, sometimes one a
// damaged file or a careless script gives.
double number(FuzzedDataProvider &in)
{
    static const double odd[] = {1e300, -1e300, 1e308, -1e12, 1e12, 0, -0.5, 1073741824.0};
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 40)
        return odd[kind % 8];
    // Up to 512 either way: an export's image grows with the square of the
    // canvas, and one of the canvas a box 4,000 wide spans takes seconds.
    return in.ConsumeIntegral<int16_t>() / 64.0;
}

// What may arrive at run time, not through a file: NaN and infinities too.
double any_number(FuzzedDataProvider &in)
{
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 16)
        return kind & 1 ? std::nan("") : (kind & 2 ? INFINITY : -INFINITY);
    return number(in);
}

std::string json_number(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string json_rect(FuzzedDataProvider &in)
{
    std::string r = "[";
    for (int i = 0; i < 4; ++i)
        r += (i ? ", " : "") + json_number(number(in));
    return r + "]";
}

std::string box_record(FuzzedDataProvider &in, int id)
{
    static const char *const texts[] = {"loadbang", "print odd", "pack 0 0 0", "nosuchobject 1 2", "+ 1",
                                        "t b b", "route a b c", ""};
    static const char *const classes[] = {"newobj", "newobj", "newobj", "inlet", "outlet", "comment", "preset",
                                          "bpatcher"};
    const char *kind = classes[in.ConsumeIntegralInRange<int>(0, 7)];
    std::string record = R"({"box": {"id": "obj-)" + std::to_string(id) + R"(", "kivclass": ")" + kind +
                         R"(", "text": ")" + texts[in.ConsumeIntegralInRange<int>(0, 7)] +
                         R"(", "numinlets": )" + std::to_string(in.ConsumeIntegralInRange<int>(0, 4)) +
                         R"(, "numoutlets": )" + std::to_string(in.ConsumeIntegralInRange<int>(0, 4)) +
                         R"(, "patching_rect": )" + json_rect(in);
    if (in.ConsumeBool())
        record += R"(, "presentation": 1, "presentation_rect": )" + json_rect(in);
    if (in.ConsumeBool())
        record += R"(, "background": 1)";
    return record + "}}";
}

std::string cord_record(FuzzedDataProvider &in, int boxes)
{
    std::string record = R"({"patchline": {"source": ["obj-)" +
                         std::to_string(in.ConsumeIntegralInRange<int>(0, boxes - 1)) + R"(", )" +
                         std::to_string(in.ConsumeIntegralInRange<int>(0, 3)) + R"(], "destination": ["obj-)" +
                         std::to_string(in.ConsumeIntegralInRange<int>(0, boxes - 1)) + R"(", )" +
                         std::to_string(in.ConsumeIntegralInRange<int>(0, 3)) + "]";
    if (const int bends = in.ConsumeIntegralInRange<int>(0, 7)) {
        record += R"(, "midpoints": [)";
        for (int i = 0; i < bends; ++i)
            record += (i ? ", " : "") + json_number(number(in));
        record += "]";
    }
    return record + "}}";
}

std::string document(FuzzedDataProvider &in)
{
    const int boxes = in.ConsumeIntegralInRange<int>(1, 6);
    std::string text = R"({"patcher": {"fileversion": 1, "rect": )" + json_rect(in) +
                       R"(, "zoomfactor": )" + json_number(number(in)) +
                       R"(, "locked": )" + std::to_string(in.ConsumeIntegralInRange<int>(0, 1)) +
                       R"(, "openinpresentation": )" + std::to_string(in.ConsumeIntegralInRange<int>(0, 1)) +
                       R"(, "gridonopen": )" + std::to_string(in.ConsumeIntegralInRange<int>(0, 1)) +
                       R"(, "boxes": [)";
    for (int i = 0; i < boxes; ++i)
        text += (i ? ", " : "") + box_record(in, i);
    text += R"(], "lines": [)";
    for (int i = 0, n = in.ConsumeIntegralInRange<int>(0, 6); i < n; ++i)
        text += (i ? ", " : "") + cord_record(in, boxes);
    return text + "]}}";
}

void check_image(t_jsurface *s)
{
    if (!s)
        return;
    const long w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
    if (!jgraphics_size_ok(w, h))
        fail("an export made an image of a size no image has", std::to_string(w) + " x " + std::to_string(h));
    jgraphics_surface_destroy(s);
}

std::vector<t_object *> boxes_of(t_object *p)
{
    std::vector<t_object *> boxes;
    for (t_object *box = jpatcher_get_firstobject(p); box; box = jbox_get_nextobject(box))
        boxes.push_back(box);
    return boxes;
}

void paint(t_object *view, t_object *p, FuzzedDataProvider &in)
{
    static const long dpis[] = {72, 96, 150, 216, 300, 0};
    const long dpi = dpis[in.ConsumeIntegralInRange<int>(0, 5)];
    const std::vector<t_object *> boxes = boxes_of(p);
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        check_image(patcherview_getexportimagesurface_ex(view, dpi, 0, nullptr, 0, in.ConsumeBool(), nullptr));
        break;
    case 1: {
        const t_rect area{any_number(in), any_number(in), any_number(in), any_number(in)};
        check_image(patcherview_getexportimagesurface_ex(view, dpi, 0, nullptr, in.ConsumeBool(), 0, &area));
        break;
    }
    case 2: {
        std::vector<t_atom> chosen;
        for (t_object *box : boxes)
            if (in.ConsumeBool()) {
                chosen.emplace_back();
                atom_setobj(&chosen.back(), box);
            }
        check_image(patcherview_getexportimagesurface_ex(view, dpi, static_cast<long>(chosen.size()), chosen.data(),
                                                         in.ConsumeBool(), 0, nullptr));
        break;
    }
    case 3:
        object_attr_setfloat(view, gensym("zoomfactor"), any_number(in));
        break;
    case 4: {
        t_atom r[4];
        for (t_atom &a : r)
            atom_setfloat(&a, any_number(in));
        object_attr_setvalueof(boxes[in.ConsumeIntegralInRange<size_t>(0, boxes.size() - 1)],
                               gensym("patching_rect"), 4, r);
        break;
    }
    default:
        object_attr_setlong(view, gensym("locked"), in.ConsumeBool());
        break;
    }
}

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // The views' components live on the toolkit's message thread; there
    // is no display, and none is needed to paint into images.
    juce::MessageManager::getInstance();
    kivfuzz::start_quietly();
    patcherview_initclass();
    // The toolkit reads every font file of the system at its first text:
    // once here, seconds the first input would seem to take.
    juce::Font(12.0f).getTypefacePtr();
}

}  // namespace

#include "fontconfig_leaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    FuzzedDataProvider in(data, size);
    t_object *p = kivtest::ui_patcher(document(in));
    if (!p)
        return 0;
    if (t_object *view = kivtest::ui_bareview(p)) {
        for (int i = 0, n = in.ConsumeIntegralInRange<int>(1, 5); i < n && !boxes_of(p).empty(); ++i)
            paint(view, p, in);
        object_free(view);
    }
    object_free(p);
    return 0;
}
