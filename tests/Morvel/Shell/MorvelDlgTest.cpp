// The main window on the simulated product: the poll's boxes, the strips and their layout, the
// reset wait, files from the command line and from later starts, and the keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "Baselib/Registry.h"
#include "Morvel/Engine/AppState.h"
#include "Morvel/Engine/StripChild.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Morvel/Shell/HelpDialog.h"
#include "Morvel/Shell/Morvel.h"
#include "Morvel/Shell/MorvelDlg.h"
#include "Morvel/Shell/ShellResources.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"
#include "Platform/Window/Prompts.h"
#include "Platform/Window/Timers.h"
#include "ShellTestSupport.h"
#include "Simulator/SimulatedProduct.h"

namespace {

using shelltest::SettingsHeader;
using shelltest::WriteWholeFile;

sim::MapDescription Map(const char* name, uint8_t flags, uint16_t fileType, uint32_t maxSize,
                        uint32_t startAddress) {
    sim::MapDescription map;
    map.name = name;
    map.version = "1.0";
    map.flags = flags;
    map.fileType = fileType;
    map.startAddress = startAddress;
    map.pageSize = 0x100;
    map.maxSize = maxSize;
    map.content = sim::PatternContent(1, 0, maxSize);
    return map;
}

// One device: two regions of type 0x0101 (256 and 1024 bytes), one that takes any type (512
// bytes) and one that offers no action.
sim::ProductDescription ShellProduct() {
    sim::ProductDescription product;
    product.resetMs = 300;
    sim::DeviceDescription device;
    device.name = "Q5";
    device.maps = {Map("Alpha", 0x0C, 0x0101, 256, 0x0000), Map("Beta", 0x0C, 0x0101, 1024, 0x1000),
                   Map("Any", 0x04, 0xFFFF, 512, 0x2000), Map("Hidden", 0x00, 0x0101, 256, 0x3000)};
    product.devices = {device};
    return product;
}

sim::ProductDescription ProductWithRegions(int count, uint8_t flags) {
    sim::ProductDescription product;
    sim::DeviceDescription device;
    device.name = "Q5";
    for (int i = 0; i < count; ++i) {
        device.maps.push_back(Map(("R" + std::to_string(i)).c_str(), flags, 0x0101, 256,
                                  static_cast<uint32_t>(i) * 0x100));
    }
    product.devices = {device};
    return product;
}

// The main window with the registration left out and strip updates recorded instead of run.
class TestDlg : public CMorvelDlg {
  public:
    using CMorvelDlg::OnLButtonDown;
    using CMorvelDlg::OnLButtonUp;
    using CMorvelDlg::OnMouseMove;
    using CMorvelDlg::OnSysCommand;

    struct Fired {
        int strip;
        std::string path;
    };
    std::vector<Fired> fired;
    int registrations = 0;
    std::function<void()> onTaken;
    bool realUpdates = false;  // let the strip run its own update

