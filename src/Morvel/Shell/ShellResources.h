// The dialog templates and strings of the application shell: the main window (102), the wait
// dialog (137), the help dialog (139) and the About box (100), with the system menu's string 101.
#pragma once

#include "Platform/Window/WinDefs.h"

inline constexpr UINT IDD_ABOUTBOX = 100;
inline constexpr UINT IDD_MORVEL_DIALOG = 102;
inline constexpr UINT IDD_WAIT_DIALOG = 137;
inline constexpr UINT IDD_HELP_DIALOG = 139;
inline constexpr UINT IDS_ABOUTBOX = 101;
inline constexpr UINT IDR_MAINFRAME = 128;

inline constexpr UINT IDC_EXIT_BUTTON = 1006;
inline constexpr UINT IDC_HELP_BUTTON = 1007;
inline constexpr UINT IDC_WAIT_MESSAGE = 1019;
inline constexpr UINT IDC_HELP_TEXT = 1023;

// The system menu's About item.
inline constexpr UINT IDM_ABOUTBOX = 0x0010;

// The main window's poll timer; it has the id of the skinned base's hover timer and so replaces it.
inline constexpr UINT_PTR POLL_TIMER_ID = 0x1234;
inline constexpr UINT POLL_PERIOD_MS = 10;

// Registers the templates and the string above with the window layer. Safe to call again.
void RegisterShellResources();
