// The window-system vocabulary the GUI classes were written with: message numbers, styles, DrawText
// formats, message box codes and virtual keys. Values are the original platform's, so code above
// keeps its own names and numbers.
#pragma once

#include <cstdint>

#include "Platform/Os/WinTypes.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

// Declared only; MSG holds just a pointer to it.
class CWnd;

// One message as PreTranslateMessage sees it. `hwnd` is the window the message is for.
struct MSG {
    CWnd* hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Each half is cut to its low 16 bits, so negatives travel in two's complement: MAKELPARAM(-1, 2)
// is 0x0002FFFF. The result is built in 32 unsigned bits and is never negative.
inline constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}
// Sign-extends the low 16 bits, so 0xFFFF reads back as -1. It undoes MAKELPARAM for values from
// -32768 to 32767.
inline constexpr int GET_X_LPARAM(LPARAM lp) {
    return static_cast<int16_t>(static_cast<uint16_t>(lp & 0xFFFF));
}
// Does the same for bits 16 to 31; bits above them in a 64-bit LPARAM are ignored.
inline constexpr int GET_Y_LPARAM(LPARAM lp) {
    return static_cast<int16_t>(static_cast<uint16_t>((lp >> 16) & 0xFFFF));
}
// No sign extension: 0xFFFF gives 65535, so coordinates need GET_X_LPARAM instead.
inline constexpr UINT LOWORD(uintptr_t v) {
    return static_cast<UINT>(v & 0xFFFF);
}
// Gives bits 16 to 31 as an unsigned value, also without sign extension.
inline constexpr UINT HIWORD(uintptr_t v) {
    return static_cast<UINT>((v >> 16) & 0xFFFF);
}

// Any nonzero BOOL counts as true, so tests compare against FALSE rather than TRUE, as the
// CFileDialog constructor does.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Messages.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
// Numbers from here up are free for the program's own messages, written as WM_USER plus an offset.
inline constexpr UINT WM_USER = 0x0400;

// OnCtlColor control types.
inline constexpr UINT CTLCOLOR_MSGBOX = 0;
// Each control type is its WM_CTLCOLOR message minus WM_CTLCOLORMSGBOX: 0x0133 - 0x0132 gives
// CTLCOLOR_EDIT, 1.
inline constexpr UINT CTLCOLOR_EDIT = 1;
inline constexpr UINT CTLCOLOR_LISTBOX = 2;
inline constexpr UINT CTLCOLOR_BTN = 3;
inline constexpr UINT CTLCOLOR_DLG = 4;
inline constexpr UINT CTLCOLOR_SCROLLBAR = 5;
inline constexpr UINT CTLCOLOR_STATIC = 6;

// WM_ACTIVATE states; WM_SIZE types.
inline constexpr UINT WA_INACTIVE = 0;
inline constexpr UINT WA_ACTIVE = 1;
inline constexpr UINT SIZE_RESTORED = 0;

// Mouse key flags carried in wParam.
inline constexpr UINT MK_LBUTTON = 0x0001;
// Separate bits that combine in one wParam, so each is tested with &.
inline constexpr UINT MK_SHIFT = 0x0004;
inline constexpr UINT MK_CONTROL = 0x0008;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
// WS_OVERLAPPED above is zero, so it can be named in a style but never found in one with &.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
// Two bits, WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000). Test with (style & WS_CAPTION) ==
// WS_CAPTION, since a style with only WS_BORDER also gives a nonzero &.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_GROUP = 0x00020000;

// Extended styles form their own word. Their values overlap the WS_ ones (WS_EX_DLGMODALFRAME is
// 1), so the two must not be mixed in one DWORD.
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;

// Dialog styles.
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;

// Static styles.
inline constexpr DWORD SS_LEFT = 0x0000;
// SS_LEFT to SS_ICON are values of the SS_TYPEMASK field, not bits. SS_ICON, 3, has the bits of
// SS_CENTER and SS_RIGHT, so compare (style & SS_TYPEMASK) with the value.
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_TYPEMASK = 0x001F;
// Flags above the type field, tested with & on their own.
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;

// Button styles and notifications.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
// These are BS_TYPEMASK values too. BS_OWNERDRAW, 0xB, contains the bit of BS_DEFPUSHBUTTON, so
// (style & BS_DEFPUSHBUTTON) is nonzero for an owner-draw button; compare the masked type instead.
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
inline constexpr DWORD BS_TYPEMASK = 0x000F;
// Carried in the high word of a WM_COMMAND's wParam, with the control id in the low word.
inline constexpr UINT BN_CLICKED = 0;

// Edit styles.
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_READONLY = 0x0800;

// Progress styles.
inline constexpr DWORD PBS_SMOOTH = 0x01;

// Dialog results and command ids.
inline constexpr int IDOK = 1;
// These are what the MessageBox entry points and CFileDialog::DoModal return. Without a scripted
// answer, a box only ever gives IDOK, IDCANCEL, IDYES, IDNO or IDRETRY.
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr UINT ID_HELP = 57670;  // 0xE146

// Message box types.
inline constexpr UINT MB_OK = 0x00000000;
// Button sets are values in the low four bits (MB_TYPEMASK), not flags. MB_OK above is zero, the
// set used when no type bits are given.
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icons are values of the MB_ICONMASK field. MB_ICONEXCLAMATION, 0x30, has the bits of MB_ICONHAND
// and MB_ICONQUESTION, so compare (type & MB_ICONMASK), as QtPrompts does in a switch.
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONMASK = 0x000000F0;

// DrawText formats.
inline constexpr UINT DT_TOP = 0x0000;
// DT_TOP and DT_LEFT are both zero, the alignments a format gets when no alignment bit is set.
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOCLIP = 0x0100;
// Formats combine with |; for example, DT_CENTER | DT_VCENTER | DT_SINGLELINE is 0x25.
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;

// DrawEdge.
inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT BDR_RAISEDINNER = 0x0004;
inline constexpr UINT BDR_SUNKENINNER = 0x0008;
// BDR_RAISEDOUTER | BDR_RAISEDINNER is 0x5, and EDGE_SUNKEN below is 0xA.
inline constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr UINT BF_LEFT = 0x0001;
inline constexpr UINT BF_TOP = 0x0002;
inline constexpr UINT BF_RIGHT = 0x0004;
inline constexpr UINT BF_BOTTOM = 0x0008;
inline constexpr UINT BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Owner-draw item state.
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_NOFOCUSRECT = 0x0200;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 1;

// ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// SetWindowPos.
inline constexpr UINT SWP_NOSIZE = 0x0001;
// Bits combined with |; SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER is 0x7.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

// Menus.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_SEPARATOR = 0x0800;
// The system-menu close command, delivered with WM_SYSCOMMAND.
inline constexpr UINT SC_CLOSE = 0xF060;

// Icons.
inline constexpr int ICON_SMALL = 0;
inline constexpr int ICON_BIG = 1;

// System colours.
inline constexpr int COLOR_WINDOW = 5;
// Indices of system colours, not colour values; the numbers are not contiguous.
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;

// Virtual keys.
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F2 = 0x71;
// Function keys run on from VK_F1 at 0x70, so VK_F4 is VK_F1 + 3 and VK_F12 is VK_F1 + 11.
inline constexpr UINT VK_F4 = 0x73;
inline constexpr UINT VK_F12 = 0x7B;