  protected:
    void RegisterFileType() override { ++registrations; }
    void ForceStripUpdate(CStripChild& strip, const char* path) override {
        if (realUpdates) {
            CMorvelDlg::ForceStripUpdate(strip, path);
        }
        int index = -1;
        for (int i = 0; i < GetStripCount(); ++i) {
            if (GetStrip(i) == &strip) {
                index = i;
            }
        }
        fired.push_back({index, path});
    }
    void OnHandOverFileTaken() override {
        if (onTaken) {
            onTaken();
        }
    }
};

class MorvelDlgTest : public ::testing::Test {
  protected:
    MorvelDlgTest() {
        CMorvelDlg::s_messageBoxDepth = 0;
        CMorvelDlg::s_lastDeviceCount = 0;
        AppState() = CAppState{};
        win::ResetQuit();
        SetRegistryRootFolder(HKEY_CLASSES_ROOT, m_folder.Path("hkcr").c_str());
        SetRegistryRootFolder(HKEY_LOCAL_MACHINE, m_folder.Path("hklm").c_str());
        m_app.SetCommandLine({"q5updater"}, m_folder.Root());
        m_app.CopyArguments();
    }
    ~MorvelDlgTest() override {
        if (m_dlg.IsWindow()) {
            m_dlg.DestroyWindow();
        }
        SetRegistryRootFolder(HKEY_CLASSES_ROOT, nullptr);
        SetRegistryRootFolder(HKEY_LOCAL_MACHINE, nullptr);
        win::ResetQuit();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::shared_ptr<sim::SimulatedProduct> Plug(
        sim::ProductDescription description = ShellProduct()) {
        auto product = std::make_shared<sim::SimulatedProduct>(std::move(description));
        m_bus.Plug(product);
        return product;
    }
    void Open() { ASSERT_TRUE(m_dlg.Create(IDD_MORVEL_DIALOG)); }
    // One tick of the poll, after the bus has delivered its arrivals and removals.
    void Tick() {
        m_bus.Pump();
        m_dlg.OnTimer(POLL_TIMER_ID);
    }
    std::string Label(int i) const { return m_dlg.GetStrip(i)->m_pMap->name; }
    std::string WriteSettingsFile(const std::string& name, uint32_t fileType, uint32_t length) {
        const std::string path = m_folder.Path(name);
        WriteWholeFile(path, SettingsHeader(fileType, length));
        return path;
    }
    std::vector<std::string> Captions() const {
        std::vector<std::string> captions;
        for (const auto& q : m_prompts.Questions()) {
            captions.push_back(q.caption);
        }
        return captions;
    }

    shelltest::TempFolder m_folder;
    shelltest::ScopedRuntimeFolder m_runtime;
    os::VirtualClock m_clock;
    os::ScopedClock m_useClock{m_clock};
    hid::SimulatedBackend m_bus;
    hid::ScopedBackend m_useBus{m_bus};
    win::ManualTimers m_timers;
    win::ScriptedPrompts m_prompts;
    os::TraceCapture m_trace;
    CMorvelApp m_app;
    TestDlg m_dlg;
};

// ---- Start-up and the poll's boxes ----------------------------------------------------------

TEST_F(MorvelDlgTest, StartsPollingEveryTenMillisecondsAndRegistersTheFileType) {
    Plug();
    Open();
    EXPECT_EQ(m_timers.Period(&m_dlg, POLL_TIMER_ID), 10u);
    EXPECT_EQ(m_dlg.registrations, 1);
    EXPECT_EQ(m_dlg.GetWindowText(), "Q5 Updater");
    CMenu* menu = m_dlg.GetSystemMenu(FALSE);
    ASSERT_FALSE(menu->Items().empty());
    EXPECT_EQ(menu->Items().back().id, IDM_ABOUTBOX);
    EXPECT_EQ(menu->Items().back().text, "&About Morvel...");
}

TEST_F(MorvelDlgTest, NoDeviceAsksUntilTheDeviceIsPluggedThenShowsStrips) {
    Open();
    m_prompts.AnswerNext(IDRETRY);
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    Tick();
    EXPECT_EQ(Captions(), (std::vector<std::string>{"No USB device", "No USB device"}));
    EXPECT_EQ(m_prompts.Questions()[0].text, kNoDeviceText);
    EXPECT_EQ(m_prompts.Questions()[0].buttons, MB_RETRYCANCEL);
    EXPECT_EQ(m_prompts.Questions()[0].icon, MB_ICONHAND);
    EXPECT_EQ(m_dlg.GetStripCount(), 0);

    Plug();
    Tick();
    EXPECT_EQ(m_prompts.Questions().size(), 2u);
    ASSERT_EQ(m_dlg.GetStripCount(), 3);  // Hidden offers no action
    EXPECT_EQ(Label(0), "Alpha");
    EXPECT_EQ(Label(2), "Any");
    EXPECT_EQ(m_dlg.GetEndResult(), -1);
}

TEST_F(MorvelDlgTest, CancelInTheNoDeviceBoxEndsTheRun) {
    Open();
    m_prompts.AnswerNext(IDCANCEL);
    Tick();
    EXPECT_EQ(m_dlg.GetEndResult(), IDCANCEL);
}

TEST_F(MorvelDlgTest, TwoDevicesAskToUnplugOneAndRetryReadsTheRemainingOne) {
    Plug();
    const auto second = Plug();
    Open();
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    EXPECT_EQ(Captions(), std::vector<std::string>{"Too many USB Devices"});
    EXPECT_EQ(m_prompts.Questions()[0].text, kTooManyText);
    EXPECT_EQ(m_dlg.GetStripCount(), 0);

    m_bus.Unplug(second->Port());
    Tick();
    EXPECT_EQ(m_prompts.Questions().size(), 1u);
    EXPECT_EQ(m_dlg.GetStripCount(), 3);
}

TEST_F(MorvelDlgTest, UnplugKeepsTheOldStripsUntilTheDeviceIsReadAgain) {
    const auto product = Plug();
    Open();
    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 3);
    const CStripChild* before = m_dlg.GetStrip(0);

