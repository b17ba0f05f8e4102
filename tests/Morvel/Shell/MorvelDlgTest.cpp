// The main window on the simulated product: the poll's boxes, the strips and their layout, the
// reset wait, files from the command line and from later starts, and the keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "Baselib/Registry.h"
#include "CaseName.h"
#include "ImageLib/ImageLib.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Morvel/Shell/HelpDialog.h"
#include "Morvel/Shell/Morvel.h"
#include "Morvel/Shell/MorvelDlg.h"
#include "Morvel/Shell/ShellResources.h"
#include "Morvel/Ui/AppState.h"
#include "Morvel/Ui/StripChild.h"
#include "Morvel/Usb/OpenRefused.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"
#include "Platform/Os/Version.h"
#include "Platform/Window/Desktop.h"
#include "Platform/Window/Prompts.h"
#include "Platform/Window/Timers.h"
#include "ShellTestSupport.h"
#include "Simulator/SimulatedProduct.h"

namespace {

using shelltest::SettingsHeader;
using shelltest::WriteWholeFile;

// Builds one region description with a fixed version, a page size of 0x100 and content from
// PatternContent across all maxSize bytes. The tests below expect a strip only where flags shares
// a bit with NVMEM_FLAG_ANY_ACTION: 0x0C and 0x04 get a strip, while 0x00 and 0x01 do not.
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
    // The 300 ms reset time matters to the reset-wait test after an update. That test advances the
    // virtual clock 100 ms per tick for at most five ticks, so the device must answer again within
    // that budget.
    sim::ProductDescription product;
    product.resetMs = 300;
    sim::DeviceDescription device;
    device.name = "Q5";
    device.maps = {Map("Alpha", 0x0C, 0x0101, 256, 0x0000), Map("Beta", 0x0C, 0x0101, 1024, 0x1000),
                   Map("Any", 0x04, 0xFFFF, 512, 0x2000), Map("Hidden", 0x00, 0x0101, 256, 0x3000)};
    product.devices = {device};
    return product;
}

