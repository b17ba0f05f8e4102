// The memory strip on the simulated product: its look, the update and restore flow with every
// question and outcome box, and the backup flow.
#include "Morvel/Ui/DialogFolders.h"
#include "Morvel/Ui/StripChild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <QImage>
#include <QTest>

#include <string>
#include <vector>

#include "AccessibleTree.h"
#include "Baselib/filefiofn.h"
#include "CaseName.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "Platform/Os/Trace.h"
#include "UiFixture.h"

namespace {

using Question = win::ScriptedPrompts::Question;

// A question as the tests expect it: text, caption, buttons, icon.
struct Box {
    // The tests compare these four fields as a whole box, so a change in any one of text, caption,
    // buttons or icon makes an expected sequence fail.
    std::string text;
    std::string caption;
    UINT buttons;
    UINT icon;
};

// Copies each recorded question into a Box in the order it was asked, dropping the owner, so whole
// sequences can be compared with one EXPECT_EQ. Tests that check the owner read Questions()
// directly instead.
std::vector<Box> Boxes(const win::ScriptedPrompts& prompts) {
    std::vector<Box> boxes;
    for (const Question& q : prompts.Questions()) {
        boxes.push_back({q.text, q.caption, q.buttons, q.icon});
    }
    return boxes;
}

// Sits in the same unnamed namespace as Box, so argument-dependent lookup finds it when gtest
// compares two std::vector<Box>. All four fields must be equal.
bool operator==(const Box& a, const Box& b) {
    return a.text == b.text && a.caption == b.caption && a.buttons == b.buttons && a.icon == b.icon;
}

// gtest calls this to print a Box, alone or inside a vector, in failure messages, instead of
// dumping its raw bytes.
void PrintTo(const Box& box, std::ostream* os) {
    *os << "{\"" << box.text << "\", \"" << box.caption << "\", " << box.buttons << ", " << box.icon
        << "}";
}

// The icon defaults to 0 for boxes that show none. Among the constants below, only kNotCompatible
// sets one.
Box FromMessage(const UserMessage& message, UINT buttons, UINT icon = 0) {
    return {message.text, message.caption, buttons, icon};
}

// kNotCompatible is the only constant here with Retry/Cancel and a hand icon, and the tests answer
// it with IDRETRY or IDCANCEL. The version questions are Yes/No, and the outcome boxes offer OK
// alone.
const Box kNotCompatible = FromMessage(MSG_NOT_COMPATIBLE, MB_RETRYCANCEL, MB_ICONHAND);
const Box kSameVersion = FromMessage(MSG_SAME_VERSION, MB_YESNO);
const Box kOlderVersion = FromMessage(MSG_OLDER_VERSION, MB_YESNO);
const Box kUpdateDone = FromMessage(MSG_UPDATE_DONE, MB_OK);
const Box kUpdateError = FromMessage(MSG_UPDATE_ERROR, MB_OK);

// 100 words that differ from the simulated region's content.
std::vector<uint32_t> NewContent(size_t words = 100) {
    std::vector<uint32_t> data;
    for (uint32_t i = 0; i < words; ++i) {
        // Word i is 0xA5000000 + i * 0x01010101, so word 0 is 0xA5000000, word 1 is 0xA6010101 and
        // word 10 is 0xAF0A0A0A, the value the VerifyMismatch case expects to have been written.
        // From i = 91 the top byte passes 0xFF and the sum wraps modulo 2^32, which unsigned
        // arithmetic defines.
        data.push_back(0xA5000000u + i * 0x01010101u);
    }
    return data;
}

// An empty fixture. Its tests use MakeStrip, m_prompts, m_product, m_folder and m_homeFolder from
// UiTest.
class StripTest : public UiTest {};

}  // namespace

// ---- Look ----

struct LookCase {
    const char* name;
    // Written to the region's flags as given. Each case pairs one value with the label, buttons
    // and dialog title the strip must then show.
    uint8_t flags;
    const char* version;
    const char* label;
    const char* action;
    bool backup;
    // Empty when the strip must offer neither update nor restore. The test derives the action
    // button's visibility from this field alone.
    const char* fileTitle;
    const char* a11yName;  // the label as a screen reader says it
};

class StripLookTest : public UiTest, public testing::WithParamInterface<LookCase> {};

