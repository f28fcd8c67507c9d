// The font panel's answers from the panel windows and the font tables,
// installed before the kernel starts (main thread).
#ifndef KIV_APP_FONTPANELGLUE_H
#define KIV_APP_FONTPANELGLUE_H

void fontpanelglue_install();

#endif
