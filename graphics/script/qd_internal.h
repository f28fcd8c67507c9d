// The operation colour of a "qd" state: stored and read back, never drawn
// with. Handed to the older plug-in framework but not exported.
#ifndef KIV_GRAPHICS_SCRIPT_QD_INTERNAL_H
#define KIV_GRAPHICS_SCRIPT_QD_INTERNAL_H

#include "kiv/qd.h"

extern "C" {
void qd_SetOpJColor(t_qd *qd, const t_jrgba *c) noexcept;
void qd_GetOpJColor(t_qd *qd, t_jrgba *c) noexcept;
void qd_OpColor(t_qd *qd, const RGBColor *c) noexcept;
void qd_GetPortOpColor(t_qd *qd, RGBColor *c) noexcept;
}

#endif
