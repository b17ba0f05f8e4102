/*
 * Routes every message box and file dialog through one replaceable Prompts object. CurrentPrompts
 * returns the installed object, or else a function-local QtPrompts, and CFileDialog::DoModal,
 * CWnd::MessageBox and AfxMessageBox all call through it. QtPrompts turns the type bits or the
 * FileDialogRequest into a QMessageBox or QFileDialog, runs it modally and maps the result back to
 * an ID code or an optional path. Each running dialog sits on a stack through an OpenPrompt guard,
 * so CloseOpenPrompts can reject them all. ScriptedPrompts installs itself while it lives, records
 * each request and replies from its queues.
 */
#include "Platform/Window/Prompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <cctype>
#include <vector>

#include "Platform/Os/Translate.h"
#include "Platform/Window/ModalLoop.h"
#include "Platform/Window/Wnd.h"

namespace win {

namespace {

Prompts* g_prompts = nullptr;

// Picks the prompt's parent: the given window, or else the main window, climbed to its top-level
// parent. Unless that widget is visible the result is nullptr, and the prompt then opens without a
// parent.
QWidget* OwnerWidget(CWnd* owner) {
    if (owner == nullptr) {
        owner = GetMainWnd();
    }
    CWnd* top = owner != nullptr ? owner->GetTopLevelParent() : nullptr;
    QWidget* w = top != nullptr ? top->GetWidget() : nullptr;
    return w != nullptr && w->isVisible() ? w : nullptr;
}

// Keeps empty fields and never trims, so "a||b|" gives "a", "", "b", "". An empty text gives one
// empty part, never an empty vector.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

}  // namespace

Prompts& CurrentPrompts() {
    static QtPrompts s_qt;
    return g_prompts != nullptr ? *g_prompts : s_qt;
}

// Stores the pointer without owning it. The object must outlive its installation or be replaced
// first, as ScriptedPrompts does in its destructor.
void SetPrompts(Prompts* prompts) {
    g_prompts = prompts;
}

namespace {

// The message boxes and file dialogs on screen now, innermost last.
std::vector<QPointer<QDialog>>& OpenPrompts() {
    static std::vector<QPointer<QDialog>> open;
    return open;
}

// Keeps a dialog on the open list for its scope. The destructor pops the last entry whatever it
// is, so guards must end in reverse order of creation, which nested scopes give.
class OpenPrompt {
  public:
    explicit OpenPrompt(QDialog* dialog) { OpenPrompts().push_back(dialog); }
    ~OpenPrompt() { OpenPrompts().pop_back(); }
    OpenPrompt(const OpenPrompt&) = delete;
    OpenPrompt& operator=(const OpenPrompt&) = delete;
};

}  // namespace

// Only asks each live dialog to reject. Its exec then returns in its own frame, whose OpenPrompt
// removes the entry. A QPointer is null once its dialog is destroyed, so such entries are skipped.
void CloseOpenPrompts() {
    for (const QPointer<QDialog>& dialog : OpenPrompts()) {
        if (dialog != nullptr) {
            dialog->reject();
        }
    }
}

int QtPrompts::MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                          UINT type) {
    // For example, MB_YESNO gives IDNO, MB_OK gives IDOK, and MB_OKCANCEL or MB_RETRYCANCEL give
    // IDCANCEL, without any window opening.
    if (QuitPosted()) {
        // The program is ending: nobody is left to answer.
        return (type & MB_TYPEMASK) == MB_YESNO ? IDNO
                                                : ((type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL);
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // MB_ICONHAND is also MB_ICONERROR. Any other icon value, including none, shows no icon.
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONEXCLAMATION:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONASTERISK:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    QMessageBox::StandardButtons buttons;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case MB_YESNO:
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case MB_RETRYCANCEL:
            buttons = QMessageBox::Retry | QMessageBox::Cancel;
            break;
        default:
            buttons = QMessageBox::Ok;
            break;
    }
    QMessageBox box(icon, QString::fromUtf8(caption.c_str()), QString::fromUtf8(text.c_str()),
                    buttons, OwnerWidget(owner));
    // The block ends both guards as soon as exec returns, before the result is mapped. The box
    // leaves the open list first, then the modal scope closes.
    int chosen = 0;
    {
        ModalLoopScope modal;
        OpenPrompt open(&box);
        chosen = box.exec();
    }
    // exec returns the pressed standard button. Any other result, as after CloseOpenPrompts,
    // becomes IDNO on a Yes/No box and IDCANCEL on the others.
    switch (chosen) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Retry:
            return IDRETRY;
        default:
            return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDCANCEL;
    }
}

// Pairs are read two at a time. "Text|*.kst|All Files (*.*)|*.*||" splits into six parts and gives
// "Text (*.[kK][sS][tT])" and "All Files (*.*) (*.*)", then stops at the empty name. A name with
// no pattern after it is dropped, and an empty filter gives no filters.
std::vector<std::string> QtNameFilters(const std::string& filter) {
    std::vector<std::string> parts = Split(filter, '|');
    std::vector<std::string> result;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::string& name = parts[i];
        if (name.empty()) {
            break;  // the "||" that ends the list
        }
        std::string patterns;
        for (const std::string& p : Split(parts[i + 1], ';')) {
            if (p.empty()) {
                continue;
            }
            // Each letter of the pattern as a class of both cases, so the filter matches
            // whatever case the file name has on a case-sensitive file system.
            std::string caseless;
            for (char c : p) {
                const char lo = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                // Only letters differ in case; '*', '.', digits and the like pass through
                // unchanged.
                if (lo != up) {
                    caseless += std::string("[") + lo + up + "]";
                } else {
                    caseless += c;
                }
            }
            patterns += (patterns.empty() ? "" : " ") + caseless;
        }
        result.push_back(name + " (" + patterns + ")");
    }
    return result;
}