TEST_P(StripLookTest, LabelButtonsAndFileDialogTitleFollowTheRegion) {
    const LookCase& c = GetParam();
    // Region("Walk") only supplies a base map. Name, version and flags are overwritten, so the
    // label and the dialog title depend on the case alone.
    CNVMemMap map = Region("Walk");
    map.name = "Scenes";
    map.version = c.version;
    map.flags = c.flags;
    CStripChild& strip = MakeStrip(map);

    // The label keeps two leading spaces, and also a trailing space when the version is empty, as
    // in "  Scenes: " for EmptyVersion. The accessible name checked below is "Scenes:" without
    // them.
    EXPECT_EQ(strip.m_label.GetWindowText(), c.label);
    // A region that can be neither updated nor restored shows no action button.
    const bool action = c.fileTitle[0] != '\0';
    // The text is checked even when the button is hidden: in BackupOnlyHasNoActionButton it still
    // reads "Update".
    EXPECT_EQ(strip.m_btnUpdate.GetWindowText(), c.action);
    EXPECT_EQ(strip.m_btnUpdate.IsWindowVisible() != FALSE, action);
    // The button stays enabled whether or not it is visible.
    EXPECT_TRUE(strip.m_btnUpdate.IsWindowEnabled());
    EXPECT_EQ(strip.m_btnBackup.IsWindowVisible() != FALSE, c.backup);

    // As a screen reader reads it: a panel named by the label, push buttons named by their
    // text and described by what they act on.
    QAccessibleInterface* panel = a11ytest::Of(strip);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->role(), QAccessible::Grouping);
    EXPECT_EQ(a11ytest::Text(panel), c.a11yName);
    const auto labels = a11ytest::Children(panel, QAccessible::StaticText);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(a11ytest::Text(labels[0]), c.a11yName);
    const auto buttons = a11ytest::Children(panel, QAccessible::Button);
    // Both buttons stay in the accessibility tree even when one is hidden. A hidden button reports
    // the invisible state rather than dropping out of the tree.
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(a11ytest::Text(buttons[0]), c.action);
    // The description is the button text followed by the region name, for example "Restore
    // Scenes".
    EXPECT_EQ(a11ytest::Text(buttons[0], QAccessible::Description),
              std::string(c.action) + " Scenes");
    EXPECT_EQ(a11ytest::Text(buttons[1]), "Backup");
    EXPECT_EQ(a11ytest::Text(buttons[1], QAccessible::Description), "Backup Scenes");
    EXPECT_EQ(buttons[1]->state().invisible, !c.backup);
    EXPECT_EQ(buttons[0]->state().invisible, !action);

    // Press runs the update handler. Since no file is chosen, the dialog comes back cancelled and
    // the flow stops after recording the request.
    Press(IDC_STRIP_UPDATE);  // nothing scripted: the file dialog is cancelled
    // Without an action, a click must not even open a file dialog.
    if (!action) {
        EXPECT_TRUE(m_prompts.FileRequests().empty());
        return;
    }
    ASSERT_EQ(m_prompts.FileRequests().size(), 1u);
    const win::FileDialogRequest& request = m_prompts.FileRequests()[0];
    EXPECT_EQ(request.title, c.fileTitle);
    EXPECT_TRUE(request.open);
    EXPECT_EQ(request.defaultExt, "kst");
    EXPECT_EQ(request.initialName, "");
    EXPECT_EQ(request.filter, "KST files (*.KST)|*.KST||");
    // No Documents folder exists under this test's home, so the open dialog starts at the home
    // root. The per-kind folder test creates one and sees it used instead.
    EXPECT_EQ(request.initialDir, m_homeFolder.Root());
    EXPECT_TRUE(request.overwritePrompt);
    EXPECT_TRUE(m_prompts.Questions().empty());
    // Cancelling before any file is chosen sends no command and leaves the busy count back at 0.
    EXPECT_TRUE(m_product->Log().empty());
    EXPECT_EQ(AppState().m_busyCount, 0);
}

// BackupOnlyHasNoActionButton is the only case with an empty fileTitle, and that is what hides its
// action button. EmptyVersion shows how the label and the accessible name differ in spacing.
INSTANTIATE_TEST_SUITE_P(
    Flags, StripLookTest,
    testing::Values(LookCase{"UpdateAndBackup", 0x0C, "2.1", "  Scenes: 2.1", "Update", true,
                             "Update Settings from", "Scenes: 2.1"},
                    LookCase{"RestoreAndBackup", 0x18, "2.1", "  Scenes: 2.1", "Restore", true,
                             "Restore Settings from", "Scenes: 2.1"},
                    LookCase{"UpdateWithoutBackup", 0x14, "2.1", "  Scenes: 2.1", "Update", false,
                             "Update Settings from", "Scenes: 2.1"},
                    LookCase{"BackupOnlyHasNoActionButton", 0x08, "2.1", "  Scenes: 2.1", "Update",
                             true, "", "Scenes: 2.1"},
                    LookCase{"EmptyVersion", 0x1C, "", "  Scenes: ", "Update", true,
                             "Update Settings from", "Scenes:"}),
    CaseName());