    const int port = product->Port();
    m_bus.Unplug(port);
    m_prompts.OnNextQuestion([&] { m_bus.Replug(port); });
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    EXPECT_EQ(Captions(), std::vector<std::string>{"No USB device"});
    EXPECT_EQ(m_dlg.GetStripCount(), 3);
    EXPECT_EQ(m_dlg.GetStrip(0), before);

    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 3);
    EXPECT_EQ(product->Count(sim::kQueryNumDevices), 2);  // the regions were read again
}

TEST_F(MorvelDlgTest, UnderAnOpenPollBoxFurtherTicksSkipTheDeviceSection) {
    Open();
    m_prompts.OnNextQuestion([&] {
        Tick();
        Tick();
    });
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    EXPECT_EQ(m_prompts.Questions().size(), 1u);
    EXPECT_EQ(CMorvelDlg::s_messageBoxDepth, 0);
}

TEST_F(MorvelDlgTest, ProtocolOtherThanZeroShowsNothingAndIsNotReadAgain) {
    auto description = ShellProduct();
    description.protocol = 3;
    const auto product = Plug(description);
    Open();
    Tick();
    Tick();
    EXPECT_EQ(m_dlg.GetStripCount(), 0);
    EXPECT_TRUE(m_prompts.Questions().empty());
    EXPECT_EQ(product->Count(sim::kQueryProtocol), 1);
}

// ---- Strip layout ---------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    int regions;
    uint8_t flags;
};

class StripLayoutTest : public MorvelDlgTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(StripLayoutTest, StacksStripsUnderTheHeaderAndOnlyEverGrowsTheWindow) {
    const LayoutCase& c = GetParam();
    Plug(ProductWithRegions(c.regions, c.flags));
    Open();
    m_dlg.ShowWindow(SW_SHOW);
    CRect start;
    m_dlg.GetWindowRect(&start);
    Tick();

    const int shown = c.flags & NVMEM_FLAG_ANY_ACTION ? c.regions : 0;
    ASSERT_EQ(m_dlg.GetStripCount(), shown);
    int y = m_dlg.m_headerHeight + 5;
    for (int i = 0; i < shown; ++i) {
        CRect strip;
        m_dlg.GetStrip(i)->GetWindowRect(&strip);
        const int height = strip.Height();
        m_dlg.ScreenToClient(&strip);
        EXPECT_EQ(strip.left, 15) << i;
        EXPECT_EQ(strip.top, y) << i;
        EXPECT_TRUE(m_dlg.GetStrip(i)->IsWindowVisible()) << i;
        y += height;
    }
    CRect after;
    m_dlg.GetWindowRect(&after);
    EXPECT_EQ(after.Height(), std::max(start.Height(), y + 10));
    EXPECT_EQ(after.Width(), start.Width());
    EXPECT_EQ(after.TopLeft(), start.TopLeft());
}

