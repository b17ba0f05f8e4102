// One row of the main window for one memory region: a label with the region's name and installed
// version, the Update (or Restore) button and the Backup button. The buttons run the update or
// restore of a settings file into the region and the backup of the region into a file, each in
// the action dialog, with the questions and outcome boxes the user answers.
#pragma once

#include <string>

#include "ControlLibrary/BaseDialog.h"
#include "ControlLibrary/BmpButton.h"
#include "Platform/Window/Dialog.h"
#include "Platform/Window/Gdi.h"

class CNVMemMap;
class MorvelApi;

inline constexpr UINT IDD_STRIP = 134;
inline constexpr UINT IDC_STRIP_LABEL = 1013;
inline constexpr UINT IDC_STRIP_UPDATE = 1014;
inline constexpr UINT IDC_STRIP_BACKUP = 1015;

inline constexpr COLORREF STRIP_BACKGROUND_COLOR = 0xFFCCBF;
inline constexpr COLORREF STRIP_TEXT_COLOR = 0x842E1A;

class CStripChild : public CBaseDialog {
  public:
    // The main window constructs the strip with itself as parent, then creates it from
    // IDD_STRIP as its child, places it, sets m_pMap, calls UpdateLabel, shows it and sets
    // m_pApi.
    explicit CStripChild(CWnd* pParent = nullptr);
    ~CStripChild() override;

    // Registers dialog template 134 (the constructor does it; safe to call again).
    static void RegisterTemplate();

    // Label "  name: version", the action button's "Update" or "Restore" and whether Backup shows,
    // from m_pMap. Does nothing while m_pMap is null.
    void UpdateLabel();

    // Writes the settings file at `path` (absolute, or relative to the program directory) into the
    // region after the checks and questions. 1 when the user asked to choose another file (Retry
    // or No), 0 in every other case. The main window's file path calls it directly.
    int ForceUpdate(const std::string& path);

    // Command handlers of the two buttons.
    void OnUpdateButton();
    void OnBackupButton();

    BOOL OnInitDialog() override;
    // Enter and Escape never end the strip.
    void OnOK() override;
    void OnCancel() override;

    CBmpButton m_btnUpdate;
    CBmpButton m_btnBackup;
    CStatic m_label;
    CFont m_fontLabel;
    CFont m_fontButton;
    CNVMemMap* m_pMap = nullptr;  // the main window's; not owned
    MorvelApi* m_pApi = nullptr;  // the main window's; not owned

  protected:
    void DoDataExchange(CDataExchange* pDX) override;

  private:
    // The "File Not Compatible" box; true on Retry.
    bool AskNotCompatible();
    // The main window's outer rectangle, where the action dialog centres itself.
    CRect ParentRect() const;
};
