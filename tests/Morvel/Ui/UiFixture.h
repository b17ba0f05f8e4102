// The GUI engine tests: the simulated product on a virtual clock, window timers that tick only
// when told to, scripted message boxes and file dialogs, and a main window for the strips. While a
// modal dialog runs, an idle-time pump moves the virtual time on in 10-ms steps, so the action
// dialog runs to its end without any real waiting.
#pragma once

#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "Morvel/Ui/AppState.h"
#include "Morvel/Ui/StripChild.h"
#include "Platform/Window/Prompts.h"
#include "Platform/Window/Timers.h"
#include "Platform/Window/Wnd.h"
#include "ProductFixture.h"

// HOME and the XDG state and config folders in a folder of the test's, for its lifetime: the
// file dialogs' start folders are kept there.
class ScopedHome {
  public:
    explicit ScopedHome(const std::string& home) {
        for (const auto& [name, value] : {std::pair<const char*, std::string>{"HOME", home},
                                          {"XDG_STATE_HOME", home + "/.local/state"},
                                          {"XDG_CONFIG_HOME", home + "/.config"}}) {
            const char* old = std::getenv(name);
            m_saved.push_back(
                {name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~ScopedHome() {
        for (const auto& [name, value] : m_saved) {
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

class UiTest : public ProductTest {
  protected:
    static constexpr int kMaxPumps = 200000;

    explicit UiTest(sim::ProductDescription description = EngineTestProduct())
        : ProductTest(std::move(description)) {
        AppState() = CAppState{};
        m_main.CreateEx(0, nullptr, "Q5 Updater", WS_POPUP | WS_VISIBLE, CRect(100, 80, 900, 480),
                        nullptr, 0);
        win::SetMainWnd(&m_main);
        m_pump.setInterval(0);
        QObject::connect(&m_pump, &QTimer::timeout, [this] { Pump(); });
        m_pump.start();
    }

    ~UiTest() override {
        m_pump.stop();
        if (m_strip) {
            m_strip->DestroyWindow();
            m_strip.reset();
        }
        win::SetMainWnd(nullptr);
        m_main.DestroyWindow();
        win::ResetQuit();
    }

    // One idle turn of a modal loop: 10 ms of virtual time for the product and the timers.
    void Pump() {
        if (++m_pumps > kMaxPumps) {
            m_pump.stop();
            ADD_FAILURE() << "a modal loop did not end";
            PostQuitMessage(1);
            return;
        }
        m_clock.Advance(10);
        m_timers.Advance(10);
        if (m_onPump) {
            m_onPump();
        }
    }

    // A strip as the main window makes it: created as a child, placed, given its region and the
    // API, labelled and shown.
    CStripChild& MakeStrip(CNVMemMap& map) {
        m_strip = std::make_unique<CStripChild>(&m_main);
        EXPECT_TRUE(m_strip->Create(IDD_STRIP, &m_main));
        m_strip->SetWindowPos(nullptr, 15, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        m_strip->m_pMap = &map;
        m_strip->UpdateLabel();
        m_strip->ShowWindow(SW_SHOW);
        m_strip->m_pApi = m_api.get();
        return *m_strip;
    }

    void Press(UINT id) { m_strip->SendMessage(WM_COMMAND, id, 0); }

    // A settings file for `region` in the temporary folder.
    std::string WriteFile(const std::string& name, const CNVMemMap& region,
                          const std::vector<uint32_t>& words, const std::string& version) {
        const std::string path = m_folder.Path(name);
        WriteBytes(path, SettingsFileBytes(region, words, version));
        return path;
    }

    std::vector<std::string> LoggedCommands() const {
        std::vector<std::string> lines;
        for (const sim::CommandRecord& record : m_product->Log()) {
            lines.push_back(record.ToString());
        }
        return lines;
    }

    win::ManualTimers m_timers;
    win::ScriptedPrompts m_prompts;
    CWnd m_main;
    std::unique_ptr<CStripChild> m_strip;
    QTimer m_pump;
    int m_pumps = 0;
    std::function<void()> m_onPump;  // looks at the windows after each idle turn
    TempFolder m_folder;
    TempFolder m_homeFolder;
    ScopedHome m_home{m_homeFolder.Root()};
};