// Builds count regions named R0, R1, … with the same flags, so either every one of them gets a
// strip or none does. Each region holds 256 bytes of type 0x0101 at i * 0x100. With 12 regions
// they lie end to end from 0x000 to 0xBFF.
sim::ProductDescription ProductWithRegions(int count, uint8_t flags) {
    sim::ProductDescription product;
    sim::DeviceDescription device;
    device.name = "Q5";
    for (int i = 0; i < count; ++i) {
        // Each region starts exactly one region length after the previous one, because its 256
        // bytes equal the 0x100 step.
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

    // One strip update that the window asked for. strip is the strip's index among the current
    // strips, or -1 if the strip was not found; path is the file handed to it.
    struct Fired {
        int strip;
        std::string path;
    };
    // Every update the window forced, in call order. Tests clear it or compare its size to count
    // the updates.
    std::vector<Fired> fired;
    // The number of times the window's start-up asked to register the file type. In this window
    // the count replaces the real registration.
    int registrations = 0;
    // Runs inside OnHandOverFileTaken, so a test can act in the middle of a pick-up, such as
    // appending to the hand-over file.
    std::function<void()> onTaken;
    bool realUpdates = false;  // let the strip run its own update

  protected:
    // Only counts the call. The fixture also points the registry roots at temporary folders, so no
    // real registration is written.
    void RegisterFileType() override { ++registrations; }
    // Runs the real update only when realUpdates is set, and records the update either way. The
    // linear search keeps the last strip whose address matches. A strip that is no longer among
    // the current strips is recorded as -1.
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
    // Gives the test a moment between the window taking the hand-over file and reading it.
    void OnHandOverFileTaken() override {
        if (onTaken) {
            onTaken();
        }
    }
};

// Each test gets a fresh window, a simulated bus, a virtual clock, manual timers, scripted prompts
// and a trace capture. Registry roots point into a per-test temporary folder.
class MorvelDlgTest : public ::testing::Test {
  protected:
    // The window's statics and AppState outlive any one test, so they are reset here. Otherwise a
    // leftover message-box depth or device count would change how the first ticks behave.
    MorvelDlgTest() {
        CMorvelDlg::s_messageBoxDepth = 0;
        CMorvelDlg::s_lastDeviceCount = 0;
        AppState() = CAppState{};
        win::ResetQuit();
        // Any registry writes land under this test's temporary folder and not in a shared
        // location.
        SetRegistryRootFolder(HKEY_CLASSES_ROOT, m_folder.Path("hkcr").c_str());
        SetRegistryRootFolder(HKEY_LOCAL_MACHINE, m_folder.Path("hklm").c_str());
        // A command line made of only the program name, so no file is waiting at start.
        // CopyArguments must follow SetCommandLine for the window to see it.
        m_app.SetCommandLine({"q5updater"}, m_folder.Root());
        m_app.CopyArguments();
    }
    // The window is destroyed while the registry roots, bus and timers are still in place.
    // sendPostedEvents with DeferredDelete then deletes widgets queued with deleteLater, so they
    // do not survive into the next test.
    ~MorvelDlgTest() override {
        if (m_dlg.IsWindow()) {
            m_dlg.DestroyWindow();
        }
        SetRegistryRootFolder(HKEY_CLASSES_ROOT, nullptr);
        SetRegistryRootFolder(HKEY_LOCAL_MACHINE, nullptr);
        win::ResetQuit();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The new product sits on the bus, but the window only learns of it after the bus pumps, which
    // happens in Tick.
    std::shared_ptr<sim::SimulatedProduct> Plug(
        sim::ProductDescription description = ShellProduct()) {
        auto product = std::make_shared<sim::SimulatedProduct>(std::move(description));
        m_bus.Plug(product);
        return product;
    }
    // Creating the window starts the poll timer and asks for the file-type registration, as the
    // first test checks.
    void Open() { ASSERT_TRUE(m_dlg.Create(IDD_MORVEL_DIALOG)); }
    // One tick of the poll, after the bus has delivered its arrivals and removals.
    void Tick() {
        // The bus pumps first so that arrivals and removals are delivered before the poll handler
        // looks for devices. Swapped, the poll would see the previous state.
        m_bus.Pump();
        m_dlg.OnTimer(POLL_TIMER_ID);
    }
    // The name of the region behind strip i. i must be below GetStripCount.
    std::string Label(int i) const { return m_dlg.GetStrip(i)->m_pMap->name; }
    // Writes only a header naming fileType and length. The tests pass 48 + payload as the length:
    // 48 + 256 exactly fills the 256-byte Alpha, and 40 is below the header.
    std::string WriteSettingsFile(const std::string& name, uint32_t fileType, uint32_t length) {
        const std::string path = m_folder.Path(name);
        WriteWholeFile(path, SettingsHeader(fileType, length));
        return path;
    }
    // The captions of every box asked so far, in the order asked, so a test can count boxes and
    // check their kind together.
    std::vector<std::string> Captions() const {
        std::vector<std::string> captions;
        for (const auto& q : m_prompts.Questions()) {
            captions.push_back(q.caption);
        }
        return captions;
    }

    // Members are built top to bottom and destroyed in reverse. m_useClock and m_useBus refer to
    // the members just above them, and m_dlg, declared last, is destroyed first, before the bus,
    // timers and prompts it uses.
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
    // The product is plugged before the window opens, so the first poll already finds it. The
    // About entry is expected as the last item of the system menu.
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

// Each tick without a device asks one box. Two Retry answers mean two boxes and no strips. After
// the plug, the third tick asks nothing and shows the three strips. GetEndResult -1 means the run
// has not ended.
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

// A product this user may not open (no udev rule) or that another program holds: a box names
// the cause and the fix instead of the reset wait; Retry once the fault is mended shows the
// strips, Cancel ends the program.
TEST_F(MorvelDlgTest, AProductThatCannotBeOpenedIsNamedWithItsFix) {
    // One way opening can fail: the errno given to the simulated bus, and a piece of text the box
    // must contain.
    struct Case {
        int error;
        const char* named;  // a part of the text
    };
    // EACCES points at the rules file, EPERM at getfacl and EBUSY at another program holding the
    // device.
    for (const Case c : {Case{EACCES, "70-q5updater.rules"}, Case{EPERM, "getfacl"},
                         Case{EBUSY, "another program"}}) {
        SCOPED_TRACE(c.error);
        // Each case has its own bus, prompts and window, so a fault armed in one case cannot reach
        // the next. The fixture's bus is left unused here.
        hid::SimulatedBackend bus;
        hid::ScopedBackend useBus(bus);
        const int port = bus.Plug(std::make_shared<sim::SimulatedProduct>(ShellProduct()));
        // Makes opening this port fail with the case's errno, so the product is seen on the bus
        // but cannot be opened.
        bus.FailOpen(port, hid::OpenFault{false, true, c.error, -1});
        win::ScriptedPrompts prompts;
        // These are reset by hand because each case builds its own window inside the same fixture.
        AppState() = CAppState{};
        CMorvelDlg::s_lastDeviceCount = 0;
        TestDlg dlg;
        ASSERT_TRUE(dlg.Create(IDD_MORVEL_DIALOG));
        // One Retry per tick: both ticks meet the same refused open and ask the same box.
        prompts.AnswerNext(IDRETRY);
        prompts.AnswerNext(IDRETRY);
        for (int tick = 0; tick < 2; ++tick) {
            bus.Pump();
            dlg.OnTimer(POLL_TIMER_ID);
        }
        ASSERT_EQ(prompts.Questions().size(), 2u);
        const auto& box = prompts.Questions()[0];
        EXPECT_EQ(box.caption, kOpenRefusedCaption);
        EXPECT_EQ(box.text, OpenRefusedText(c.error));
        EXPECT_NE(box.text.find(c.named), std::string::npos) << box.text;
        EXPECT_EQ(box.buttons, MB_RETRYCANCEL);
        EXPECT_EQ(box.icon, MB_ICONHAND);
        // A refused open is not treated as a device that stopped answering, so no reset wait
        // starts.
        EXPECT_EQ(AppState().m_resetState, ResetState::Idle)
            << "not taken for a device that is resetting";
        EXPECT_EQ(dlg.GetStripCount(), 0);

        // With the fault cleared, a plain poll without a pump opens the device. The device never
        // left the bus, so there is no new arrival to deliver, and no further box is asked.
        bus.ClearFaults();
        dlg.OnTimer(POLL_TIMER_ID);
        EXPECT_EQ(dlg.GetStripCount(), 3);
        EXPECT_EQ(prompts.Questions().size(), 2u);

        // Destroyed inside the loop, while this case's scoped bus and prompts still exist.
        dlg.DestroyWindow();
    }
}

// Errors the user cannot mend, and 0, give no text, so the caller falls back to its other boxes.
TEST(OpenRefusedText, OnlyForFaultsTheUserCanMend) {
    for (int error : {0, ENOENT, ENODEV, EIO}) {
        EXPECT_FALSE(IsOpenRefused(error)) << error;
        EXPECT_EQ(OpenRefusedText(error), "") << error;
    }
    const std::string text = OpenRefusedText(EACCES);
    // The EACCES text names the rules file, both rule folders, the reload command, re-plugging and
    // getfacl.
    for (const char* part : {"70-q5updater.rules", "/usr/lib/udev/rules.d/", "/etc/udev/rules.d/",
                             "udevadm control --reload-rules", "plug it in again", "getfacl"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // The text has no trailing newline, so the box does not end in an empty line.
    EXPECT_NE(text.back(), '\n');
}

// Cancel in the no-device box ends the run with IDCANCEL, as a closed window would.
TEST_F(MorvelDlgTest, CancelInTheNoDeviceBoxEndsTheRun) {
    Open();
    m_prompts.AnswerNext(IDCANCEL);
    Tick();
    EXPECT_EQ(m_dlg.GetEndResult(), IDCANCEL);
}

// Two products give the too-many box and no strips. After one is unplugged, the next tick reads
// the remaining product without asking again.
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

// A technician's station (the simulated product's units) is still two products to the window: it
// serves one product only, whatever q5cli does with several.
TEST_F(MorvelDlgTest, TwoUnitsOfAStationStillShowTheTooManyBox) {
    // Two units are plugged, each with its unit's description and the unit number as Plug's second
    // argument.
    sim::ProductDescription description = ShellProduct();
    description.units = 2;
    for (uint32_t unit = 1; unit <= description.units; ++unit) {
        m_bus.Plug(std::make_shared<sim::SimulatedProduct>(sim::UnitDescription(description, unit)),
                   static_cast<int>(unit));
    }
    Open();
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    EXPECT_EQ(Captions(), std::vector<std::string>{kTooManyCaption});
    EXPECT_EQ(m_prompts.Questions()[0].text, kTooManyText);
    EXPECT_EQ(m_dlg.GetStripCount(), 0);
}

// A hub with the product and a mouse behind it, unplugged and plugged back while the box is up:
// each time both devices' events come in one batch.
TEST_F(MorvelDlgTest, AfterAHubIsUnpluggedAndPluggedBackRetryShowsTheStrips) {
    // The mouse is a foreign device and is not counted as a product, so the first tick shows the
    // strips although two devices are plugged.
    const auto product = Plug();
    const int mouse = m_bus.Plug(std::make_shared<hid::ForeignDevice>());
    Open();
    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 3);

    const int port = product->Port();
    m_bus.Unplug(port);
    m_bus.Unplug(mouse);
    // While the no-device box is up, both devices come back and are delivered in one pump, as one
    // batch, before Retry returns.
    m_prompts.OnNextQuestion([&] {
        m_bus.Replug(mouse);
        m_bus.Replug(port);
        m_bus.Pump();
    });
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    EXPECT_EQ(Captions(), std::vector<std::string>{"No USB device"});
    Tick();
    EXPECT_EQ(Captions().size(), 1u);
    ASSERT_EQ(m_dlg.GetStripCount(), 3);
    // Two reads: one at the first open and one after the hub came back.
    EXPECT_EQ(product->Count(sim::kQueryNumDevices), 2);  // the regions were read again
}

// The open product leaves while the box about two products is up: Retry reads the other one.
TEST_F(MorvelDlgTest, WhenTheOpenProductOfTwoLeavesRetryReadsTheOther) {
    // The first product is already open when the second arrives. While the too-many box is up, the
    // first one leaves.
    const auto first = Plug();
    Open();
    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 3);

    const auto second = Plug();
    m_prompts.OnNextQuestion([&] {
        m_bus.Unplug(first->Port());
        m_bus.Pump();
    });
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    EXPECT_EQ(Captions(), std::vector<std::string>{"Too many USB Devices"});
    Tick();
    EXPECT_EQ(Captions().size(), 1u);
    // The product that left is not waited for as if it were resetting. The other one is read at
    // once on the next tick.
    EXPECT_EQ(AppState().m_resetState, ResetState::Idle)
        << "no wait for a device that is not coming back";
    ASSERT_EQ(m_dlg.GetStripCount(), 3);
    // The second product is read once, at the tick after Retry.
    EXPECT_EQ(second->Count(sim::kQueryNumDevices), 1);
}

// During the box the old strips stay, the same object at the same address, and the regions are
// read again only at the following tick.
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

// Two ticks fire while the first box is still open. They skip the device section and ask nothing,
// and the box depth returns to 0 once the box is answered.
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

// A product with protocol 3 gets no strips and no box. Its protocol is queried once over two
// ticks, so it is not polled again.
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
    // name becomes the test case's name; regions is the number of regions and flags are shared by
    // all of them.
    const char* name;
    int regions;
    uint8_t flags;
};

class StripLayoutTest : public MorvelDlgTest, public ::testing::WithParamInterface<LayoutCase> {};

// The first strip sits 5 pixels below the header at x = 15, and each next one sits right under the
// previous. For example, with a header 100 high and strips 40 high, the tops are 105, 145, …; the
// window then needs a height of at least the last bottom plus 10. It never narrows, shrinks or
// moves.
TEST_P(StripLayoutTest, StacksStripsUnderTheHeaderAndOnlyEverGrowsTheWindow) {
    const LayoutCase& c = GetParam();
    Plug(ProductWithRegions(c.regions, c.flags));
    Open();
    m_dlg.ShowWindow(SW_SHOW);
    CRect start;
    m_dlg.GetWindowRect(&start);
    Tick();

    // & binds tighter than ?:, so flags that share no bit with NVMEM_FLAG_ANY_ACTION give zero
    // strips.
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
    // The window keeps its starting height unless the strips need more, so few strips leave it
    // unchanged.
    EXPECT_EQ(after.Height(), std::max(start.Height(), y + 10));
    EXPECT_EQ(after.Width(), start.Width());
    EXPECT_EQ(after.TopLeft(), start.TopLeft());
}

// The cases are flags 0x01, which offers no action and gets no strips; two strips, which fit the
// start height; and twelve, which make the window grow.
INSTANTIATE_TEST_SUITE_P(Layouts, StripLayoutTest,
                         ::testing::Values(LayoutCase{"NoActionNoStrips", 3, 0x01},
                                           LayoutCase{"FewStripsKeepHeight", 2, 0x0C},
                                           LayoutCase{"ManyStripsGrow", 12, 0x04}),
                         CaseName());

// After twelve strips, m_windowHeight matches the real height. A rebuild with fewer regions keeps
// that height, because the window only grows.
TEST_F(MorvelDlgTest, TheWindowIsSixPixelsWiderThanItsTemplateAndNeverShrinks) {
    Plug(ProductWithRegions(12, 0x04));
    Open();
    Tick();
    const int grown = m_dlg.m_windowHeight;
    CRect rect;
    m_dlg.GetWindowRect(&rect);
    EXPECT_EQ(rect.Height(), grown);
    // The template alone, without the window's own start-up, is 6 pixels narrower; the window is
    // as wide as its background picture (bitmap 140).
    CDialog bare(IDD_MORVEL_DIALOG);
    // A bare CDialog from the same template, without the main window's start-up, shows the
    // template's own width.
    ASSERT_TRUE(bare.Create(IDD_MORVEL_DIALOG));
    CRect templateRect;
    bare.GetWindowRect(&templateRect);
    bare.DestroyWindow();
    EXPECT_EQ(rect.Width() - templateRect.Width(), 6);
    EXPECT_EQ(rect.Width(), 761);

    m_dlg.m_regions.resize(1);  // fewer regions at the next rebuild
    m_dlg.CreateStrips();
    m_dlg.GetWindowRect(&rect);
    EXPECT_EQ(rect.Height(), grown);
}

// ---- Reset wait -----------------------------------------------------------------------------

TEST_F(MorvelDlgTest, DeviceThatDoesNotAnswerGetsTheWaitDialogUntilItAnswersAgain) {
    // The armed timeout makes the protocol query go unanswered. The first tick only marks a reset
    // as expected. The next unanswered tick opens the wait dialog, disables the main window and
    // drops the strips.
    const auto product = Plug();
    product->Arm({.kind = sim::FaultKind::ReadTimeout, .command = sim::kQueryProtocol});
    Open();
    Tick();  // enumerate: no answer
    EXPECT_EQ(AppState().m_resetState, ResetState::Expected);
    EXPECT_EQ(m_dlg.m_pWaitDialog, nullptr);

    product->Arm({.kind = sim::FaultKind::ReadTimeout, .command = sim::kQueryProtocol});
    Tick();  // open wait
    ASSERT_NE(m_dlg.m_pWaitDialog, nullptr);
    EXPECT_EQ(AppState().m_resetState, ResetState::Waiting);
    EXPECT_FALSE(m_dlg.IsWindowEnabled());
    EXPECT_TRUE(m_dlg.m_pWaitDialog->IsWindowVisible());
    EXPECT_EQ(m_dlg.GetStripCount(), 0);
    CRect main;
    CRect wait;
    m_dlg.GetWindowRect(&main);
    m_dlg.m_pWaitDialog->GetWindowRect(&wait);
    // Centred by integer halves. For example, a main window 761 wide at left 100 and a wait 300
    // wide give 100 + 380 - 150 = 330.
    EXPECT_EQ(wait.left, main.left + main.Width() / 2 - wait.Width() / 2);
    EXPECT_EQ(wait.top, main.top + main.Height() / 2 - wait.Height() / 2);
    EXPECT_EQ(m_dlg.m_pWaitDialog->GetDlgItem(IDC_WAIT_MESSAGE)->GetWindowText(),
              "Waiting for reset . . .");

    Tick();  // still no answer (the armed fault)
    ASSERT_NE(m_dlg.m_pWaitDialog, nullptr);
    Tick();  // answers: close wait
    EXPECT_EQ(m_dlg.m_pWaitDialog, nullptr);
    EXPECT_TRUE(m_dlg.IsWindowEnabled());
    EXPECT_EQ(AppState().m_resetState, ResetState::Idle);
    EXPECT_EQ(m_dlg.GetStripCount(), 0);
    // Closing the wait and rebuilding the strips happen on separate ticks, so the tick that sees
    // the device answer leaves the strip count at 0.
    Tick();  // strips rebuilt at the tick after
    EXPECT_EQ(m_dlg.GetStripCount(), 3);
    EXPECT_TRUE(m_prompts.Questions().empty());
}

// After SetMode, as at the end of an update, the device resets for 300 ms. Ticks 100 ms apart must
// close the wait within five steps, even if the bus was briefly empty, and no no-device box may
// appear.
TEST_F(MorvelDlgTest, DeviceResettingAfterAnUpdateMayLeaveTheBusWithoutABox) {
    const auto product = Plug();
    Open();
    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 3);
    ASSERT_TRUE(SUCCEEDED(m_dlg.m_pApi->SetMode(1, 2)));  // as a finished update does
    AppState().m_resetState = ResetState::Expected;
    Tick();
    ASSERT_NE(m_dlg.m_pWaitDialog, nullptr);
    // The loop stops as soon as the wait closes, so further ticks cannot reopen it.
    for (int i = 0; i < 5 && m_dlg.m_pWaitDialog != nullptr; ++i) {
        m_clock.Advance(100);
        Tick();
    }
    EXPECT_EQ(m_dlg.m_pWaitDialog, nullptr);
    Tick();
    EXPECT_EQ(m_dlg.GetStripCount(), 3);
    EXPECT_TRUE(m_prompts.Questions().empty());
}

// Setting Expected by hand opens the wait on the first tick, with no fault armed.
TEST_F(MorvelDlgTest, WaitDialogIgnoresEnterAndEscapeAndItsExitEndsTheProgram) {
    const auto product = Plug();
    Open();
    AppState().m_resetState = ResetState::Expected;
    Tick();
    CWaitDialog* wait = m_dlg.m_pWaitDialog;
    ASSERT_NE(wait, nullptr);
    // Enter and Escape reach the wait dialog as key-down messages, and it stays visible for both.
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        MSG msg{wait, WM_KEYDOWN, key, 0};
        wait->PreTranslateMessage(&msg);
        EXPECT_TRUE(wait->IsWindowVisible()) << key;
    }
    EXPECT_FALSE(win::QuitPosted());
    // The Exit command posts a quit. processEvents runs whatever was queued before the quit is
    // checked. The wait is then hidden and no box is asked.
    wait->SendMessage(WM_COMMAND, IDC_EXIT_BUTTON, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(win::QuitPosted());
    EXPECT_FALSE(wait->IsWindowVisible());
    EXPECT_TRUE(m_prompts.Questions().empty());
}

// While AppState is busy, the tick neither opens the wait nor rebuilds the strips: the same strip
// object remains. Once the busy count drops, the still-expected reset opens the wait.
TEST_F(MorvelDlgTest, WhileBusyTheListsAreNotRebuiltAndNoWaitOpens) {
    Plug();
    Open();
    Tick();
    const CStripChild* strip = m_dlg.GetStrip(0);
    AppState().m_busyCount = 1;
    AppState().m_resetState = ResetState::Expected;
    Tick();
    EXPECT_EQ(m_dlg.m_pWaitDialog, nullptr);
    EXPECT_EQ(m_dlg.GetStrip(0), strip);
    AppState().m_busyCount = 0;
    Tick();
    EXPECT_NE(m_dlg.m_pWaitDialog, nullptr);
}

// ---- Files: the command line and later starts -----------------------------------------------

TEST_F(MorvelDlgTest, CommandLineFileWaitsForTheStripsAndIsFiredOnceOnly) {
    // A 16-byte payload of type 0x0101 fits Alpha's 256 bytes. The start folder is the root
    // because the path is absolute.
    const std::string file = WriteSettingsFile("Alpha.kst", 0x0101, 48 + 16);
    m_app.SetCommandLine({"q5updater", file}, "/");
    m_app.CopyArguments();
    Open();
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    // With no strips yet, the command-line file is held and not fired.
    EXPECT_TRUE(m_dlg.fired.empty());

    // The strips appear on this tick and the held file goes to strip 0, Alpha.
    const auto product = Plug();
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(m_dlg.fired[0].strip, 0);
    EXPECT_EQ(m_dlg.fired[0].path, file);

    // Read again after an unplug and Retry: the argument is not looked at again.
    const int port = product->Port();
    // After an unplug, Retry and a fresh read, the strips come back but the command-line file is
    // not fired a second time.
    m_bus.Unplug(port);
    m_prompts.OnNextQuestion([&] { m_bus.Replug(port); });
    m_prompts.AnswerNext(IDRETRY);
    Tick();
    Tick();
    EXPECT_EQ(m_dlg.GetStripCount(), 3);
    EXPECT_EQ(m_dlg.fired.size(), 1u);
}

// Type 0x0999 matches only the any-type region, and 100 bytes fit its 512, so the file goes to
// strip 2. The hand-over file is deleted after reading, and the trace names the forwarded path.
TEST_F(MorvelDlgTest, ForwardedFileIsFiredAndTheHandOverFileDeleted) {
    Plug();
    Open();
    Tick();
    const std::string file = WriteSettingsFile("Any.kst", 0x0999, 48 + 100);
    // Lines in the hand-over file end in CR LF.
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

// The hand-over path is a symbolic link to a file holding a valid line. Nothing is fired, and the
// link's target keeps its content unchanged.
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

// The lines are first, second, an empty line and a missing file. The empty and missing entries are
// passed over and the last existing file, second, is fired once.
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

// An empty hand-over file is removed without firing or asking anything.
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

// The hand-over file stays in place while there are no strips or while the state is busy.
TEST_F(MorvelDlgTest, HandOverFileWaitsWhileNoStripsAreShownOrAStripIsBusy) {
    const std::string file = WriteSettingsFile("Alpha.kst", 0x0101, 48 + 16);
    WriteWholeFile(HandOverFilePath(), file + "\r\n");
    Open();
    m_prompts.AnswerNext(IDRETRY);
    Tick();  // no device, no strips
    EXPECT_TRUE(IsExistingFile(HandOverFilePath()));

    Plug();
    AppState().m_busyCount = 1;
    // Clears anything pending, so the single fire later must come from the hand-over file.
    m_dlg.m_pendingFile.clear();
    Tick();  // strips cannot be built while busy
    EXPECT_TRUE(IsExistingFile(HandOverFilePath()));
    AppState().m_busyCount = 0;
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(m_dlg.fired[0].path, file);
}

// early fits Alpha, and late, of type 0x0999, fits only Any.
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
    // The appended line was not part of this pick-up, so a hand-over file exists again and waits
    // for the next tick.
    EXPECT_TRUE(IsExistingFile(HandOverFilePath()));
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 2u);
    EXPECT_EQ(m_dlg.fired[1].path, late);
    EXPECT_FALSE(IsExistingFile(HandOverFilePath()));
}