TEST_F(StripTest, SkinColoursAndFontsAreTheStripsOwn) {
    CStripChild& strip = MakeStrip(Region("Walk"));
    // The button face takes the background colour, and the static text and button text share one
    // colour.
    EXPECT_EQ(strip.m_crBackground, STRIP_BACKGROUND_COLOR);
    EXPECT_EQ(strip.m_crButtonFace, STRIP_BACKGROUND_COLOR);
    EXPECT_EQ(strip.m_crStaticText, STRIP_TEXT_COLOR);
    EXPECT_EQ(strip.m_crButtonText, STRIP_TEXT_COLOR);
    EXPECT_FALSE(strip.m_bCustomFrame);
    EXPECT_FALSE(strip.m_bBitmaps);
    // Pointer equality proves the label and both buttons use the fonts the strip owns, not shared
    // system fonts.
    EXPECT_EQ(strip.m_label.GetFont(), &strip.m_fontLabel);
    EXPECT_EQ(strip.m_fontLabel.FaceName(), "Tahoma");
    // A value of 140 in tenths is 14 points; both fonts use this size.
    EXPECT_EQ(strip.m_fontLabel.PointSizeTenths(), 140);
    EXPECT_EQ(strip.m_btnUpdate.GetFont(), &strip.m_fontButton);
    EXPECT_EQ(strip.m_btnBackup.GetFont(), &strip.m_fontButton);
    EXPECT_EQ(strip.m_fontButton.FaceName(), "Arial");
    EXPECT_EQ(strip.m_fontButton.PointSizeTenths(), 140);
    // The theme flag must be clear on both buttons.
    EXPECT_EQ(strip.m_btnUpdate.GetFlags() & CBmpButton::kUseTheme, 0u);
    EXPECT_EQ(strip.m_btnBackup.GetFlags() & CBmpButton::kUseTheme, 0u);

    // The background shows in the gap above the label.
    const QImage image = win::RenderWindow(&strip);
    // The sample point lies two pixels right of and one pixel below the frame's inner edge. That
    // is inside the strip but above the label, where only background is painted.
    const int f = strip.GetFrameThickness();
    EXPECT_EQ(image.pixelColor(f + 2, f + 1), win::ToQColor(STRIP_BACKGROUND_COLOR));
}

TEST_F(StripTest, ButtonStatesAndThePressActionReachAssistiveTechnology) {
    // This test checks the backup button's role, focus, pressed and disabled states as an
    // accessibility client sees them.
    CStripChild& strip = MakeStrip(Region("Walk"));
    QAccessibleInterface* backup = a11ytest::Of(strip.m_btnBackup);
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(backup->role(), QAccessible::Button);
    EXPECT_TRUE(backup->state().focusable);
    EXPECT_FALSE(backup->state().focused);

    strip.m_btnBackup.SetFocus();
    // The focused state only shows once pending events have been processed.
    QCoreApplication::processEvents();  // the window's activation
    EXPECT_TRUE(backup->state().focused);
    EXPECT_FALSE(backup->state().pressed);
    // Key down sets the pressed state and release clears it. The release completes a click, which
    // opens the backup's save dialog; it is cancelled because nothing is scripted.
    QTest::keyPress(strip.m_btnBackup.GetWidget(), Qt::Key_Space);
    EXPECT_TRUE(backup->state().pressed);
    QTest::keyRelease(strip.m_btnBackup.GetWidget(), Qt::Key_Space);  // a click: cancelled dialog
    EXPECT_FALSE(backup->state().pressed);
    ASSERT_EQ(m_prompts.FileRequests().size(), 1u);

    // The press action clicks, after the caller has its answer; a window that takes no input
    // takes none this way either.
    QAccessibleActionInterface* actions = backup->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Disabling the main window shows up as a disabled button. A press action must then open
    // nothing, even after events are processed.
    m_main.EnableWindow(FALSE);
    EXPECT_TRUE(backup->state().disabled);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(m_prompts.FileRequests().size(), 1u);
    m_main.EnableWindow(TRUE);
    EXPECT_FALSE(backup->state().disabled);
    // The press action is deferred. The request count is still 1 when doAction returns, and the
    // second dialog appears only once the event loop runs.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(m_prompts.FileRequests().size(), 1u);
    QCoreApplication::processEvents();
    ASSERT_EQ(m_prompts.FileRequests().size(), 2u);
    // The second request is the save dialog, so open is false.
    EXPECT_FALSE(m_prompts.FileRequests()[1].open);  // the backup's save dialog
}

TEST_F(StripTest, EnterAndEscapeLeaveTheStripInPlace) {
    CStripChild& strip = MakeStrip(Region("Walk"));
    strip.m_btnBackup.SetFocus();
    // Escape and Return go to the focused button, and IDCANCEL and IDOK go to the strip as
    // WM_COMMAND. None of them may destroy or hide it, or leave the busy count raised.
    QTest::keyClick(strip.m_btnBackup.GetWidget(), Qt::Key_Escape);
    QTest::keyClick(strip.m_btnBackup.GetWidget(), Qt::Key_Return);
    strip.SendMessage(WM_COMMAND, IDCANCEL, 0);
    strip.SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(strip.IsWindow());
    EXPECT_TRUE(strip.IsWindowVisible());
    EXPECT_EQ(AppState().m_busyCount, 0);
}

// ---- Update and restore ----