INSTANTIATE_TEST_SUITE_P(Layouts, StripLayoutTest,
                         ::testing::Values(LayoutCase{"NoActionNoStrips", 3, 0x01},
                                           LayoutCase{"FewStripsKeepHeight", 2, 0x0C},
                                           LayoutCase{"ManyStripsGrow", 12, 0x04}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MorvelDlgTest, TheWindowIsSixPixelsWiderThanItsTemplateAndNeverShrinks) {
    Plug(ProductWithRegions(12, 0x04));
    Open();
    Tick();
    const int grown = m_dlg.m_windowHeight;
    CRect rect;
    m_dlg.GetWindowRect(&rect);
    EXPECT_EQ(rect.Height(), grown);
    EXPECT_EQ(rect.Width(), m_dlg.m_windowWidth);

    m_dlg.m_regions.resize(1);  // fewer regions at the next rebuild
    m_dlg.CreateStrips();
    m_dlg.GetWindowRect(&rect);
    EXPECT_EQ(rect.Height(), grown);
}

// ---- Reset wait -----------------------------------------------------------------------------

TEST_F(MorvelDlgTest, DeviceThatDoesNotAnswerGetsTheWaitDialogUntilItAnswersAgain) {
    const auto product = Plug();
    product->Arm({.kind = sim::FaultKind::ReadTimeout, .command = sim::kQueryProtocol});
    Open();
    Tick();  // enumerate: no answer
    EXPECT_EQ(AppState().m_resetState, 1);
    EXPECT_EQ(m_dlg.m_pWaitDialog, nullptr);

    product->Arm({.kind = sim::FaultKind::ReadTimeout, .command = sim::kQueryProtocol});
    Tick();  // open wait
    ASSERT_NE(m_dlg.m_pWaitDialog, nullptr);
    EXPECT_EQ(AppState().m_resetState, 2);
    EXPECT_FALSE(m_dlg.IsWindowEnabled());
    EXPECT_TRUE(m_dlg.m_pWaitDialog->IsWindowVisible());
    EXPECT_EQ(m_dlg.GetStripCount(), 0);
    CRect main;
    CRect wait;
    m_dlg.GetWindowRect(&main);
    m_dlg.m_pWaitDialog->GetWindowRect(&wait);
    EXPECT_EQ(wait.left, main.left + main.Width() / 2 - wait.Width() / 2);
    EXPECT_EQ(wait.top, main.top + main.Height() / 2 - wait.Height() / 2);
    EXPECT_EQ(m_dlg.m_pWaitDialog->GetDlgItem(IDC_WAIT_MESSAGE)->GetWindowText(),
              "Waiting for reset . . .");

    Tick();  // still no answer (the armed fault)
    ASSERT_NE(m_dlg.m_pWaitDialog, nullptr);
    Tick();  // answers: close wait
    EXPECT_EQ(m_dlg.m_pWaitDialog, nullptr);
    EXPECT_TRUE(m_dlg.IsWindowEnabled());
    EXPECT_EQ(AppState().m_resetState, 0);
    EXPECT_EQ(m_dlg.GetStripCount(), 0);
    Tick();  // strips rebuilt at the tick after
    EXPECT_EQ(m_dlg.GetStripCount(), 3);
    EXPECT_TRUE(m_prompts.Questions().empty());
}

TEST_F(MorvelDlgTest, DeviceResettingAfterAnUpdateMayLeaveTheBusWithoutABox) {
    const auto product = Plug();
    Open();
    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 3);
    ASSERT_TRUE(SUCCEEDED(m_dlg.m_pApi->SetMode(1, 2)));  // as a finished update does
    AppState().m_resetState = 1;
    Tick();
    ASSERT_NE(m_dlg.m_pWaitDialog, nullptr);
    for (int i = 0; i < 5 && m_dlg.m_pWaitDialog != nullptr; ++i) {
        m_clock.Advance(100);
        Tick();
    }
    EXPECT_EQ(m_dlg.m_pWaitDialog, nullptr);
    Tick();
    EXPECT_EQ(m_dlg.GetStripCount(), 3);
    EXPECT_TRUE(m_prompts.Questions().empty());
}

TEST_F(MorvelDlgTest, WaitDialogIgnoresEnterAndEscapeAndItsExitEndsTheProgram) {
    const auto product = Plug();
    Open();
    AppState().m_resetState = 1;
    Tick();
    CWaitDialog* wait = m_dlg.m_pWaitDialog;
    ASSERT_NE(wait, nullptr);
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        MSG msg{wait, WM_KEYDOWN, key, 0};
        wait->PreTranslateMessage(&msg);
        EXPECT_TRUE(wait->IsWindowVisible()) << key;
    }
    EXPECT_FALSE(win::QuitPosted());
    wait->SendMessage(WM_COMMAND, IDC_EXIT_BUTTON, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(win::QuitPosted());
    EXPECT_FALSE(wait->IsWindowVisible());
    EXPECT_TRUE(m_prompts.Questions().empty());
}

TEST_F(MorvelDlgTest, WhileBusyTheListsAreNotRebuiltAndNoWaitOpens) {
    Plug();
    Open();
    Tick();
    const CStripChild* strip = m_dlg.GetStrip(0);
    AppState().m_busyCount = 1;
    AppState().m_resetState = 1;
    Tick();
    EXPECT_EQ(m_dlg.m_pWaitDialog, nullptr);
    EXPECT_EQ(m_dlg.GetStrip(0), strip);
    AppState().m_busyCount = 0;
    Tick();
    EXPECT_NE(m_dlg.m_pWaitDialog, nullptr);
}

// ---- Files: the command line and later starts -----------------------------------------------