// A copy taken aside by an earlier run, at the hand-over path plus ".taken", is read first. Its
// older file fires on the first tick, and the new hand-over file waits for the next one.
TEST_F(MorvelDlgTest, CopyLeftByAnEarlierPickUpIsReadBeforeTheNewHandOverFile) {
    // A run that ended between taking the file aside and reading it left its copy behind.
    const std::string older = WriteSettingsFile("Older.kst", 0x0101, 48 + 16);
    const std::string newer = WriteSettingsFile("Newer.kst", 0x0999, 48 + 16);
    WriteWholeFile(HandOverFilePath() + ".taken", older + "\r\n");
    WriteWholeFile(HandOverFilePath(), newer + "\r\n");
    Plug();
    Open();
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(m_dlg.fired[0].path, older);
    EXPECT_TRUE(IsExistingFile(HandOverFilePath()));
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 2u);
    EXPECT_EQ(m_dlg.fired[1].path, newer);
    // The copy is gone once read, so it is not fired again at a later start.
    EXPECT_FALSE(IsExistingFile(HandOverFilePath() + ".taken"));
}

// A second application instance, started in the folder that holds the file, forwards its relative
// argument. ForwardCommandLine returns 1 here.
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
    // The window receives the argument joined to the second start's folder, not resolved against
    // its own folder.
    EXPECT_EQ(m_dlg.fired[0].path, m_folder.Path("Rel.kst"));
}