TEST_F(StripTest, WholeUpdateAsksWritesReportsThenResetsTheProduct) {
    // Walk's installed version is 1.2, as the backup test's box text shows. A file marked 1.2
    // therefore draws the same-version question.
    CStripChild& strip = MakeStrip(Region("Walk"));
    const std::vector<uint32_t> data = NewContent();
    const std::string path = WriteFile("same.kst", Region("Walk"), data, "1.2");
    os::TraceCapture trace;

    // Scripted in order: the chosen file, IDYES to the same-version question, then IDOK to "Update
    // done".
    m_prompts.ChooseNext(path);
    m_prompts.AnswerNext(IDYES);  // same version: overwrite
    m_prompts.AnswerNext(IDOK);
    int busyDuringTransfer = -1;
    // m_onPump runs while the transfer pumps messages and records the busy count at that moment.
    m_onPump = [&] { busyDuringTransfer = AppState().m_busyCount; };
    std::vector<std::string> sentBeforeOk;
    // Callbacks are queued per prompt, the file dialog included. Only the third one, run at
    // "Update done", snapshots the commands sent so far.
    m_prompts.OnNextQuestion(nullptr);  // file dialog
    m_prompts.OnNextQuestion(nullptr);  // same version
    m_prompts.OnNextQuestion([&] { sentBeforeOk = LoggedCommands(); });
    Press(IDC_STRIP_UPDATE);

    // The file dialog is not a question, so only two boxes are recorded.
    EXPECT_EQ(Boxes(m_prompts), (std::vector<Box>{kSameVersion, kUpdateDone}));
    for (const Question& q : m_prompts.Questions()) {
        EXPECT_EQ(q.owner, &strip);
    }
    EXPECT_EQ(m_prompts.FileRequests().size(), 1u);
    // Reading the region back must give the new words. HasBackup(1) must be false after a whole
    // update.
    EXPECT_EQ(MemoryWords(0), data);
    EXPECT_FALSE(m_product->HasBackup(1));
    EXPECT_EQ(busyDuringTransfer, 2);  // the button and ForceUpdate

    // Mode 2 goes out only once the user has closed "Update done".
    ASSERT_FALSE(sentBeforeOk.empty());
    // The last command before the box may be either the backup erase or a status query; both are
    // accepted.
    EXPECT_EQ(sentBeforeOk.back().rfind("NVMemEraseBackup", 0) == 0 ||
                  sentBeforeOk.back().rfind("QueryStatus", 0) == 0,
              true)
        << sentBeforeOk.back();
    for (const std::string& line : sentBeforeOk) {
        EXPECT_EQ(line.find("mode=2"), std::string::npos) << line;
    }
    const std::vector<std::string> sent = LoggedCommands();
    // Exactly one command follows OK: SetMode for device 1 with mode 2. After it the reset state
    // is Expected.
    ASSERT_EQ(sent.size(), sentBeforeOk.size() + 1);
    EXPECT_EQ(sent.back().rfind("SetMode dev=1 mode=2", 0), 0u) << sent.back();
    EXPECT_EQ(AppState().m_resetState, ResetState::Expected);
    EXPECT_EQ(AppState().m_busyCount, 0);
    // Only the prefix is matched, because the traced CRC value depends on the content.
    EXPECT_TRUE(trace.Contains("CStripChild::ForceUpdate: CRC = 0x"));
}

TEST_F(StripTest, OlderVersionAnsweredNoSendsNothingAndOffersTheFileDialogAgain) {
    // Answering No to kOlderVersion abandons the file without sending anything and opens the file
    // dialog again. That second dialog is cancelled, so the reset state stays Idle.
    MakeStrip(Region("Walk"));
    // 1.10 reads as 1.1, older than the installed 1.2.
    const std::string path = WriteFile("older.kst", Region("Walk"), NewContent(), "1.10");
    m_prompts.ChooseNext(path);
    m_prompts.AnswerNext(IDNO);
    Press(IDC_STRIP_UPDATE);  // the second file dialog is cancelled

    EXPECT_EQ(Boxes(m_prompts), (std::vector<Box>{kOlderVersion}));
    EXPECT_EQ(m_prompts.FileRequests().size(), 2u);
    EXPECT_TRUE(m_product->Log().empty());
    EXPECT_EQ(AppState().m_resetState, ResetState::Idle);
    EXPECT_EQ(AppState().m_busyCount, 0);
}

TEST_F(StripTest, MissingFileOnTheButtonPathRetriesTheFileDialog) {
    MakeStrip(Region("Walk"));
    os::TraceCapture trace;
    // This path in the temporary folder is never created.
    const std::string missing = m_folder.Path("gone.kst");
    m_prompts.ChooseNext(missing);
    m_prompts.AnswerNext(IDRETRY);
    // A directory is refused with the same Not Compatible box as a missing file.
    m_prompts.ChooseNext(m_folder.Root());  // a folder is no file either
    m_prompts.AnswerNext(IDCANCEL);
    Press(IDC_STRIP_UPDATE);

    EXPECT_EQ(Boxes(m_prompts), (std::vector<Box>{kNotCompatible, kNotCompatible}));
    ASSERT_EQ(m_prompts.FileRequests().size(), 2u);
    // The retry dialog opens in the folder of the previous choice, m_folder, not in the home root.
    EXPECT_EQ(m_prompts.FileRequests()[1].initialDir, m_folder.Root()) << "where the user was";
    EXPECT_TRUE(trace.Contains("Can't find file '" + missing + "'\n"));
    EXPECT_TRUE(m_product->Log().empty());
    EXPECT_EQ(AppState().m_busyCount, 0);
}

