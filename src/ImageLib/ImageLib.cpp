/*
 * Loads the skin's BMP bitmaps and icons from resources compiled into the program, registering the
 * resource set first. InitImageResources does its work once and installs LoadIconResource as the
 * window layer's icon loader; both loaders call it before opening a resource path. File names use
 * only the low 16 bits of an id, while the icon cache is keyed by the full id.
 */
#include "ImageLib/ImageLib.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <map>
#include <memory>

#include "Platform/Window/Dialog.h"

// Outside any namespace, as Qt's resource initialiser requires.
static void InitCompiledResources() {
    Q_INIT_RESOURCE(resources);
}

void InitImageResources() {
    // This static flag lets only the first call do the work; later calls return at once.
    static bool s_done = false;
    if (!s_done) {
        s_done = true;
        InitCompiledResources();
        win::SetIconLoader(&LoadIconResource);
    }
}

namespace {

// Bits per pixel from a BMP's info header, 0 when the data is not a BMP we can read.
int BmpBitsPerPixel(const QByteArray& data) {
    // Data shorter than the 54-byte file and info headers, or not starting with 'BM', is refused
    // before Qt sees it.
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') {
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    // This reads the little-endian 16-bit value at offset 28; for example, bytes 0x18 0x00 give
    // 24.
    return p[28] | (p[29] << 8);
}

}  // namespace

HRESULT CDibBitmap::LoadFromResource(UINT nId) {
    if (HasBitmap()) {
        return E_FAIL;
    }
    InitImageResources();
    // Example: id 0x10065 names :/res/bitmaps/101.bmp.
    QFile file(QStringLiteral(":/res/bitmaps/%1.bmp").arg(nId & 0xFFFF));
    if (!file.open(QIODevice::ReadOnly)) {
        return E_FAIL;
    }
    const QByteArray data = file.readAll();
    const int bits = BmpBitsPerPixel(data);
    QImage image;
    if (bits == 0 || !image.loadFromData(data, "BMP")) {
        return E_FAIL;
    }
    if (bits == 24) {
        image = image.convertToFormat(QImage::Format_RGB888);
    } else if (bits <= 8 && image.format() != QImage::Format_Indexed8) {
        image = image.convertToFormat(QImage::Format_Indexed8);
    }
    return Attach(std::move(image)) ? S_OK : E_FAIL;
}

void CDibBitmap::GetRect(CRect* pRect) const {
    if (pRect == nullptr) {
        return;
    }
    BITMAP bm;
    if (GetBitmap(&bm) == 0) {
        *pRect = CRect(0, 0, 0, 0);
        return;
    }
    *pRect = CRect(0, 0, bm.bmWidth, bm.bmHeight);
}

HICON LoadIconResource(UINT nId) {
    InitImageResources();
    // The map owns each icon until exit, so the returned pointer stays valid. A failed lookup is
    // not cached and is tried again on the next call.
    static std::map<UINT, std::unique_ptr<QIcon>> s_icons;
    auto it = s_icons.find(nId);
    if (it != s_icons.end()) {
        return it->second.get();
    }
    const QString path = QStringLiteral(":/res/icons/%1.ico").arg(nId & 0xFFFF);
    if (!QFile::exists(path)) {
        return nullptr;
    }
    auto icon = std::make_unique<QIcon>(path);
    if (icon->isNull()) {
        return nullptr;
    }
    HICON handle = icon.get();
    s_icons.emplace(nId, std::move(icon));
    return handle;
}