// ---- FireAutoFile ---------------------------------------------------------------------------

struct FireCase {
    const char* name;
    std::string bytes;  // the file's content
    int strip;          // the strip it goes to; -1: none
    const char* trace;  // the trace line when it goes nowhere
};

// Each case writes its bytes to a file named after the case and hands it to FireAutoFile on the
// three-strip product.
class FireAutoFileTest : public MorvelDlgTest, public ::testing::WithParamInterface<FireCase> {};

TEST_P(FireAutoFileTest, GoesToTheFirstStripItFitsOrIsReportedNotCompatible) {
    const FireCase& c = GetParam();
    Plug();
    Open();
    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 3);
    const std::string path = m_folder.Path(std::string(c.name) + ".kst");
    WriteWholeFile(path, c.bytes);
    // The trace is cleared so that it holds only what FireAutoFile writes.
    m_trace.Clear();
    m_dlg.FireAutoFile(path.c_str());
    // A fitting file is fired silently: no box and no trace.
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

// The expected trace lines when no strip takes a file. The no-match line names OnTimer even when
// FireAutoFile is called directly.
const char* const kNoMatch = "CMorvelDlg::OnTimer: no header match\n";
const char* const kReadFailed = "CMorvelDlg::FireAutoFile: read failed\n";

// Lengths count 48 header bytes. 0x0101 with 100 bytes fits both Alpha and Beta, so it goes to the
// first, 0. 256 bytes still fits Alpha, and 257 moves on to Beta, 1. 0x0999 with 512 bytes fits
// Any exactly, 2, and 513 fits nothing. A length of 40 is below the header, and a 20-byte file is
// too short to read.
INSTANTIATE_TEST_SUITE_P(
    Files, FireAutoFileTest,
    ::testing::Values(FireCase{"FitsBothGoesToTheUpper", SettingsHeader(0x0101, 48 + 100), 0, ""},
                      FireCase{"ExactlyMaxSize", SettingsHeader(0x0101, 48 + 256), 0, ""},
                      FireCase{"OneByteOverMaxSizeGoesOn", SettingsHeader(0x0101, 48 + 257), 1, ""},
                      FireCase{"OtherTypeTakenByAnyType", SettingsHeader(0x0999, 48 + 512), 2, ""},
                      FireCase{"OtherTypeTooBig", SettingsHeader(0x0999, 48 + 513), -1, kNoMatch},
                      FireCase{"LengthBelowHeader", SettingsHeader(0x0101, 40), -1, kNoMatch},
                      FireCase{"TwentyBytes", std::string(20, 'x'), -1, kReadFailed}),
    CaseName());