TEST_F(MorvelDlgTest, CommandLineFileWaitsForTheStripsAndIsFiredOnceOnly) {
    const std::string file = WriteSettingsFile("Alpha.kst", 0x0101, 48 + 16);
    m_app.SetCommandLine({"q5updater", file}, "/");
    m_app.CopyArguments();
    Open();
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    EXPECT_TRUE(m_dlg.fired.empty());

    const auto product = Plug();
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(m_dlg.fired[0].strip, 0);
    EXPECT_EQ(m_dlg.fired[0].path, file);

    // Read again after an unplug and Retry: the argument is not looked at again.
    const int port = product->Port();
    m_bus.Unplug(port);
    m_prompts.OnNextQuestion([&] { m_bus.Replug(port); });
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    Tick();
    EXPECT_EQ(m_dlg.GetStripCount(), 3);
    EXPECT_EQ(m_dlg.fired.size(), 1u);
}

TEST_F(MorvelDlgTest, ForwardedFileIsFiredAndTheHandOverFileDeleted) {
    Plug();
    Open();
    Tick();
    const std::string file = WriteSettingsFile("Any.kst", 0x0999, 48 + 100);
    WriteWholeFile(HandOverFilePath(), file + "\r\n");
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(m_dlg.fired[0].strip, 2);
    EXPECT_EQ(m_dlg.fired[0].path, file);
    EXPECT_FALSE(IsExistingFile(HandOverFilePath()));
    EXPECT_TRUE(m_trace.Contains(
        "CMorvelDlg::HandleCommandLineFromOtherInstances: Command line argument = '" + file +
        "'\n"));
}

TEST_F(MorvelDlgTest, HandOverFileIsNotReadThroughALink) {
    Plug();
    Open();
    Tick();
    const std::string file = WriteSettingsFile("Any.kst", 0x0999, 48 + 100);
    const std::string elsewhere = m_folder.Path("elsewhere.txt");
    WriteWholeFile(elsewhere, file + "\r\n");
    ASSERT_EQ(symlink(elsewhere.c_str(), HandOverFilePath().c_str()), 0);
    Tick();
    EXPECT_TRUE(m_dlg.fired.empty());
    EXPECT_EQ(shelltest::ReadWholeFile(elsewhere), file + "\r\n");
}

TEST_F(MorvelDlgTest, OfSeveralForwardedLinesTheLastExistingFileWins) {
    Plug();
    Open();
    Tick();
    const std::string first = WriteSettingsFile("First.kst", 0x0101, 48 + 16);
    const std::string second = WriteSettingsFile("Second.kst", 0x0101, 48 + 16);
    WriteWholeFile(HandOverFilePath(),
                   first + "\r\n" + second + "\r\n\r\n" + m_folder.Path("Missing.kst") + "\r\n");
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(m_dlg.fired[0].path, second);
}

TEST_F(MorvelDlgTest, EmptyHandOverFileIsDeletedWithoutEffect) {
    Plug();
    Open();
    Tick();
    WriteWholeFile(HandOverFilePath(), "");
    Tick();
    EXPECT_FALSE(IsExistingFile(HandOverFilePath()));
    EXPECT_TRUE(m_dlg.fired.empty());
    EXPECT_TRUE(m_prompts.Questions().empty());
}

TEST_F(MorvelDlgTest, HandOverFileWaitsWhileNoStripsAreShownOrAStripIsBusy) {
    const std::string file = WriteSettingsFile("Alpha.kst", 0x0101, 48 + 16);
    WriteWholeFile(HandOverFilePath(), file + "\r\n");
    Open();
    m_prompts.AnswerNext(IDRETRY);
    Tick();  // no device, no strips
    EXPECT_TRUE(IsExistingFile(HandOverFilePath()));

    Plug();
    AppState().m_busyCount = 1;
    m_dlg.m_pendingFile.clear();
    Tick();  // strips cannot be built while busy
    EXPECT_TRUE(IsExistingFile(HandOverFilePath()));
    AppState().m_busyCount = 0;
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(m_dlg.fired[0].path, file);
}

TEST_F(MorvelDlgTest, LineAppendedDuringPickUpIsTakenAtTheNextTick) {
    Plug();
    Open();
    Tick();
    const std::string early = WriteSettingsFile("Early.kst", 0x0101, 48 + 16);
    const std::string late = WriteSettingsFile("Late.kst", 0x0999, 48 + 16);
    WriteWholeFile(HandOverFilePath(), early + "\r\n");
    // A later start appends while the running instance is reading.
    m_dlg.onTaken = [&] { WriteWholeFile(HandOverFilePath(), late + "\r\n", true); };
    Tick();
    m_dlg.onTaken = nullptr;
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(m_dlg.fired[0].path, early);
    EXPECT_TRUE(IsExistingFile(HandOverFilePath()));
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 2u);
    EXPECT_EQ(m_dlg.fired[1].path, late);
    EXPECT_FALSE(IsExistingFile(HandOverFilePath()));
}

