// Message boxes and file dialogs go through one seam. The real one shows QMessageBox and
// QFileDialog; tests install ScriptedPrompts, which records each question and gives the next
// scripted answer. Both are modal: timers keep firing while a real one is open.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Window/WinDefs.h"

class CWnd;

namespace win {

struct FileDialogRequest {
    bool open = true;         // false: a save dialog
    std::string title;        // empty: the dialog's own title
    std::string initialDir;   // empty: the current folder
    std::string initialName;  // proposed file name
    std::string defaultExt;   // without the dot; added to a name typed without extension
    std::string filter;       // "Text|*.kst|All Files (*.*)|*.*||"
    bool overwritePrompt = false;
};

class Prompts {
  public:
    virtual ~Prompts() = default;
    // Returns IDOK, IDCANCEL, IDYES, IDNO or IDRETRY depending on the buttons in `type`
    // (MB_OK, MB_OKCANCEL, MB_YESNO, MB_RETRYCANCEL; MB_ICONHAND shows the error icon).
    virtual int MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                           UINT type) = 0;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> FileDialog(CWnd* owner,
                                                  const FileDialogRequest& request) = 0;
};

// QMessageBox and QFileDialog.
class QtPrompts final : public Prompts {
  public:
    int MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                   UINT type) override;
    std::optional<std::string> FileDialog(CWnd* owner, const FileDialogRequest& request) override;
};

// The Qt name filters for a filter text in the original's "Name|pattern;pattern|...||" form.
// Each pattern matches its extension in any letter case ("*.kst" also finds "A.KST").
std::vector<std::string> QtNameFilters(const std::string& filter);

// Records every question and answers from scripts. A message box without a scripted answer gets
// IDCANCEL (or IDNO, or IDOK for MB_OK); a file dialog without one is cancelled. Installs itself
// for its lifetime.
class ScriptedPrompts final : public Prompts {
  public:
    struct Question {
        std::string text;
        std::string caption;
        UINT buttons = 0;  // type & MB_TYPEMASK
        UINT icon = 0;     // type & MB_ICONMASK
        CWnd* owner = nullptr;
    };

    ScriptedPrompts();
    ~ScriptedPrompts() override;
    ScriptedPrompts(const ScriptedPrompts&) = delete;
    ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

    void AnswerNext(int id) { m_answers.push_back(id); }
    // A file dialog answer; nullopt cancels.
    void ChooseNext(std::optional<std::string> path) { m_files.push_back(std::move(path)); }
    // Runs during the question, before the answer is given (for example to unplug a device
    // while a box is open).
    void OnNextQuestion(std::function<void()> action) { m_actions.push_back(std::move(action)); }

    const std::vector<Question>& Questions() const { return m_questions; }
    const std::vector<FileDialogRequest>& FileRequests() const { return m_fileRequests; }

    int MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                   UINT type) override;
    std::optional<std::string> FileDialog(CWnd* owner, const FileDialogRequest& request) override;

  private:
    std::deque<int> m_answers;
    std::deque<std::optional<std::string>> m_files;
    std::deque<std::function<void()>> m_actions;
    std::vector<Question> m_questions;
    std::vector<FileDialogRequest> m_fileRequests;
    Prompts* m_previous;
};

// Answers every real message box and file dialog on screen as Escape would (a posted quit ends
// them with the modal loops). Once a quit is posted, QtPrompts shows no new one.
void CloseOpenPrompts();

Prompts& CurrentPrompts();
void SetPrompts(Prompts* prompts);  // nullptr: back to QtPrompts

}  // namespace win

// The framework's file dialog on the seam. Filter in the original form; flags OFN_OVERWRITEPROMPT.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CFileDialog {
  public:
    CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt = nullptr,
                const char* lpszFileName = nullptr, DWORD dwFlags = OFN_HIDEREADONLY,
                const char* lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
    // IDOK with the path chosen, or IDCANCEL.
    int DoModal();
    std::string GetPathName() const { return m_path; }

    // What the caller may set before DoModal (the original's m_ofn.lpstrTitle and
    // m_ofn.lpstrInitialDir).
    std::string m_strTitle;
    std::string m_strInitialDir;

  private:
    win::FileDialogRequest m_request;
    CWnd* m_pParent;
    std::string m_path;
};

// A message box owned by the application's main window.
int AfxMessageBox(const char* lpszText, UINT nType = MB_OK);