std::optional<std::string> QtPrompts::FileDialog(CWnd* owner, const FileDialogRequest& request) {
    if (QuitPosted()) {
        return std::nullopt;
    }
    // The title is UTF-8, but the folder, proposed name and returned path use the local 8-bit
    // encoding, so a path comes back in the encoding the folder and name went in with.
    QFileDialog dlg(OwnerWidget(owner), QString::fromUtf8(request.title.c_str()),
                    QString::fromLocal8Bit(request.initialDir.c_str()));
    // The desktop's own dialog where the platform theme or the portal offers one. Any name may
    // be typed, also to open: the caller says what is wrong with a name that has no file behind.
    dlg.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    // Clears the case-sensitive flag from the directory filter, alongside the case-blind name
    // patterns.
    dlg.setFilter(dlg.filter() & ~QDir::CaseSensitive);
    // Shows each filter by its own name; the case-blind patterns behind it stay out of sight.
    dlg.setOption(QFileDialog::HideNameFilterDetails, true);
    QStringList filters;
    for (const std::string& f : QtNameFilters(request.filter)) {
        filters << QString::fromUtf8(f.c_str());
    }
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
    }
    if (!request.defaultExt.empty()) {
        dlg.setDefaultSuffix(QString::fromUtf8(request.defaultExt.c_str()));
    }
    if (!request.initialName.empty()) {
        dlg.selectFile(QString::fromLocal8Bit(request.initialName.c_str()));
    }
    int result = 0;
    {
        ModalLoopScope modal;
        OpenPrompt open(&dlg);
        result = dlg.exec();
    }
    if (result != QDialog::Accepted || dlg.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dlg.selectedFiles().first().toLocal8Bit().toStdString();
}

// m_previous reads g_prompts, not CurrentPrompts, so a previous nullptr is restored as is and
// brings back the QtPrompts fallback. Nested instances must be destroyed in reverse order.
ScriptedPrompts::ScriptedPrompts() : m_previous(g_prompts) {
    SetPrompts(this);
}

ScriptedPrompts::~ScriptedPrompts() {
    SetPrompts(m_previous);
}

int ScriptedPrompts::MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                                UINT type) {
    m_questions.push_back(Question{text, caption, type & MB_TYPEMASK, type & MB_ICONMASK, owner});
    // MessageBox and FileDialog share one action queue, so each prompt of either kind uses the
    // next action. An empty function uses up its slot without running.
    if (!m_actions.empty()) {
        auto action = std::move(m_actions.front());
        m_actions.pop_front();
        if (action) {
            action();
        }
    }
    // A scripted answer is returned as given, even when the box has no such button.
    if (!m_answers.empty()) {
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return IDOK;
        case MB_YESNO:
            return IDNO;
        default:
            return IDCANCEL;
    }
}

std::optional<std::string> ScriptedPrompts::FileDialog(CWnd*, const FileDialogRequest& request) {
    m_fileRequests.push_back(request);
    if (!m_actions.empty()) {
        auto action = std::move(m_actions.front());
        m_actions.pop_front();
        if (action) {
            action();
        }
    }
    // A queued nullopt also cancels, but uses up its place in the queue.
    if (m_files.empty()) {
        return std::nullopt;
    }
    auto answer = std::move(m_files.front());
    m_files.pop_front();
    return answer;
}

}  // namespace win

// Null strings become empty. Of the flags only OFN_OVERWRITEPROMPT is kept; OFN_HIDEREADONLY and
// OFN_FILEMUSTEXIST change nothing here.
CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName,
                         DWORD dwFlags, const char* lpszFilter, CWnd* pParentWnd)
    : m_pParent(pParentWnd) {
    m_request.open = bOpenFileDialog != FALSE;
    m_request.defaultExt = lpszDefExt != nullptr ? lpszDefExt : "";
    m_request.initialName = lpszFileName != nullptr ? lpszFileName : "";
    m_request.filter = lpszFilter != nullptr ? lpszFilter : "";
    m_request.overwritePrompt = (dwFlags & OFN_OVERWRITEPROMPT) != 0;
}

int CFileDialog::DoModal() {
    // Title and folder are read now, so values set on the public fields after construction count.
    // On cancel m_path keeps whatever an earlier call left.
    m_request.title = m_strTitle;
    m_request.initialDir = m_strInitialDir;
    std::optional<std::string> path = win::CurrentPrompts().FileDialog(m_pParent, m_request);
    if (!path) {
        return IDCANCEL;
    }
    m_path = *path;
    return IDOK;
}

int CWnd::MessageBox(const char* lpszText, const char* lpszCaption, UINT nType) {
    return win::CurrentPrompts().MessageBox(
        this, lpszText != nullptr ? lpszText : "",
        lpszCaption != nullptr ? lpszCaption : os::Tr("MessageBox", "Error"), nType);
}

// Owned by the main window, which may be null, under a fixed translated caption.
int AfxMessageBox(const char* lpszText, UINT nType) {
    return win::CurrentPrompts().MessageBox(win::GetMainWnd(), lpszText != nullptr ? lpszText : "",
                                            os::Tr("MessageBox", "Q5 Updater"), nType);
}
