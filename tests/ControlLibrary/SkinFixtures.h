// Small skinned dialogs shaped like the updater's, for the control library's tests and demo.
#pragma once

#include <functional>
#include <vector>

#include "ControlLibrary/BaseDialog.h"
#include "ControlLibrary/BmpButton.h"

namespace skin {

inline constexpr UINT kMain = 9102;       // captionless pop-up, background 140, Exit and Help
inline constexpr UINT kStrip = 9134;      // child strip: label, Update, Backup
inline constexpr UINT kCaptioned = 9139;  // a dialog with a caption
inline constexpr UINT kPanel = 9140;      // frameless pop-up with two statics over bitmap 136

void RegisterTemplates();

// Records the private messages and commands that reach it; configures itself in OnInitDialog.
class SkinDialog : public CBaseDialog {
  public:
    using CBaseDialog::CBaseDialog;
    std::function<void(SkinDialog&)> configure;  // before CBaseDialog::OnInitDialog
    std::vector<WPARAM> shortcuts;
    std::vector<UINT_PTR> ownTicks;
    int helps = 0;
    bool passTicks = false;

    BOOL OnInitDialog() override {
        if (configure) {
            configure(*this);
        }
        return CBaseDialog::OnInitDialog();
    }
    void OnHelp() override { ++helps; }
    using CBaseDialog::WindowProc;

  protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == BDM_SHORTCUTKEY) {
            shortcuts.push_back(wParam);
        }
        return CBaseDialog::WindowProc(message, wParam, lParam);
    }
    void OnTimer(UINT_PTR id) override {
        ownTicks.push_back(id);
        if (passTicks) {
            CBaseDialog::OnTimer(id);
        }
    }
};

// A bitmap button that counts the key-downs other than Shift, Ctrl and Alt that reach it.
class KeyButton : public CBmpButton {
  public:
    int keyDowns = 0;

  protected:
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override {
        if (nChar != VK_SHIFT && nChar != VK_CONTROL && nChar != VK_MENU) {
            ++keyDowns;
        }
        CBmpButton::OnKeyDown(nChar, nRepCnt, nFlags);
    }
};

// The main-window look: colours, background 140, Exit (132/133) and Help (130/131).
void ConfigureMain(SkinDialog& dlg);
// The strip look: light background, dark text, no bitmaps.
void ConfigureStrip(SkinDialog& dlg);

}  // namespace skin