// The dialogs start in the user's documents folder, then where the user last chose a file with
// that kind of dialog, kept per user across runs: a backup's folder is not the open dialog's.
TEST_F(StripTest, FileDialogsStartInTheUsersFoldersKeptPerKind) {
    // Creating Documents under the temporary home makes it the starting folder for both kinds of
    // dialog.
    const std::string documents = m_homeFolder.Path("Documents");
    ASSERT_EQ(::mkdir(documents.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(m_folder.Path("backups").c_str(), 0700), 0);
    MakeStrip(Region("Walk"));
    // Only the first backup dialog gets a path. Because it is chosen inside backups, that folder
    // becomes the save dialog's kept folder for the next press.
    m_prompts.ChooseNext(m_folder.Path("backups/walk.kst"));
    Press(IDC_STRIP_BACKUP);
    Press(IDC_STRIP_BACKUP);  // cancelled
    Press(IDC_STRIP_UPDATE);  // cancelled
    ASSERT_EQ(m_prompts.FileRequests().size(), 3u);
    EXPECT_EQ(m_prompts.FileRequests()[0].initialDir, documents);
    EXPECT_EQ(m_prompts.FileRequests()[1].initialDir, m_folder.Path("backups"));
    // No open dialog has chosen a file yet, so the open dialog still starts in Documents.
    EXPECT_EQ(m_prompts.FileRequests()[2].initialDir, documents);
    for (const auto& request : m_prompts.FileRequests()) {
        // No request may start in the program's own folder.
        EXPECT_NE(request.initialDir, GetProgramDirectory());
    }
    // A kept folder that has gone since is passed over.
    ASSERT_EQ(::rename(m_folder.Path("backups").c_str(), m_folder.Path("moved").c_str()), 0);
    // The kept folder has just been renamed away, so this dialog falls back to Documents rather
    // than the home root.
    Press(IDC_STRIP_BACKUP);
    EXPECT_EQ(m_prompts.FileRequests().back().initialDir, documents);
    // The kept folders are stored in this file under the home's .local/state.
    EXPECT_EQ(DialogFoldersFile(), m_homeFolder.Path(".local/state/q5updater/dialog-folders"));
}

// Each refusal of ForceUpdate (the main window's path) shows "File Not Compatible" after its
// trace; Retry returns 1, Cancel 0, and the device hears nothing.
struct RefusalCase {
    const char* name;
    const char* region;
    // Makes the file in `folder` and returns its path.
    std::string (*make)(const TempFolder& folder, const CNVMemMap& region);
    // Format below puts the actual path in place of %s before the trace is searched.
    const char* trace;  // with %s for the path where the trace names it
};

class StripRefusalTest : public UiTest, public testing::WithParamInterface<RefusalCase> {};

namespace {

// The default version 9.0 is newer than Walk's 1.2. As the expected boxes show, no version
// question comes before any refusal.
std::vector<uint8_t> Sealed(const CNVMemMap& region, size_t words, const char* version = "9.0") {
    return SettingsFileBytes(region, NewContent(words), version);
}

// Every case writes to the same name, file.kst, inside that case's own folder.
std::string Put(const TempFolder& folder, const std::vector<uint8_t>& bytes) {
    const std::string path = folder.Path("file.kst");
    WriteBytes(path, bytes);
    return path;
}

// Replaces only the first %s. A format without one, such as "read failed\n", comes back unchanged.
std::string Format(const char* format, const std::string& path) {
    std::string text = format;
    const size_t at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, path);
    }
    return text;
}

}  // namespace

