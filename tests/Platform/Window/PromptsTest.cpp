// The seam for message boxes and file dialogs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <functional>

#include "Platform/Window/Dialog.h"
#include "Platform/Window/Prompts.h"
#include "Platform/Window/Wnd.h"

namespace {

// The answer set by AnswerNext goes to the next question, and the OnNextQuestion callback runs
// once while it is being asked.
TEST(Prompts, ScriptedPromptsRecordEachQuestionAndGiveTheScriptedAnswers) {
    win::ScriptedPrompts prompts;
    prompts.AnswerNext(IDRETRY);
    int during = 0;
    prompts.OnNextQuestion([&] { ++during; });
    // Both CWnd::MessageBox and AfxMessageBox go through the seam, so all four questions are
    // recorded, each with its owner.
    CWnd owner;
    EXPECT_EQ(owner.MessageBox("No compatible Kest USB device found, please check power and "
                               "connection",
                               "No USB device", MB_RETRYCANCEL | MB_ICONHAND),
              IDRETRY);
    EXPECT_EQ(during, 1);
    // Unscripted questions get the cautious answer of their buttons.
    EXPECT_EQ(AfxMessageBox("Overwrite?", MB_YESNO), IDNO);
    EXPECT_EQ(AfxMessageBox("Done", MB_OK), IDOK);
    EXPECT_EQ(AfxMessageBox("Again?", MB_RETRYCANCEL), IDCANCEL);

    ASSERT_EQ(prompts.Questions().size(), 4u);
    const auto& q = prompts.Questions()[0];
    EXPECT_EQ(q.caption, "No USB device");
    // The style is split into its buttons and its icon; a style with no icon flag records 0, as
    // the second question shows.
    EXPECT_EQ(q.buttons, MB_RETRYCANCEL);
    EXPECT_EQ(q.icon, MB_ICONHAND);
    EXPECT_EQ(q.owner, &owner);
    EXPECT_EQ(prompts.Questions()[1].buttons, MB_YESNO);
    EXPECT_EQ(prompts.Questions()[1].icon, 0u);
}

// The path given to ChooseNext becomes the next dialog's choice; an open dialog with nothing
// scripted is cancelled, and both requests are recorded with their fields.
TEST(Prompts, FileDialogPassesItsRequestAndReturnsTheChoice) {
    win::ScriptedPrompts prompts;
    prompts.ChooseNext(std::string("/tmp/Scenes.kst"));
    CFileDialog save(FALSE, "kst", "Scenes 2.1.kst", OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY,
                     "Settings Files (*.kst)|*.kst||");
    save.m_strTitle = "Backup";
    save.m_strInitialDir = "/home/user";
    EXPECT_EQ(save.DoModal(), IDOK);
    EXPECT_EQ(save.GetPathName(), "/tmp/Scenes.kst");

    CFileDialog open(TRUE, "kst", nullptr, OFN_FILEMUSTEXIST, "Settings Files (*.kst)|*.kst||");
    EXPECT_EQ(open.DoModal(), IDCANCEL);  // nothing scripted: cancelled

    ASSERT_EQ(prompts.FileRequests().size(), 2u);
    const win::FileDialogRequest& r = prompts.FileRequests()[0];
    EXPECT_FALSE(r.open);
    EXPECT_EQ(r.title, "Backup");
    EXPECT_EQ(r.initialDir, "/home/user");
    EXPECT_EQ(r.initialName, "Scenes 2.1.kst");
    EXPECT_EQ(r.defaultExt, "kst");
    // OFN_OVERWRITEPROMPT becomes overwritePrompt, and the open dialog without it has the flag
    // false.
    EXPECT_TRUE(r.overwritePrompt);
    EXPECT_TRUE(prompts.FileRequests()[1].open);
    EXPECT_FALSE(prompts.FileRequests()[1].overwritePrompt);
}

// Each ScriptedPrompts makes itself current while it lives and on destruction brings back the one
// before, so nested instances unwind like a stack.
TEST(Prompts, ScriptedPromptsRestoreThePreviousSeam) {
    win::Prompts* before = &win::CurrentPrompts();
    {
        win::ScriptedPrompts outer;
        {
            win::ScriptedPrompts inner;
            EXPECT_EQ(&win::CurrentPrompts(), &inner);
        }
        EXPECT_EQ(&win::CurrentPrompts(), &outer);
    }
    EXPECT_EQ(&win::CurrentPrompts(), before);
}

// Takes the patterns between the last '(' and the last ')' and tries each space-separated one as a
// whole-name wildcard; the match is case-sensitive, so any letter-case freedom has to come from
// the filter itself.
bool Matches(const std::string& qtFilter, const std::string& name) {
    const auto open = qtFilter.rfind('(');
    const auto close = qtFilter.rfind(')');
    const std::string patterns = qtFilter.substr(open + 1, close - open - 1);
    for (const QString& p : QString::fromStdString(patterns).split(' ', Qt::SkipEmptyParts)) {
        QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p));
        if (re.match(QString::fromStdString(name)).hasMatch()) {
            return true;
        }
    }
    return false;
}

TEST(Prompts, FilterMatchesTheExtensionInAnyLetterCase) {
    // Windows-style pairs separated by '|' and ended by "||" give one Qt filter per pair, here
    // two, each starting with its description.
    const auto filters = win::QtNameFilters("Settings Files (*.kst)|*.kst|All Files (*.*)|*.*||");
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].rfind("Settings Files (*.kst)", 0), 0u);
    for (const char* name : {"Scenes.kst", "SCENES.KST", "a.Kst"}) {
        EXPECT_TRUE(Matches(filters[0], name)) << name;
    }
    for (const char* name : {"Scenes.txt", "kst", "a.kstx"}) {
        EXPECT_FALSE(Matches(filters[0], name)) << name;
    }
    EXPECT_TRUE(Matches(filters[1], "anything.bin"));
}

}  // namespace

