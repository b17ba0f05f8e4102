/*
 * Builds the shell's four dialog templates in code (the main window, the wait dialog, the help
 * dialog and the About box) and registers each with the window layer under its IDD_ id from the
 * header, together with the About menu string. Each template function returns a fresh value, so
 * RegisterShellResources does all the registering.
 */
#include "Morvel/Shell/ShellResources.h"

#include "Platform/Os/Translate.h"
#include "Platform/Os/Version.h"
#include "Platform/Window/Dialog.h"

namespace {

// The main window's Exit and Help, the wait dialog's Exit and the help dialog's Close use this
// style, so the skinned base draws them; only the About box's OK is a plain default push button.
constexpr DWORD kOwnerDrawn = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;

win::DialogTemplate MainTemplate() {
    win::DialogTemplate t;
    t.cx = 503;
    t.cy = 231;
    // No caption: the window is moved by dragging its background.
    t.style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU;
    // The text is set as the window's title even though WS_CAPTION is absent and no caption bar
    // shows it.
    t.caption = os::Tr("MainWindow", "Q5 Updater");
    t.controls = {
        {IDC_EXIT_BUTTON, win::ControlKind::Button, 424, 11, 50, 14, kOwnerDrawn, 0,
         os::Tr("MainWindow", "   Exit")},
        {IDC_HELP_BUTTON, win::ControlKind::Button, 424, 33, 50, 14, kOwnerDrawn, 0,
         os::Tr("MainWindow", "   Help")},
    };
    return t;
}

win::DialogTemplate WaitTemplate() {
    win::DialogTemplate t;
    t.cx = 301;
    t.cy = 84;
    // No caption and no system menu, so the Exit button is the only control that offers a way out.
    t.style = WS_POPUP | DS_MODALFRAME;
    t.controls = {
        {IDC_EXIT_BUTTON, win::ControlKind::Button, 225, 63, 50, 14, kOwnerDrawn, 0,
         os::Tr("WaitDialog", "   Exit")},
        {IDC_WAIT_MESSAGE, win::ControlKind::Static, 52, 56, 170, 21,
         WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0,
         os::Tr("WaitDialog", "Waiting for reset . . .")},
    };
    return t;
}

win::DialogTemplate HelpTemplate() {
    win::DialogTemplate t;
    t.cx = 320;
    t.cy = 142;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.caption = os::Tr("HelpDialog", "Help");
    t.controls = {
        {IDC_HELP_TEXT, win::ControlKind::Edit, 7, 7, 306, 105,
         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
             ES_AUTOVSCROLL | ES_READONLY,
         0, ""},
        {IDOK, win::ControlKind::Button, 129, 121, 61, 14, kOwnerDrawn, 0,
         os::Tr("HelpDialog", "Close")},
    };
    return t;
}

win::DialogTemplate AboutTemplate() {
    win::DialogTemplate t;
    t.cx = 235;
    t.cy = 55;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.caption = os::Tr("AboutBox", "About Morvel");
    t.controls = {
        {1020, win::ControlKind::Static, 11, 17, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0,
         "#128"},
        {1021, win::ControlKind::Static, 40, 10, 119, 8, WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0,
         os::Fill(os::Tr("AboutBox", "Morvel Version %1"), {Q5_VERSION_SHORT})},
        {1022, win::ControlKind::Static, 40, 25, 119, 8, WS_CHILD | WS_VISIBLE, 0,
         os::Tr("AboutBox", "Q5 Updater for Linux")},
        {IDOK, win::ControlKind::Button, 178, 7, 50, 14,
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0,
         os::Tr("AboutBox", "OK")},
    };
    return t;
}

}  // namespace

void RegisterShellResources() {
    win::RegisterDialogTemplate(IDD_MORVEL_DIALOG, MainTemplate());
    win::RegisterDialogTemplate(IDD_WAIT_DIALOG, WaitTemplate());
    win::RegisterDialogTemplate(IDD_HELP_DIALOG, HelpTemplate());
    win::RegisterDialogTemplate(IDD_ABOUTBOX, AboutTemplate());
    win::RegisterString(IDS_ABOUTBOX, os::Tr("AboutBox", "&About Morvel..."));
}
