/*
 * Registers four dialog templates under the ids declared in the header, and supplies the two
 * callbacks that give the main and strip dialogs their colours and background. RegisterTemplates
 * has to run before any SkinDialog::Create with one of those ids. ConfigureMain and ConfigureStrip
 * are meant to be assigned to SkinDialog::configure, which calls them in OnInitDialog before the
 * base class initialises the dialog.
 */
#include "SkinFixtures.h"

namespace skin {

void RegisterTemplates() {
    // Owner-drawn buttons are painted through CBmpButton::DrawItem, not by the default button
    // look.
    const DWORD ownerDrawn = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
    win::DialogTemplate main;
    main.cx = 503;
    main.cy = 231;
    main.style = WS_POPUP | WS_CLIPCHILDREN;
    main.controls = {
        {1006, win::ControlKind::Button, 424, 11, 50, 14, ownerDrawn, 0, "   Exit"},
        {1007, win::ControlKind::Button, 424, 33, 50, 14, ownerDrawn, 0, "   Help"},
    };
    win::RegisterDialogTemplate(kMain, main);

    win::DialogTemplate strip;
    strip.cx = 484;
    strip.cy = 22;
    // The strip is a child control dialog with no caption, positioned by its parent.
    strip.style = WS_CHILD | DS_CONTROL | DS_MODALFRAME;
    strip.exStyle = WS_EX_TOOLWINDOW;
    strip.controls = {
        {1014, win::ControlKind::Button, 328, 3, 72, 17, ownerDrawn, 0, "Update"},
        {1015, win::ControlKind::Button, 405, 3, 72, 17, ownerDrawn, 0, "Backup"},
        {1013, win::ControlKind::Static, 1, 3, 320, 17,
         WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE, 0, "Static"},
    };
    win::RegisterDialogTemplate(kStrip, strip);

    win::DialogTemplate captioned;
    captioned.cx = 320;
    captioned.cy = 142;
    captioned.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    captioned.caption = "Help";
    win::RegisterDialogTemplate(kCaptioned, captioned);

    win::DialogTemplate panel;
    panel.cx = 200;
    panel.cy = 100;
    panel.style = WS_POPUP;
    panel.controls = {
        {2001, win::ControlKind::Static, 10, 10, 60, 20, WS_CHILD | WS_VISIBLE | SS_CENTER,
         WS_EX_TRANSPARENT, "See"},
        {2002, win::ControlKind::Static, 100, 10, 60, 20, WS_CHILD | WS_VISIBLE | SS_CENTER, 0,
         "See"},
    };
    win::RegisterDialogTemplate(kPanel, panel);
}

void ConfigureMain(SkinDialog& dlg) {
    dlg.SetCustomFrame(FALSE);
    dlg.SetBackgroundBitmaps(140, 0);
    dlg.SetBackgroundColor(0x660001);
    dlg.m_crStaticText = 0xF1DEE9;
    dlg.SetButtonTextColor(0xFFFFFF);
}

void ConfigureStrip(SkinDialog& dlg) {
    dlg.SetBackgroundColor(0xFFCCBF);
    // The strip's drawn buttons take this as their face colour when they first paint.
    dlg.m_crButtonFace = 0xFFCCBF;
    dlg.m_crStaticText = 0x842E1A;
    dlg.m_crButtonText = 0x842E1A;
    dlg.SetCustomFrame(FALSE);
}

}  // namespace skin