// On the default product, whose any-type Scenes is listed before the typed regions and whose Log
// offers only a backup: a file from outside goes to the strip of its own type.
TEST_F(MorvelDlgTest, FileFromOutsideGoesToTheStripOfItsOwnType) {
    // The default product shows seven strips. Each type goes to its own strip even though the
    // any-type Scenes comes before them. Unknown types and 0xFFFF go to Scenes, and the 0x200-byte
    // Calibration file is taken by none.
    Plug(sim::DefaultProduct());
    Open();
    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 7);
    const struct {
        uint32_t type;
        uint32_t bytes;
        const char* strip;  // "" when no strip takes it
    } cases[] = {
        {0x0101, 64, "Settings"}, {0x0102, 64, "Calibration"}, {0x0201, 64, "Presets"},
        {0x0202, 64, "Config"},   {0x0203, 64, "Boot"},        {0xFFFF, 0x400, "Scenes"},
        {0x0777, 64, "Scenes"},   {0x0102, 0x200, ""},
    };
    for (const auto& c : cases) {
        m_dlg.fired.clear();
        // The same file name is overwritten for each case, and the record of fired updates is
        // cleared first.
        const std::string path = WriteSettingsFile("f.kst", c.type, 48 + c.bytes);
        m_dlg.FireAutoFile(path.c_str());
        if (c.strip[0] == '\0') {
            EXPECT_TRUE(m_dlg.fired.empty()) << c.type;
            continue;
        }
        ASSERT_EQ(m_dlg.fired.size(), 1u) << c.type;
        EXPECT_EQ(Label(m_dlg.fired[0].strip), c.strip) << c.type;
    }
}