TEST_F(MorvelDlgTest, ForwardedRelativeArgumentArrivesAsTheAbsolutePathOfItsStartFolder) {
    Plug();
    Open();
    Tick();
    WriteSettingsFile("Rel.kst", 0x0101, 48 + 16);
    CMorvelApp second;  // a later start, from the folder that holds the file
    second.SetCommandLine({"q5updater", "Rel.kst"}, m_folder.Root());
    second.CopyArguments();
    ASSERT_EQ(second.ForwardCommandLine(), 1);
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(m_dlg.fired[0].path, m_folder.Path("Rel.kst"));
}

// ---- FireAutoFile ---------------------------------------------------------------------------

struct FireCase {
    const char* name;
    std::string bytes;  // the file's content
    int strip;          // the strip it goes to; -1: none
    const char* trace;  // the trace line when it goes nowhere
};

class FireAutoFileTest : public MorvelDlgTest, public ::testing::WithParamInterface<FireCase> {};

TEST_P(FireAutoFileTest, GoesToTheFirstStripItFitsOrIsReportedNotCompatible) {
    const FireCase& c = GetParam();
    Plug();
    Open();
    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 3);
    const std::string path = m_folder.Path(std::string(c.name) + ".kst");
    WriteWholeFile(path, c.bytes);
    m_trace.Clear();
    m_dlg.FireAutoFile(path.c_str());
    if (c.strip >= 0) {
        ASSERT_EQ(m_dlg.fired.size(), 1u);
        EXPECT_EQ(m_dlg.fired[0].strip, c.strip);
        EXPECT_TRUE(m_prompts.Questions().empty());
        EXPECT_EQ(m_trace.Text(), "");
        return;
    }
    EXPECT_TRUE(m_dlg.fired.empty());
    EXPECT_EQ(m_trace.Text(), c.trace);
    ASSERT_EQ(m_prompts.Questions().size(), 1u);
    EXPECT_EQ(m_prompts.Questions()[0].text,
              "The command line file '" + path + "' is not compatible.");
    EXPECT_EQ(m_prompts.Questions()[0].caption, "File Not Compatible");
    EXPECT_EQ(m_prompts.Questions()[0].buttons, MB_OK);
    EXPECT_EQ(m_prompts.Questions()[0].icon, MB_ICONHAND);
}

const char* const kNoMatch = "CMorvelDlg::OnTimer: no header match\n";
const char* const kReadFailed = "CMorvelDlg::FireAutoFile: read failed\n";

