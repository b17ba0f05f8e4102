// The main window: a skinned dialog that polls the USB layer every 10 ms, reads the device's
// regions when exactly one product is connected, shows one memory strip per region that offers
// an action, waits for the device while it resets, and fires files from the command line or from
// later starts at the first strip they fit.
#pragma once

#include <memory>
#include <string>

#include "Baselib/argcargv.h"
#include "ControlLibrary/BaseDialog.h"
#include "ControlLibrary/BmpButton.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "Morvel/Protocol/RegionReader.h"
#include "Morvel/Usb/DeviceTexts.h"
#include "Platform/Os/Translate.h"
#include "Platform/Window/DropTarget.h"
#include "Platform/Window/Gdi.h"

class CMorvelDlg;
class CStripChild;
class CWaitDialog;
class MorvelApi;

// Refuses every drop: files dragged over the window show the no-drop pointer and are never taken.
class CFileDropTarget : public COleDropTarget {
  public:
    explicit CFileDropTarget(CMorvelDlg& dlg) : m_dlg(dlg) {}
    DROPEFFECT OnDragEnter(CWnd* pWnd, const CDropData& data, DWORD dwKeyState,
                           CPoint point) override;
    DROPEFFECT OnDragOver(CWnd* pWnd, const CDropData& data, DWORD dwKeyState,
                          CPoint point) override;
    BOOL OnDrop(CWnd* pWnd, const CDropData& data, DROPEFFECT dropEffect, CPoint point) override;
    void OnDragLeave(CWnd* pWnd) override;

  private:
    CMorvelDlg& m_dlg;
};

class CMorvelDlg : public CBaseDialog {
  public:
    explicit CMorvelDlg(CWnd* pParent = nullptr);
    ~CMorvelDlg() override;

    BOOL OnInitDialog() override;
    // Enter does nothing; Escape ends the program like Exit.
    void OnOK() override;
    void OnCancel() override;
    // Enter reaches no control of the window either: pressed on the focused Exit or a strip's
    // button it would end the program or start an operation. Space presses the focused button.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The poll: the device section (skipped under a poll's message box), then the file section.
    // It does not look at the timer id.
    void OnTimer(UINT_PTR nIDEvent) override;

    void OnExitButton();
    void OnHelpButton();
    HICON OnQueryDragIcon() const { return m_appIcon; }

    // Rebuilds the strips from m_regions, stacked under the header; the window grows to fit.
    void CreateStrips();
    // Picks up the hand-over file of later starts: 1 when it was read, 0 when there is none or
    // it cannot be read.
    int HandleCommandLineFromOtherInstances();
    // Gives the settings file at `path` to the first shown strip whose region it fits, or says
    // that it is not compatible.
    void FireAutoFile(const char* path);
    // The drop target's answer to a drag entering the window.
    DROPEFFECT CheckDroppedFiles(const CDropData& data, DWORD dwKeyState, CPoint point);

    int GetStripCount() const { return m_strips.GetCount(); }
    CStripChild* GetStrip(int i) const { return m_strips.GetValueAt(i); }
    // The code the window's run was ended with, -1 while it has not been ended.
    int GetEndResult() const { return m_nEndResult; }

    // Shared by every call: message boxes of the poll open now, and the last device count seen.
    static int s_messageBoxDepth;
    static int s_lastDeviceCount;

    CBmpButton m_helpButton;
    CBmpButton m_exitButton;
    CFileDropTarget m_dropTarget;
    CPoint m_dragPoint;
    bool m_dragging = false;
    RegionList m_regions;
    CArgcArgvTypedOwnerPairs<CStripChild> m_strips;
    int m_headerHeight = 0;
    int m_windowHeight = 0;
    int m_windowWidth = 0;
    CFont m_buttonFont;
    bool m_needEnumeration = true;
    int m_deviceCount = 0;
    CWaitDialog* m_pWaitDialog = nullptr;
    bool m_commandLineDone = false;
    std::string m_pendingFile;
    std::string m_handOverPath;   // worked out at the first pick-up
    std::string m_takenPath;      // where a pick-up takes it aside
    bool m_takenCopyLeft = true;  // a renamed hand-over file may wait to be read
    HICON m_appIcon = nullptr;
    std::unique_ptr<MorvelApi> m_pApi;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnSysCommand(UINT nID, LPARAM lParam) override;
    void OnPaint() override;
    void OnDestroy() override;
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    void OnMouseMove(UINT nFlags, CPoint point) override;
    void OnLButtonUp(UINT nFlags, CPoint point) override;

    // Registration of the .kst file type at start.
    virtual void RegisterFileType();
    // Starts the strip's update or restore from the file; the strip asks and reports itself.
    virtual void ForceStripUpdate(CStripChild& strip, const char* path);
    // The hand-over file has just been taken aside for reading (a later start may append now).
    virtual void OnHandOverFileTaken() {}

  private:
    void PollDevice();
    void PollFiles();
    void NoDevice();
    // The product is there but may not be opened: a box says why and how to mend it; Retry
    // tries again at the next tick, Cancel ends the program.
    void OpenRefused(int error);
    void TooMany();
    void Enumerate();
    void OpenWait();
    void CloseWait();
    void EmptyStrips();
    void EndRun(int nResult);
    // A poll's message box, counted in s_messageBoxDepth while it is open.
    int PollMessageBox(const char* text, const char* caption, UINT type);

    UINT_PTR m_nPollTimer = 0;
    int m_nEndResult = -1;
};