// A command-line file goes through the same matching, so type 0x0102 reaches Calibration and not
// the earlier Scenes.
TEST_F(MorvelDlgTest, CommandLineFileOfATypedRegionIsNotTakenByAnEarlierAnyTypeStrip) {
    Plug(sim::DefaultProduct());
    const std::string file = WriteSettingsFile("Calibration.kst", 0x0102, 48 + 64);
    m_app.SetCommandLine({"q5updater", file}, "/");
    m_app.CopyArguments();
    Open();
    Tick();
    ASSERT_EQ(m_dlg.fired.size(), 1u);
    EXPECT_EQ(Label(m_dlg.fired[0].strip), "Calibration");
}

// With real updates, Beta, chosen because 300 bytes exceed Alpha's 256, asks its own questions.
// The scripted answers No and Cancel end it, and the busy count is back to 0 afterwards.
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
    // The first question's owner is strip 1, so it comes from the strip and not from the matcher.
    EXPECT_EQ(m_prompts.Questions()[0].owner, m_dlg.GetStrip(1));
    EXPECT_NE(m_prompts.Questions()[0].caption, "File Not Compatible");
    EXPECT_EQ(AppState().m_busyCount, 0);
}

// A file that cannot be opened leaves no update, no box and no trace.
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
    // DoModal runs its own loop. The zero-delay timer runs inside it: it fires the poll, shows
    // that Enter changes nothing, then ends the run with Escape.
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
    // Escape ends the modal run with IDCANCEL. The window and its device API are gone once DoModal
    // returns.
    result = m_dlg.DoModal();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(m_dlg.IsWindow());
    EXPECT_EQ(m_dlg.m_pApi, nullptr);  // gone with the window
}

TEST_F(MorvelDlgTest, ExitButtonEndsTheRunAndTheMenuItemShowsTheAboutBox) {
    Open();
    bool aboutShown = false;
    // The About box is modal, so this callback checks it from inside the box's loop, then posts a
    // quit to leave that loop.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            aboutShown |= w->isVisible() && w->windowTitle() == "About Morvel";
        }
        PostQuitMessage(0);
    });
    // 0x0013 with its low four bits masked off is 0x0010, so the command behaves like 0x0010.
    m_dlg.OnSysCommand(0x0010 | 0x0003, 0);  // the low four bits do not count
    EXPECT_TRUE(aboutShown);
    // The quit posted for the About box is cleared, so it cannot end the Exit step below.
    win::ResetQuit();

    m_dlg.SendMessage(WM_COMMAND, IDC_EXIT_BUTTON, 0);
    EXPECT_EQ(m_dlg.GetEndResult(), IDCANCEL);
}

// Pressing at x 40 and moving to x 65 moves the window 25 pixels right. A move after the button is
// released changes nothing, and the drag flag is cleared.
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
    EXPECT_FALSE(m_dlg.m_dragging);
}

// The hook stands in for a compositor that places windows itself. Returning true takes the drag,
// so the window is recorded once and not moved by position.
TEST_F(MorvelDlgTest, WhereTheCompositorPlacesWindowsADragIsHandedToIt) {
    Open();
    std::vector<CWnd*> moves;
    win::SetSystemMoveForTest([&](CWnd* wnd) {
        moves.push_back(wnd);
        return true;
    });
    CRect before;
    m_dlg.GetWindowRect(&before);
    m_dlg.OnLButtonDown(MK_LBUTTON, CPoint(40, 20));
    m_dlg.OnMouseMove(MK_LBUTTON, CPoint(65, 20));
    m_dlg.OnLButtonUp(0, CPoint(65, 20));
    m_dlg.EnableWindow(FALSE);
    // This press on a disabled window adds no second entry to the recorded moves.
    m_dlg.OnLButtonDown(MK_LBUTTON, CPoint(40, 20));  // a disabled window takes no drag
    m_dlg.EnableWindow(TRUE);
    win::SetSystemMoveForTest(nullptr);
    EXPECT_EQ(moves, std::vector<CWnd*>{&m_dlg});
    CRect after;
    m_dlg.GetWindowRect(&after);
    EXPECT_EQ(after, before);  // not moved by position as well
    EXPECT_FALSE(m_dlg.m_dragging);
    // No mouse capture is left behind after a handed-over drag.
    EXPECT_EQ(CWnd::GetCapture(), nullptr);
}

// A dragged local file is refused over the window. A drop neither fires the file nor leaves it
// pending for a tick.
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