INSTANTIATE_TEST_SUITE_P(
    Files, FireAutoFileTest,
    ::testing::Values(FireCase{"FitsBothGoesToTheUpper", SettingsHeader(0x0101, 48 + 100), 0, ""},
                      FireCase{"ExactlyMaxSize", SettingsHeader(0x0101, 48 + 256), 0, ""},
                      FireCase{"OneByteOverMaxSizeGoesOn", SettingsHeader(0x0101, 48 + 257), 1, ""},
                      FireCase{"OtherTypeTakenByAnyType", SettingsHeader(0x0999, 48 + 512), 2, ""},
                      FireCase{"OtherTypeTooBig", SettingsHeader(0x0999, 48 + 513), -1, kNoMatch},
                      FireCase{"LengthBelowHeader", SettingsHeader(0x0101, 40), -1, kNoMatch},
                      FireCase{"TwentyBytes", std::string(20, 'x'), -1, kReadFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MorvelDlgTest, FittingFileIsHandedToTheStripsOwnUpdate) {
    Plug();
    Open();
    Tick();
    m_dlg.realUpdates = true;
    const std::string path = WriteSettingsFile("Beta.kst", 0x0101, 48 + 300);
    m_prompts.AnswerNext(IDNO);
    m_prompts.AnswerNext(IDCANCEL);
    m_dlg.FireAutoFile(path.c_str());
    // The strip asks its own questions (here about the version); the matcher says nothing.
    ASSERT_FALSE(m_prompts.Questions().empty());
    EXPECT_EQ(m_prompts.Questions()[0].owner, m_dlg.GetStrip(1));
    EXPECT_NE(m_prompts.Questions()[0].caption, "File Not Compatible");
    EXPECT_EQ(AppState().m_busyCount, 0);
}

TEST_F(MorvelDlgTest, FileThatCannotBeOpenedIsDroppedSilently) {
    Plug();
    Open();
    Tick();
    m_trace.Clear();
    m_dlg.FireAutoFile(m_folder.Path("absent.kst").c_str());
    EXPECT_TRUE(m_dlg.fired.empty());
    EXPECT_TRUE(m_prompts.Questions().empty());
    EXPECT_EQ(m_trace.Text(), "");
}

// ---- Keys, drag, drop, dialogs --------------------------------------------------------------

TEST_F(MorvelDlgTest, EnterDoesNothingAndEscapeEndsTheModalRun) {
    Plug();
    intptr_t result = 0;
    QTimer::singleShot(0, [&] {
        m_timers.Fire(&m_dlg, POLL_TIMER_ID);
        MSG enter{&m_dlg, WM_KEYDOWN, VK_RETURN, 0};
        m_dlg.PreTranslateMessage(&enter);
        EXPECT_EQ(m_dlg.GetEndResult(), -1);
        EXPECT_EQ(m_dlg.GetStripCount(), 3);
        MSG escape{&m_dlg, WM_KEYDOWN, VK_ESCAPE, 0};
        m_dlg.PreTranslateMessage(&escape);
    });
    result = m_dlg.DoModal();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(m_dlg.IsWindow());
    EXPECT_EQ(m_dlg.m_pApi, nullptr);  // gone with the window
}

TEST_F(MorvelDlgTest, ExitButtonEndsTheRunAndTheMenuItemShowsTheAboutBox) {
    Open();
    bool aboutShown = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            aboutShown |= w->isVisible() && w->windowTitle() == "About Morvel";
        }
        PostQuitMessage(0);
    });
    m_dlg.OnSysCommand(0x0010 | 0x0003, 0);  // the low four bits do not count
    EXPECT_TRUE(aboutShown);
    win::ResetQuit();

    m_dlg.SendMessage(WM_COMMAND, IDC_EXIT_BUTTON, 0);
    EXPECT_EQ(m_dlg.GetEndResult(), IDCANCEL);
}

TEST_F(MorvelDlgTest, DraggingTheBackgroundMovesTheWindow) {
    Open();
    CRect before;
    m_dlg.GetWindowRect(&before);
    m_dlg.OnLButtonDown(MK_LBUTTON, CPoint(40, 20));
    m_dlg.OnMouseMove(MK_LBUTTON, CPoint(65, 20));
    m_dlg.OnLButtonUp(0, CPoint(40, 20));
    m_dlg.OnMouseMove(0, CPoint(90, 50));  // released: no further move
    CRect after;
    m_dlg.GetWindowRect(&after);
    EXPECT_EQ(after.left, before.left + 25);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(m_dlg.m_dragging, 0);
}

TEST_F(MorvelDlgTest, DraggedFilesAreRefusedOverTheWindow) {
    Plug();
    Open();
    Tick();
    const std::string file = WriteSettingsFile("Alpha.kst", 0x0101, 48 + 16);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.GetWidget(), &enter);
    QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.GetWidget(), &move);
    EXPECT_FALSE(move.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.GetWidget(), &drop);
    Tick();
    EXPECT_TRUE(m_dlg.fired.empty());
    EXPECT_TRUE(m_dlg.m_pendingFile.empty());
}

TEST(HelpDialog, ShowsTheHelpTextAndEnterClosesIt) {
    RegisterShellResources();
    win::ManualTimers timers;
    CHelpDialog help;
    std::string text;
    QTimer::singleShot(0, [&] {
        text = help.m_helpText.GetWindowText();
        MSG enter{&help, WM_KEYDOWN, VK_RETURN, 0};
        help.PreTranslateMessage(&enter);
    });
    EXPECT_EQ(help.DoModal(), IDOK);
    EXPECT_EQ(text, kHelpText);
    EXPECT_EQ(text.rfind("\r\n      https://example.com/support"),
              text.size() - std::string("\r\n      https://example.com/support").size());
    EXPECT_EQ(text.find("Q5\xC2\xAE updater version 1.1\r\n"), 0u);
}

}  // namespace