namespace {

// Runs `action` on the first top-level widget of type T once the modal loop is running.
template <typename T>
void WhenShown(std::function<void(T*)> action) {
    // The single shot fires only once the dialog's modal loop is processing events; action is
    // captured by copy so it outlives this call, and if no visible widget of type T is found the
    // test fails.
    QTimer::singleShot(0, [action] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<T*>(w); found != nullptr && found->isVisible()) {
                action(found);
                return;
            }
        }
        ADD_FAILURE() << "no dialog shown";
    });
}

TEST(QtPrompts, MessageBoxShowsTheQuestionAndMapsTheButtonToItsId) {
    win::QtPrompts prompts;
    // MB_RETRYCANCEL | MB_ICONHAND becomes the Retry and Cancel buttons with the Critical icon,
    // and clicking Retry returns IDRETRY.
    WhenShown<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("No USB device"));
        EXPECT_EQ(box->text(), QStringLiteral("Plug it in"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Retry | QMessageBox::Cancel);
        box->button(QMessageBox::Retry)->click();
    });
    EXPECT_EQ(
        prompts.MessageBox(nullptr, "Plug it in", "No USB device", MB_RETRYCANCEL | MB_ICONHAND),
        IDRETRY);

    // With no icon flag the box shows no icon, and No maps to IDNO.
    WhenShown<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(prompts.MessageBox(nullptr, "Older version. Continue?", "Q5", MB_YESNO), IDNO);
}

TEST(QtPrompts, SaveDialogHasTheRequestedSettings) {
    win::QtPrompts prompts;
    win::FileDialogRequest request;
    request.open = false;
    request.title = "Backup";
    request.initialDir = "/tmp";
    request.initialName = "Scenes 2.1.kst";
    request.defaultExt = "kst";
    request.filter = "Settings Files (*.kst)|*.kst||";
    request.overwritePrompt = true;
    // open false gives a save dialog, defaultExt the suffix, and overwritePrompt leaves the
    // overwrite check on; the filter is rewritten with letter classes so any case matches, and
    // rejecting returns no choice.
    WhenShown<QFileDialog>([](QFileDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Backup"));
        EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dlg->defaultSuffix(), QStringLiteral("kst"));
        EXPECT_FALSE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_FALSE(dlg->filter() & QDir::CaseSensitive);
        ASSERT_EQ(dlg->nameFilters().size(), 1);
        EXPECT_TRUE(dlg->nameFilters()[0].endsWith(QStringLiteral("(*.[kK][sS][tT])")));
        dlg->reject();
    });
    EXPECT_EQ(prompts.FileDialog(nullptr, request), std::nullopt);
}

// A dialog whose 10 ms timer asks one question through the real message box and counts the ticks
// that arrive while the box is open: the poll of the main window relies on them.
class TickingDialog : public CDialog {
  public:
    // The id must have a registered template before DoModal, which the test below does first.
    TickingDialog() : CDialog(kTemplate) {}
    static constexpr UINT kTemplate = 9301;
    int ticksUnderBox = 0;
    int answer = 0;

  protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetTimer(1, 10);
        return TRUE;
    }
    // The first tick opens the box; ticks that come while it is open, through the box's own event
    // loop, only count up, which is why m_inBox guards this reentry; once answer is set, late
    // ticks do nothing.
    void OnTimer(UINT_PTR) override {
        if (m_inBox) {
            ++ticksUnderBox;
            return;
        }
        if (answer != 0) {
            return;
        }
        m_inBox = true;
        answer = win::CurrentPrompts().MessageBox(this, "Still there?", "Q5", MB_OK);
        m_inBox = false;
        EndDialog(IDOK);
    }

  private:
    bool m_inBox = false;
};

TEST(QtPrompts, TimersOfAModalDialogKeepFiringUnderAMessageBox) {
    win::RegisterDialogTemplate(
        TickingDialog::kTemplate,
        win::DialogTemplate{
            0, 0, 100, 40, WS_POPUP | DS_MODALFRAME, 0, "Ticking", "MS Sans Serif", 8, {}});
    // The real Qt prompts are made current so that CurrentPrompts in the dialog shows a real box;
    // the seam is cleared again after the dialog returns.
    win::QtPrompts prompts;
    win::SetPrompts(&prompts);
    // Close the box once a few ticks have had the chance to arrive under it.
    std::function<void()> closeWhenTicked;
    TickingDialog dialog;
    // The lambda re-arms itself every 10 ms until a visible box exists and 3 ticks have come in,
    // then clicks Ok; it refers to itself by reference, so the std::function is declared before it
    // is assigned.
    closeWhenTicked = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box != nullptr && box->isVisible() && dialog.ticksUnderBox >= 3) {
                box->button(QMessageBox::Ok)->click();
                return;
            }
        }
        QTimer::singleShot(10, closeWhenTicked);
    };
    QTimer::singleShot(10, closeWhenTicked);
    // EndDialog(IDOK), called after the box is answered, is what ends this modal call.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    win::SetPrompts(nullptr);
    EXPECT_EQ(dialog.answer, IDOK);
    // At least 3 ticks under the box show that the dialog's timer kept firing during the box's
    // modal loop.
    EXPECT_GE(dialog.ticksUnderBox, 3);
}

}  // namespace