// The keyboard as a user without a mouse meets it: Tab and Shift+Tab through Exit, Help and
// every strip's shown buttons (Any has no Backup), and Space and Enter pressing the focused one.
TEST_F(MorvelDlgTest, TabWalksExitHelpAndEveryShownStripButtonAndKeysPressThem) {
    Plug();
    Open();
    Tick();
    ASSERT_EQ(m_dlg.GetStripCount(), 3);
    m_dlg.ShowWindow(SW_SHOW);
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.GetWidget()));
    // Tab order: Exit, Help, then Update and Backup of each strip. Any has no visible Backup, so
    // seven stops in all.
    const std::vector<CWnd*> order = {&m_dlg.m_exitButton,
                                      &m_dlg.m_helpButton,
                                      &m_dlg.GetStrip(0)->m_btnUpdate,
                                      &m_dlg.GetStrip(0)->m_btnBackup,
                                      &m_dlg.GetStrip(1)->m_btnUpdate,
                                      &m_dlg.GetStrip(1)->m_btnBackup,
                                      &m_dlg.GetStrip(2)->m_btnUpdate};
    EXPECT_FALSE(m_dlg.GetStrip(2)->m_btnBackup.IsWindowVisible());
    m_dlg.m_exitButton.SetFocus();
    // i % size wraps the last Tab back to Exit. Shift+Tab walks backwards from the end: i = 1
    // reaches Any's Update.
    for (size_t i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(CWnd::GetFocus(), order[i % order.size()]) << "Tab " << i;
    }
    for (size_t i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(CWnd::GetFocus(), order[order.size() - i]) << "Shift+Tab " << i;
    }

    // Enter presses nothing, not Exit nor a strip's button (either key on the numeric pad too);
    // Space presses the focused one: Backup of Alpha, then Update of Beta, each asks for its file.
    for (CWnd* focused : {static_cast<CWnd*>(&m_dlg.m_exitButton),
                          static_cast<CWnd*>(&m_dlg.GetStrip(0)->m_btnBackup)}) {
        focused->SetFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    }
    EXPECT_TRUE(m_prompts.FileRequests().empty());
    EXPECT_EQ(m_dlg.GetEndResult(), -1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    m_dlg.GetStrip(1)->m_btnUpdate.SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(m_prompts.FileRequests().size(), 2u);
    // Backup asks for a file to save (open false), and Update asks for a file to open.
    EXPECT_FALSE(m_prompts.FileRequests()[0].open);
    EXPECT_TRUE(m_prompts.FileRequests()[1].open);
    EXPECT_EQ(m_dlg.GetEndResult(), -1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(m_dlg.GetEndResult(), IDCANCEL);
}

// Clicks on one strip button after another: the focus frame (the black outer pixel of a drawn
// button) shows on the last one only.
TEST_F(MorvelDlgTest, OnlyTheFocusedButtonShowsTheFocusFrame) {
    // Visits Update, Backup of strips 0 to 2. Index 5, Any's Backup, is hidden and skipped. The
    // clicks on 1, 2, 3 and 0 are all on visible buttons, and each click asks for one file, four
    // in all.
    Plug();
    Open();
    Tick();
    m_dlg.ShowWindow(SW_SHOW);
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.GetWidget()));
    std::vector<CBmpButton*> buttons;
    for (int i = 0; i < m_dlg.GetStripCount(); ++i) {
        buttons.push_back(&m_dlg.GetStrip(i)->m_btnUpdate);
        buttons.push_back(&m_dlg.GetStrip(i)->m_btnBackup);
    }
    for (int clicked : {1, 2, 3, 0}) {
        QTest::mouseClick(buttons[clicked]->GetWidget(), Qt::LeftButton, {}, QPoint(6, 6));
        const QImage shot = win::RenderWindow(&m_dlg);
        for (size_t b = 0; b < buttons.size(); ++b) {
            if (!buttons[b]->IsWindowVisible()) {
                continue;
            }
            const QPoint at = buttons[b]->GetWidget()->mapTo(m_dlg.GetWidget(), QPoint(0, 0));
            // The top-left pixel of a drawn button is black only on the button clicked last.
            EXPECT_EQ(shot.pixelColor(at) == QColor(Qt::black), static_cast<int>(b) == clicked)
                << "button " << b << " after a click on " << clicked;
        }
    }
    EXPECT_EQ(m_prompts.FileRequests().size(), 4u);
}

// The image buttons show the focus as the strip buttons do, with a dotted rectangle 4 pixels
// inside: once Tab has moved the focus, and not after a click has taken it.
TEST_F(MorvelDlgTest, KeyboardFocusShowsOnTheImageButtonsUntilAClick) {
    Plug();
    Open();
    Tick();
    m_dlg.ShowWindow(SW_SHOW);
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.GetWidget()));
    // Whether the dotted rectangle's corner is there: it inverts the pixel of the plain paint.
    auto cue = [&](CWnd& button, const QImage& plain) {
        // Compares the pixel 4 pixels inside the button's corner with the same pixel in the plain
        // render.
        const QImage shot = win::RenderWindow(&m_dlg);
        const QPoint at = button.GetWidget()->mapTo(m_dlg.GetWidget(), QPoint(4, 4));
        return shot.pixelColor(at) != plain.pixelColor(at);
    };
    // The focus is parked on a strip button first, so the plain render shows neither image button
    // focused.
    m_dlg.GetStrip(0)->m_btnUpdate.SetFocus();
    const QImage plain = win::RenderWindow(&m_dlg);  // neither image button has the focus
    m_dlg.m_exitButton.SetFocus();
    // Focus set by code, before any key, shows no cue.
    EXPECT_FALSE(cue(m_dlg.m_exitButton, plain)) << "focus not moved by the keyboard yet";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(CWnd::GetFocus(), &m_dlg.m_helpButton);
    EXPECT_TRUE(cue(m_dlg.m_helpButton, plain));
    EXPECT_FALSE(cue(m_dlg.m_exitButton, plain));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(cue(m_dlg.m_exitButton, plain));
    EXPECT_FALSE(cue(m_dlg.m_helpButton, plain));
    // A mouse click on a strip button ends the keyboard cue, so focus later moved to Exit by code
    // shows none.
    QTest::mouseClick(m_dlg.GetStrip(0)->m_btnUpdate.GetWidget(), Qt::LeftButton, {}, QPoint(6, 6));
    m_dlg.m_exitButton.SetFocus();
    EXPECT_FALSE(cue(m_dlg.m_exitButton, plain)) << "a click ends the keyboard's focus cue";
}

// ---- The look of the help, wait and About dialogs ------------------------------------------

QColor Rgb(COLORREF c) {
    // Converts a COLORREF through the window layer, so colours compare the way the renderer draws
    // them.
    return win::ToQColor(c);
}

// Returns an empty image when the resource gives no picture. The failed load is recorded, but the
// caller carries on.
QImage BitmapImage(UINT id) {
    CDibBitmap bitmap;
    EXPECT_TRUE(SUCCEEDED(bitmap.LoadFromResource(id))) << id;
    return bitmap.Image() != nullptr ? *bitmap.Image() : QImage();
}