// ForceUpdate is called directly, as the main window does, with no file dialog in front of it.
TEST_P(StripRefusalTest, ShowsNotCompatibleAndRetryAsksForAnotherFile) {
    const RefusalCase& c = GetParam();
    CStripChild& strip = MakeStrip(Region(c.region));
    const std::string path = c.make(m_folder, Region(c.region));
    // The same file is offered twice, with a fresh trace capture each time, so the trace must
    // appear on every call. Each call shows one box, which gives two kNotCompatible in all.
    for (const int answer : {IDRETRY, IDCANCEL}) {
        os::TraceCapture trace;
        m_prompts.AnswerNext(answer);
        EXPECT_EQ(strip.ForceUpdate(path), answer == IDRETRY ? 1 : 0);
        EXPECT_TRUE(trace.Contains(Format(c.trace, path))) << trace.Text();
        EXPECT_EQ(AppState().m_busyCount, 0);
    }
    EXPECT_EQ(Boxes(m_prompts), (std::vector<Box>{kNotCompatible, kNotCompatible}));
    EXPECT_TRUE(m_product->Log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, StripRefusalTest,
    testing::Values(
        RefusalCase{
            "CannotOpen", "Walk",
            [](const TempFolder& folder, const CNVMemMap&) { return folder.Path("absent.kst"); },
            "CStripChild::ForceUpdate: Can't open file '%s'\n"},
        RefusalCase{"ShortHeader", "Walk",
                    [](const TempFolder& folder, const CNVMemMap& region) {
                        // Four words make 48 + 16 = 64 bytes. Cutting the file to 47 bytes leaves
                        // it one byte short of the 48-byte header, so reading the header fails.
                        std::vector<uint8_t> bytes = Sealed(region, 4);
                        bytes.resize(47);
                        return Put(folder, bytes);
                    },
                    "CStripChild::ForceUpdate: read failed\n"},
        RefusalCase{"TooBig", "Tiny",
                    [](const TempFolder& folder, const CNVMemMap& region) {
                        // The file is 64 bytes: a 48-byte header plus 16 data bytes. Tiny has 12
                        // bytes of space, and the trace reports the whole file length.
                        return Put(folder, Sealed(region, 4));  // 16 bytes into 12
                    },
                    "CStripChild::ForceUpdate: File '%s' is too big: length = 64, space = 12\n"},
        RefusalCase{"EmptyData", "Walk",
                    [](const TempFolder& folder, const CNVMemMap& region) {
                        // Only the header is written. Zero data bytes are refused with the same
                        // message as a ragged data section.
                        return Put(folder, Sealed(region, 0));
                    },
                    "CStripChild::ForceUpdate: File '%s' holds 0 data bytes, not whole words\n"},
        RefusalCase{"RaggedData", "Walk",
                    [](const TempFolder& folder, const CNVMemMap& region) {
                        // The data is cut to 399 bytes, one short of 100 whole words. The length
                        // field at offset 8 is set to the new total of 447, and the file is
                        // resealed, so the length and CRC agree and only the word check fails.
                        std::vector<uint8_t> bytes = Sealed(region, 100);
                        bytes.resize(48 + 399);
                        PutBE(bytes, 8, 48 + 399);
                        Reseal(bytes);
                        return Put(folder, bytes);
                    },
                    "CStripChild::ForceUpdate: File '%s' holds 399 data bytes, not whole words\n"},
        RefusalCase{"TypeMismatch", "Tiny",
                    [](const TempFolder& folder, const CNVMemMap& region) {
                        // A copy of Tiny with fileType 8, while the trace gives Tiny's block type
                        // as 7. Three words are 12 bytes, which fit Tiny's space, so the type
                        // check and not the size refuses the file.
                        CNVMemMap other = region;
                        other.fileType = 8;
                        return Put(folder, Sealed(other, 3));
                    },
                    "CStripChild::ForceUpdate: File '%s' types don't match: file type = 8, block "
                    "type = 7\n"},
        RefusalCase{"LengthBeyondTheFile", "Walk",
                    [](const TempFolder& folder, const CNVMemMap& region) {
                        // Ten words make an 88-byte file, but the header claims 128 bytes. Reading
                        // the data runs past the end and fails, as the trace expects.
                        std::vector<uint8_t> bytes = Sealed(region, 10);
                        PutBE(bytes, 8, 48 + 4 * 20);  // the header claims 20 words
                        return Put(folder, bytes);
                    },
                    "CStripChild::ForceUpdate: fread failed\n"},
        RefusalCase{"CrcMismatch", "Walk",
                    [](const TempFolder& folder, const CNVMemMap& region) {
                        // Byte 60 is 12 bytes into the data, in the fourth word. Flipping its low
                        // bit without resealing leaves the stored CRC stale, and only the trace's
                        // prefix is matched.
                        std::vector<uint8_t> bytes = Sealed(region, 10);
                        bytes[60] ^= 0x01;
                        return Put(folder, bytes);
                    },
                    "CStripChild::ForceUpdate: CRC error: file 0x"}),
    CaseName());

TEST_F(StripTest, RelativePathIsTakenFromTheProgramFolder) {
    CStripChild& strip = MakeStrip(Region("Walk"));
    os::TraceCapture trace;
    // The relative name is resolved against the program directory, as the traced path shows. With
    // no answer scripted, the call returns 0.
    EXPECT_EQ(strip.ForceUpdate("q5-no-such-settings.kst"), 0);
    EXPECT_TRUE(trace.Contains("CStripChild::ForceUpdate: Can't open file '" +
                               GetProgramDirectory() + "/q5-no-such-settings.kst'\n"))
        << trace.Text();
}

TEST_F(StripTest, WrongCrcOnAnOlderFileAsksAboutTheVersionFirst) {
    CStripChild& strip = MakeStrip(Region("Walk"));
    // Version 1.0 is older than Walk's 1.2, and the data is corrupt as in CrcMismatch. The version
    // question comes first; after Yes, the CRC check fails, and Cancel on Not Compatible makes the
    // call return 0.
    std::vector<uint8_t> bytes = SettingsFileBytes(Region("Walk"), NewContent(10), "1.0");
    bytes[60] ^= 0x01;
    const std::string path = m_folder.Path("older-bad.kst");
    WriteBytes(path, bytes);
    m_prompts.AnswerNext(IDYES);
    m_prompts.AnswerNext(IDCANCEL);
    EXPECT_EQ(strip.ForceUpdate(path), 0);
    EXPECT_EQ(Boxes(m_prompts), (std::vector<Box>{kOlderVersion, kNotCompatible}));
    EXPECT_TRUE(m_product->Log().empty());
}

// A transfer that fails shows "Update error" only while the device is still connected.
struct TransferFailureCase {
    const char* name;
    sim::Fault fault;
    bool errorBox;
    const char* cause;  // the trace's cause, from the step down to the exchange
};

class StripTransferFailureTest : public UiTest,
                                 public testing::WithParamInterface<TransferFailureCase> {};

// ForceUpdate is called directly here, so the busy count during the transfer is 1 rather than the
// button path's 2.
TEST_P(StripTransferFailureTest, ReportsOnlyWhileTheDeviceIsThere) {
    const TransferFailureCase& c = GetParam();
    CStripChild& strip = MakeStrip(Region("Walk"));
    const std::string path = WriteFile("new.kst", Region("Walk"), NewContent(), "2.0");
    // Arms the simulated product with the case's single fault before the transfer starts.
    m_product->Arm(c.fault);
    int busyDuringTransfer = -1;
    m_onPump = [&] { busyDuringTransfer = AppState().m_busyCount; };
    os::TraceCapture trace;
    EXPECT_EQ(strip.ForceUpdate(path), 0);
    EXPECT_EQ(busyDuringTransfer, 1);  // ForceUpdate alone, as from the main window
    EXPECT_TRUE(
        trace.Contains(std::string("CStripChild::ForceUpdate: update failed: ") + c.cause + "\n"))
        << trace.Text();

    // Only the Unplugged case expects no box at all.
    std::vector<Box> expected;
    if (c.errorBox) {
        expected.push_back(kUpdateError);
    }
    EXPECT_EQ(Boxes(m_prompts), expected);
    // A failed transfer must never send mode 2, and the reset state stays Idle.
    for (const std::string& line : LoggedCommands()) {
        EXPECT_EQ(line.find("mode=2"), std::string::npos) << line;
    }
    EXPECT_EQ(AppState().m_resetState, ResetState::Idle);
    EXPECT_EQ(AppState().m_busyCount, 0);
}

// For VerifyMismatch, word 10 was written as 0xA5000000 + 10 * 0x01010101 = 0xAF0A0A0A, and the
// corrupted read returns 0xAF0A0A0B, one bit off. WriteRefused expects reply code 0x7f in the
// trace. Unplugged removes the device before the second write, so no box is shown.
INSTANTIATE_TEST_SUITE_P(
    Failures, StripTransferFailureTest,
    testing::Values(
        TransferFailureCase{"WriteRefused",
                            sim::Fault{.kind = sim::FaultKind::WrongReplyCode,
                                       .command = sim::kNVMemWrite,
                                       .occurrence = 3},
                            true,
                            "writing page 0x41: NVMemWrite: the device answered 0x7f, not 0x00"},
        TransferFailureCase{
            "VerifyMismatch",
            sim::Fault{.kind = sim::FaultKind::CorruptReadWord,
                       .command = sim::kNVMemRead,
                       .wordIndex = 10},
            true, "page 0x40 read back differs: word 10 is 0xaf0a0a0b, written 0xaf0a0a0a"},
        TransferFailureCase{
            "Unplugged",
            sim::Fault{.kind = sim::FaultKind::UnplugBeforeCommand,
                       .command = sim::kNVMemWrite,
                       .occurrence = 2},
            false, "writing page 0x40: NVMemWrite: writing the report: device not connected"}),
    CaseName());

// ---- Backup ----

TEST_F(StripTest, BackupWritesASealedFileOfTheRegion) {
    CStripChild& strip = MakeStrip(Region("Walk"));
    // The chosen path equals the initialName the dialog suggests.
    const std::string path = m_folder.Path("Q5_Walk_1.2.kst");
    m_prompts.ChooseNext(path);
    int busyDuringTransfer = -1;
    // A backup started from the button holds the busy count at 1 while it reads.
    m_onPump = [&] { busyDuringTransfer = AppState().m_busyCount; };
    Press(IDC_STRIP_BACKUP);

    ASSERT_EQ(m_prompts.FileRequests().size(), 1u);
    const win::FileDialogRequest& request = m_prompts.FileRequests()[0];
    EXPECT_FALSE(request.open);
    EXPECT_EQ(request.title, "Backup Settings to");
    // The suggested name here is "Q5_Walk_1.2.kst": the region name and its version 1.2 after
    // "Q5_".
    EXPECT_EQ(request.initialName, "Q5_Walk_1.2.kst");
    EXPECT_EQ(request.defaultExt, "kst");
    EXPECT_EQ(request.filter, "KST files (*.KST)|*.KST||");
    EXPECT_EQ(request.initialDir, m_homeFolder.Root());
    EXPECT_TRUE(request.overwritePrompt);
    EXPECT_EQ(
        Boxes(m_prompts),
        (std::vector<Box>{{"Backed up Walk: 1.2 as 'Q5_Walk_1'", "Backup Succeeded", MB_OK, 0}}));
    EXPECT_EQ(m_prompts.Questions()[0].owner, &strip);
    EXPECT_EQ(busyDuringTransfer, 1);

    // An independent CRC-32 over the file with its CRC field zeroed gives the stored field.
    std::vector<uint8_t> bytes = ReadBytes(path);
    // The file is a 48-byte header plus 100 four-byte words.
    ASSERT_EQ(bytes.size(), 48u + 400u);
    const uint32_t stored = StoredCrc(bytes);
    // zlib's crc32, seeded with 0 over the whole file with the CRC field zeroed, must equal the
    // stored value. This shows the field covers both header and data.
    PutBE(bytes, SETTINGS_CRC_OFFSET, 0);
    EXPECT_EQ(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())), stored);
    // The data after the header must match Memory(1, 0) byte for byte.
    std::vector<uint8_t> memory(bytes.begin() + 48, bytes.end());
    EXPECT_EQ(memory, *m_product->Memory(1, 0));
    // A backup only reads from the product.
    for (const sim::CommandRecord& record : m_product->Log()) {
        EXPECT_EQ(record.command, sim::kNVMemRead) << record.ToString();
    }
    // No temporary or extra file may be left beside the backup.
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"Q5_Walk_1.2.kst"});
    EXPECT_EQ(AppState().m_busyCount, 0);
}

