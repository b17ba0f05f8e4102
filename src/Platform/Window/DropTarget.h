// A window as a target for files dragged from the desktop. The target answers with a drop effect
// for each stage; DROPEFFECT_NONE refuses (the pointer shows the no-drop shape).
#pragma once

#include <string>
#include <vector>

#include "Platform/Window/Wnd.h"

using DROPEFFECT = DWORD;
inline constexpr DROPEFFECT DROPEFFECT_NONE = 0;
inline constexpr DROPEFFECT DROPEFFECT_COPY = 1;

// What is being dragged: the local file paths it carries (empty when it carries none).
struct CDropData {
    std::vector<std::string> files;
    bool hasFiles = false;
};

class COleDropTarget {
  public:
    COleDropTarget() = default;
    virtual ~COleDropTarget();
    COleDropTarget(const COleDropTarget&) = delete;
    COleDropTarget& operator=(const COleDropTarget&) = delete;

    // Makes `pWnd` accept drags; FALSE if it has no window or is registered already.
    BOOL Register(CWnd* pWnd);
    void Revoke();

    // `point` in the window's client coordinates; `dwKeyState` has MK_ flags.
    virtual DROPEFFECT OnDragEnter(CWnd* pWnd, const CDropData& data, DWORD dwKeyState,
                                   CPoint point);
    virtual DROPEFFECT OnDragOver(CWnd* pWnd, const CDropData& data, DWORD dwKeyState,
                                  CPoint point);
    virtual BOOL OnDrop(CWnd* pWnd, const CDropData& data, DROPEFFECT dropEffect, CPoint point);
    virtual void OnDragLeave(CWnd* pWnd);

  private:
    CWnd* m_pWnd = nullptr;
};

// ChildWindowFromPoint flags.
inline constexpr UINT CWP_ALL = 0x0000;
inline constexpr UINT CWP_SKIPINVISIBLE = 0x0001;