// The small skin: bitmap 138 stretched across the top of the client area, dark blue under it.
// Each sampled column of the top band, where no control covers it, shows the picture's column it
// is stretched from (or a neighbour, whichever the rounding picks).
void ExpectSmallSkin(CWnd& dlg) {
    const QImage shot = win::RenderWindow(&dlg);
    const int f = dlg.GetFrameThickness();
    const QImage top = BitmapImage(138);
    ASSERT_EQ(top.size(), QSize(461, 97));
    CRect client;
    dlg.GetClientRect(&client);
    for (int x : {0, client.Width() / 4, client.Width() / 2, client.Width() * 3 / 4}) {
        const int from = x * top.width() / client.Width();
        for (int y = 0; y < top.height(); ++y) {
            // Points covered by a visible child control show the control, not the picture, so they
            // are skipped.
            if (dlg.ChildWindowFromPoint(CPoint(x, y), CWP_SKIPINVISIBLE) != &dlg) {
                continue;  // a control covers the picture there
            }
            const QColor seen = shot.pixelColor(f + x, f + y);
            bool found = false;
            for (int n = std::max(from - 1, 0); n <= std::min(from + 1, top.width() - 1); ++n) {
                found |= seen == top.pixelColor(n, y);
            }
            ASSERT_TRUE(found) << "column " << x << " row " << y;
        }
    }
    // A pixel near the bottom-left of the client area must be the colour under the picture.
    EXPECT_EQ(shot.pixelColor(f + 2, f + client.Height() - 3), Rgb(0x660001));
}

// A bitmap button shows its normal image: the picture's left part, which holds the icon that
// tells Exit from Help and where no text is drawn, appears unchanged but for its magenta.
void ExpectButtonImage(CWnd& dlg, CWnd& button, UINT id) {
    const QImage shot = win::RenderWindow(&dlg);
    const QImage image = BitmapImage(id);
    const QPoint at = button.GetWidget()->mapTo(dlg.GetWidget(), QPoint(0, 0));
    CRect rc;
    button.GetClientRect(&rc);
    ASSERT_EQ(QSize(rc.Width(), rc.Height()), image.size());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < 15; ++x) {
            if (image.pixelColor(x, y) != QColor(255, 0, 255)) {
                ASSERT_EQ(shot.pixelColor(at.x() + x, at.y() + y), image.pixelColor(x, y))
                    << id << " at " << x << "," << y;
            }
        }
    }
}

// QRect's right() and bottom() are the last pixels inside the rectangle, so the inclusive loops
// cover the area exactly once.
int PixelsOf(const QImage& shot, const QRect& area, const QColor& colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += shot.pixelColor(x, y) == colour;
        }
    }
    return n;
}

// The help dialog uses bitmap 130 on its Close button and a 14-point Tahoma font for its text.
TEST(SmallDialogsLook, HelpHasTheSmallSkinAndTheHelpImageOnClose) {
    RegisterShellResources();
    win::ManualTimers timers;
    CHelpDialog help;
    ASSERT_TRUE(help.Create(IDD_HELP_DIALOG, nullptr));
    help.ShowWindow(SW_SHOW);
    ExpectSmallSkin(help);
    ExpectButtonImage(help, help.m_closeButton, 130);
    EXPECT_EQ(help.m_closeButton.GetWindowText(), "Close");
    EXPECT_EQ(help.m_textFont.FaceName(), "Tahoma");
    EXPECT_EQ(help.m_textFont.PointSizeTenths(), 140);
    help.DestroyWindow();
}

// The wait dialog's Exit shows bitmap 132. More than 20 pixels of the message area in 0xF1DEE9
// show that the text is drawn in that colour.
TEST(SmallDialogsLook, WaitHasTheSmallSkinTheExitImageAndLightText) {
    RegisterShellResources();
    win::ManualTimers timers;
    CWaitDialog wait;
    ASSERT_TRUE(wait.Create(IDD_WAIT_DIALOG, nullptr));
    wait.ShowWindow(SW_SHOW);
    ExpectSmallSkin(wait);
    ExpectButtonImage(wait, wait.m_exitButton, 132);
    const QImage shot = win::RenderWindow(&wait);
    const QRect message(wait.m_message.GetWidget()->mapTo(wait.GetWidget(), QPoint(0, 0)),
                        wait.m_message.GetWidget()->size());
    EXPECT_GT(PixelsOf(shot, message, Rgb(0xF1DEE9)), 20) << "the message in 0xF1DEE9";
    EXPECT_EQ(wait.m_message.GetWindowText(), "Waiting for reset . . .");
    wait.DestroyWindow();
}

// The values are read inside the modal loop, since the box exists only there. Return on the
// focused default OK then ends it with IDOK.
TEST(SmallDialogsLook, AboutShowsIconTextsAndTakesEnterOnItsDefaultOk) {
    RegisterShellResources();
    InitImageResources();  // as the application does at start: templates may name icons
    win::ManualTimers timers;
    CAboutBox about;
    bool okFocused = false;
    bool iconShown = false;
    std::string title;
    std::string line1;
    std::string line2;
    DWORD okStyle = 0;
    QTimer::singleShot(0, [&] {
        title = about.GetWindowText();
        line1 = about.GetDlgItem(1021)->GetWindowText();
        line2 = about.GetDlgItem(1022)->GetWindowText();
        CWnd* ok = about.GetDlgItem(IDOK);
        okStyle = ok->GetStyle();
        okFocused = about.GetWidget()->focusWidget() == ok->GetWidget();
        const QImage shot = win::RenderWindow(about.GetDlgItem(1020));
        // The icon counts as shown when less than half of its control is plain button face.
        iconShown = PixelsOf(shot, shot.rect(), Rgb(GetSysColor(COLOR_BTNFACE))) <
                    shot.width() * shot.height() / 2;
        QTest::keyClick(ok->GetWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_EQ(title, "About Morvel");
    EXPECT_EQ(line1, "Morvel Version 1.1");
    EXPECT_EQ(line2, "Q5 Updater for Linux");
    EXPECT_EQ(okStyle & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_TRUE(okFocused);
    EXPECT_TRUE(iconShown);
}

// The help text is read inside the modal loop. Enter, passed through PreTranslateMessage, closes
// the dialog with IDOK.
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
    EXPECT_EQ(text, HelpText());
    // rfind with position 0 matches only at the start, so this checks the opening lines, built
    // from Q5_VERSION_SHORT.
    EXPECT_EQ(text.rfind("Q5\u00AE updater version " Q5_VERSION_SHORT "\r\nFor troubleshooting", 0),
              0u);
    // The suffix found at size minus its length means the text ends with the support line.
    EXPECT_EQ(text.rfind("\r\n      https://example.com/support"),
              text.size() - std::string("\r\n      https://example.com/support").size());
    // Checks the same opening byte for byte with the version written out literally, so it holds
    // only where the short version is 1.1.
    EXPECT_EQ(text.find("Q5\xC2\xAE updater version 1.1\r\n"), 0u);
}

}  // namespace
