// For the programs that look at the updater's screens under Xvfb: letting the server paint, the
// open action dialog, and a settings file the main window's strip takes without a question.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Morvel/Shell/MorvelDlg.h"
#include "Morvel/Ui/ActionDialog.h"
#include "Morvel/Ui/StripChild.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Window/WndHost.h"

namespace shelltest {

// Runs the event loop for `ms` of real time, so that the X server maps and paints what was shown.
inline void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The open action dialog, if any.
inline CActionDialog* FindActionDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* host = dynamic_cast<win::WndHost*>(widget);
        if (host != nullptr && host->isVisible()) {
            if (auto* dlg = dynamic_cast<CActionDialog*>(host->m_pWnd)) {
                return dlg;
            }
        }
    }
    return nullptr;
}

// Creates and shows the main window and lets it read the product behind `bus` into its strips;
// false when the window cannot be created.
inline bool ShowMainWindow(CMorvelDlg& dlg, hid::SimulatedBackend& bus) {
    if (!dlg.Create(IDD_MORVEL_DIALOG)) {
        return false;
    }
    win::SetMainWnd(&dlg);
    dlg.ShowWindow(SW_SHOW);
    bus.Pump();
    dlg.OnTimer(POLL_TIMER_ID);
    return true;
}

// The strip of the region `name`, or null.
inline CStripChild* FindStrip(const CMorvelDlg& dlg, const std::string& name) {
    for (int i = 0; i < dlg.GetStripCount(); ++i) {
        if (dlg.GetStrip(i)->m_pMap->name == name) {
            return dlg.GetStrip(i);
        }
    }
    return nullptr;
}

// A settings file for `map`, one version above the installed one so that no question is asked.
inline bool WriteNewerSettingsFile(const std::string& path, const CNVMemMap& map) {
    CNVMemMap newer = map;
    newer.version = "9.00";
    std::vector<uint32_t> image(12 + map.maxSize / 4);
    for (size_t i = 12; i < image.size(); ++i) {
        image[i] = static_cast<uint32_t>(0xA5000000u + i);
    }
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    PutSettingsHeaderHostOrder(bytes, newer, map.maxSize);
    SealSettingsImage(bytes, image.size() * 4);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes, 1, image.size() * 4, file) == image.size() * 4;
    return std::fclose(file) == 0 && ok;
}

}  // namespace shelltest
