// The drawing part's service objects: the fonts that measure box text, and
// its piece of the core service and of the patcher interface library (style
// attributes, theme colours, box layers, fills, drawing objects let go).
// Every operation calls the part's function of the same name with the same
// arguments and gives back its result. The objects hold no state and last
// for the run.
#include "graphics/colour/dynamiccolor.h"
#include "graphics/style/fill.h"
#include "graphics/style/styleattr.h"
#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/dynamiccolor.h"
#include "kiv/jboxlayer.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"

namespace {

class graphics_kivcore_piece final : public kivcore_graphics_piece {
public:
    long attribute_isstyleattr(t_object *attr) override { return ::attribute_isstyleattr(attr); }
    void dynamiccolor_init() override { ::dynamiccolor_init(); }
    void class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags) override
    {
        ::class_attr_dynamiccolor_init(c, attrname, flags);
    }
    void object_dynamiccolor_postprocess(t_object *x, _dictionary *d) override
    {
        ::object_dynamiccolor_postprocess(x, d);
    }
    t_kiv_err jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *layer) override
    {
        return ::jbox_invalidate_layer(box, view, layer);
    }
    void fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out) override
    {
        ::fillspec_getfillcolor_atposition(fill, position, out);
    }
    void jgraphics_path_destroy(t_jpath *path) override { ::jgraphics_path_destroy(path); }
    void jgraphics_destroy(t_jgraphics *g) override { ::jgraphics_destroy(g); }
};

class graphics_jfont_service final : public interface_jfont {
public:
    t_jfont *jfont_create(const char *family, long slant, long weight, double size) override
    {
        // Any value but 0 turns italic or bold on.
        return ::jfont_create(family, slant ? JGRAPHICS_FONT_SLANT_ITALIC : JGRAPHICS_FONT_SLANT_NORMAL,
                              weight ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL, size);
    }
    void jfont_destroy(t_jfont *font) override { ::jfont_destroy(font); }
    double jfont_get_heighttocharheightratio(t_jfont *font) override
    {
        return ::jfont_get_heighttocharheightratio(font);
    }
};

graphics_kivcore_piece s_piece;
graphics_jfont_service s_jfont;

void graphics_services_init()
{
    kivcore_set_graphics_piece(&s_piece);
    set_jfont_interface(&s_jfont);
}

// Before the kernel, whose class registrations already ready theme
// colours; untimed, as it only stores pointers.
[[maybe_unused]] const long s_services_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_GRAPHICS_SERVICES, "graphics_services_init", nullptr,
                           KIV_HOST_STEP_UNTIMED, graphics_services_init);

}  // namespace