TEST_F(StripTest, FailedBackupRetriedThenCancelledKeepsTheOldFile) {
    MakeStrip(Region("Walk"));
    const std::string path = m_folder.Path("keep.kst");
    // This existing content must survive a failed backup untouched.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes(path, old);
    m_prompts.ChooseNext(path);
    m_prompts.AnswerNext(IDRETRY);
    m_prompts.AnswerNext(IDCANCEL);
    // The armed read timeout makes both attempts fail, as the two identical boxes show.
    m_product->Arm({.kind = sim::FaultKind::ReadTimeout,
                    .command = sim::kNVMemRead,
                    .occurrence = 3,
                    .repeat = 0});
    Press(IDC_STRIP_BACKUP);

    // Unlike the refusal of an unusable target, this failure box carries no icon.
    const Box failed{"Backup of Walk: 1.2 failed.", "Backup Failed", MB_RETRYCANCEL, 0};
    EXPECT_EQ(Boxes(m_prompts), (std::vector<Box>{failed, failed}));
    // The old bytes are intact and no partial file is left next to them.
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"keep.kst"});
    EXPECT_EQ(AppState().m_busyCount, 0);
}

TEST_F(StripTest, BackupTargetThatCannotTakeAFileIsRefusedBeforeTheDeviceIsRead) {
    MakeStrip(Region("Walk"));
    // A FIFO at the chosen name must be refused by checking the target before the device is read.
    // Retry reopens the dialog, and /dev/null, a device node, is refused the same way.
    ASSERT_EQ(::mkfifo(m_folder.Path("pipe.kst").c_str(), 0644), 0);
    m_prompts.ChooseNext(m_folder.Path("pipe.kst"));
    m_prompts.AnswerNext(IDRETRY);
    m_prompts.ChooseNext("/dev/null");
    m_prompts.AnswerNext(IDCANCEL);
    Press(IDC_STRIP_BACKUP);

    EXPECT_EQ(m_prompts.FileRequests().size(), 2u);
    const std::vector<Box> boxes = Boxes(m_prompts);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "The backup cannot be written there: '" + m_folder.Path("pipe.kst") +
                                 "' is a FIFO (named pipe), not a settings file; choose a file "
                                 "name.");
    EXPECT_EQ(boxes[0].caption, "Backup Failed");
    EXPECT_EQ(boxes[0].buttons, static_cast<UINT>(MB_RETRYCANCEL));
    EXPECT_EQ(boxes[0].icon, static_cast<UINT>(MB_ICONHAND));
    EXPECT_NE(boxes[1].text.find("'/dev/null' is a device node"), std::string::npos);
    // The empty log shows the device was never read.
    EXPECT_TRUE(m_product->Log().empty());
    // Only the FIFO exists; nothing was created beside it.
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"pipe.kst"});
    EXPECT_EQ(AppState().m_busyCount, 0);
}

