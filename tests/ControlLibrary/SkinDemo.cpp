// Shows a window in the updater's skin on a real X server and saves what the screen shows.
// Usage: skin_demo OUT.png  (run under xvfb-run). Also writes OUT.render.png, the window as the
// layer rendered it, and fails when the screen does not show the same pixels.
#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "ImageLib/ImageLib.h"
#include "SkinFixtures.h"

namespace {

struct Strip {
    skin::SkinDialog dlg;
    CBmpButton update;
    CBmpButton backup;
    CStatic label;
    explicit Strip(CWnd* parent) : dlg(skin::kStrip, parent) {}
};

// Blocks for ms milliseconds in a local event loop, so queued paint and window events are
// processed in the meantime.
void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means a usage error; 1 means a failed Create or screen pixels that differ from
    // the render.
    if (argc < 2) {
        std::fprintf(stderr, "usage: skin_demo OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    // The program ends by returning from main, not by closing its last window.
    QApplication::setQuitOnLastWindowClosed(false);
    skin::RegisterTemplates();

    CFont buttonFont;
    buttonFont.CreatePointFont(120, "Arial");
    CFont stripButtonFont;
    stripButtonFont.CreatePointFont(140, "Arial");
    CFont labelFont;
    labelFont.CreatePointFont(140, "Tahoma");

    skin::SkinDialog main(skin::kMain);
    CBmpButton exitButton;
    CBmpButton helpButton;
    main.configure = skin::ConfigureMain;
    if (!main.Create(skin::kMain)) {
        return 1;
    }
    CDataExchange dx(&main, FALSE);
    DDX_Control(&dx, 1006, exitButton);
    DDX_Control(&dx, 1007, helpButton);
    for (auto [button, normal] : {std::pair{&exitButton, 132u}, std::pair{&helpButton, 130u}}) {
        button->SetUseTheme(FALSE);
        // The pressed image is the normal id + 1: Exit uses 132/133 and Help uses 130/131.
        button->SetBitmaps(normal, normal + 1, 0, 0, 0, 0, 0);
        button->SizeToBitmap();
        button->SetTextFormat(0);
        button->SetFont(&buttonFont);
    }
    main.SetWindowText("Q5 Updater");
    main.SetIcon(LoadIconResource(128), TRUE);

    CDibBitmap header;
    header.LoadFromResource(129);
    CRect headerRect;
    header.GetRect(&headerRect);
    // Strips stack down from 5 pixels below the header bitmap's height, and each adds its own
    // window height to y.
    int y = headerRect.Height() + 5;
    const char* labels[] = {"  Scenes: 2.1", "  Firmware: 1.4", "  Calibration: "};
    const char* actions[] = {"Update", "Restore", "Update"};
    // Each strip is heap-allocated, so its dialog and controls keep their addresses and live until
    // main returns.
    std::vector<std::unique_ptr<Strip>> strips;
    for (int i = 0; i < 3; ++i) {
        auto strip = std::make_unique<Strip>(&main);
        strip->dlg.configure = skin::ConfigureStrip;
        strip->dlg.Create(skin::kStrip, &main);
        CDataExchange sdx(&strip->dlg, FALSE);
        DDX_Control(&sdx, 1014, strip->update);
        DDX_Control(&sdx, 1015, strip->backup);
        DDX_Control(&sdx, 1013, strip->label);
        for (CBmpButton* b : {&strip->update, &strip->backup}) {
            b->SetUseTheme(FALSE);
            b->SetFont(&stripButtonFont);
        }
        strip->label.SetFont(&labelFont);
        strip->label.SetWindowText(labels[i]);
        strip->update.SetWindowText(actions[i]);
        // Only the third strip hides its Backup button.
        strip->backup.ShowWindow(i == 2 ? SW_HIDE : SW_SHOW);
        strip->dlg.SetWindowPos(nullptr, 15, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        strip->dlg.ShowWindow(SW_SHOW);
        CRect r;
        strip->dlg.GetWindowRect(&r);
        y += r.Height();
        strips.push_back(std::move(strip));
    }
    CRect wr;
    main.GetWindowRect(&wr);
    // Grows the main window when the strips plus a 10-pixel margin do not fit. The width is kept.
    if (y + 10 >= wr.Height()) {
        main.SetWindowPos(nullptr, 0, 0, wr.Width(), y + 10, SWP_NOMOVE | SWP_NOZORDER);
    }
    main.ShowWindow(SW_SHOW);
    // Gives the first Update button focus, so the capture includes a focused, drawn button.
    strips[0]->update.SetFocus();
    Wait(500);

    // Re-read because the window may have been resized above.
    main.GetWindowRect(&wr);
    const QImage render = win::RenderWindow(&main);
    const QString out = QString::fromLocal8Bit(argv[1]);
    render.save(out + QStringLiteral(".render.png"));
    QScreen* screen = QGuiApplication::primaryScreen();
    // grabWindow(0) captures the whole screen, so window pixels sit at the screen offset wr.left,
    // wr.top.
    const QImage shot = screen->grabWindow(0).toImage();
    shot.save(out);

    // The screen must show what the layer drew: the header, a button, a strip.
    int mismatches = 0;
    // Points in window coordinates: the header, the Exit/Help area, a strip, the first strip's
    // top, and 4 pixels above the bottom edge.
    const int samples[][2] = {{40, 40},
                              {wr.Width() / 2, 60},
                              {wr.Width() - 20, 150},
                              {30, headerRect.Height() + 12},
                              {wr.Width() / 2, wr.Height() - 4}};
    for (const auto& s : samples) {
        const QColor a = render.pixelColor(s[0], s[1]);
        const QColor b = shot.pixelColor(wr.left + s[0], wr.top + s[1]);
        // rgb() drops alpha, so only the colour channels are compared.
        if (a.rgb() != b.rgb()) {
            std::fprintf(stderr, "pixel %d,%d: window %s, screen %s\n", s[0], s[1],
                         a.name().toLatin1().constData(), b.name().toLatin1().constData());
            ++mismatches;
        }
    }
    std::printf("window %dx%d at %d,%d; %d mismatches\n", wr.Width(), wr.Height(), wr.left, wr.top,
                mismatches);
    return mismatches == 0 ? 0 : 1;
}