TEST_F(StripTest, CancelledBackupDialogSendsNothing) {
    MakeStrip(Region("Walk"));
    // Nothing is scripted, so the save dialog is cancelled and the flow stops before any question
    // or command.
    Press(IDC_STRIP_BACKUP);
    EXPECT_EQ(m_prompts.FileRequests().size(), 1u);
    EXPECT_TRUE(m_prompts.Questions().empty());
    EXPECT_TRUE(m_product->Log().empty());
    EXPECT_EQ(AppState().m_busyCount, 0);
}

TEST_F(StripTest, ProgramEndingDuringABackupAsksNothingAndKeepsTheOldFile) {
    MakeStrip(Region("Walk"));
    const std::string path = m_folder.Path("keep.kst");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes(path, old);
    m_prompts.ChooseNext(path);
    int turns = 0;
    // The quit message is posted on the fifth pump of the message loop while the backup is
    // reading. The backup then stops.
    m_onPump = [&] {
        if (++turns == 5) {
            PostQuitMessage(0);
        }
    };
    Press(IDC_STRIP_BACKUP);

    // Quitting shows no box. At least one read happened before it, and the old file is intact and
    // alone.
    EXPECT_TRUE(m_prompts.Questions().empty());
    EXPECT_GT(m_product->Count(sim::kNVMemRead), 0);
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"keep.kst"});
    EXPECT_EQ(AppState().m_busyCount, 0);
}
