// Loading the compiled-in skin bitmaps and the application icon.
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ImageLib/ImageLib.h"

namespace {

// Expected facts for one compiled-in bitmap: its resource id, its pixel size and the colour depth
// that GetBitmap reports.
struct BitmapCase {
    const char* name;
    UINT id;
    int width;
    int height;
    int bitsPerPixel;
};

class SkinBitmaps : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(SkinBitmaps, LoadAtTheirSizeAndColourDepth) {
    const BitmapCase& c = GetParam();
    CDibBitmap bmp;
    ASSERT_EQ(bmp.LoadFromResource(c.id), S_OK);
    CRect rc;
    bmp.GetRect(&rc);
    // GetRect gives the whole bitmap with its origin at 0,0, so the expected rectangle comes
    // straight from the case's width and height.
    EXPECT_EQ(rc, CRect(0, 0, c.width, c.height));
    BITMAP info;
    ASSERT_NE(bmp.GetBitmap(&info), 0);
    EXPECT_EQ(info.bmBitsPixel, c.bitsPerPixel);
}

INSTANTIATE_TEST_SUITE_P(Ids, SkinBitmaps,
                         ::testing::Values(BitmapCase{"Header129", 129, 769, 97, 24},
                                           BitmapCase{"HelpNormal130", 130, 107, 27, 24},
                                           BitmapCase{"HelpPressed131", 131, 107, 27, 8},
                                           BitmapCase{"ExitNormal132", 132, 107, 27, 24},
                                           BitmapCase{"ExitPressed133", 133, 107, 27, 8},
                                           BitmapCase{"Action136", 136, 461, 97, 24},
                                           BitmapCase{"HelpWait138", 138, 461, 97, 24},
                                           BitmapCase{"Main140", 140, 761, 400, 24}),
                         CaseName());

TEST(ImageLib, ButtonImagesUseMagentaForTheirTransparentCorners) {
    for (UINT id : {130u, 131u, 132u, 133u}) {
        CDibBitmap bmp;
        ASSERT_EQ(bmp.LoadFromResource(id), S_OK);
        const QImage* image = bmp.Image();
        // Pixel 0,0 is a corner and must be pure magenta, 0xFF00FF as FromQColor returns it; pixel
        // 53,13 lies near the middle of a 107x27 button and must not be.
        EXPECT_EQ(win::FromQColor(image->pixelColor(0, 0)), 0xFF00FFu) << id;
        EXPECT_NE(win::FromQColor(image->pixelColor(53, 13)), 0xFF00FFu) << id;
    }
}

TEST(ImageLib, SecondLoadFailsAndKeepsTheFirstBitmap) {
    CDibBitmap bmp;
    ASSERT_EQ(bmp.LoadFromResource(136), S_OK);
    // A load on an object that already holds a bitmap is refused with E_FAIL, and the size stays
    // the 461x97 of id 136 rather than the 761x400 of id 140.
    EXPECT_EQ(bmp.LoadFromResource(140), E_FAIL);
    CRect rc;
    bmp.GetRect(&rc);
    EXPECT_EQ(rc, CRect(0, 0, 461, 97));
}

TEST(ImageLib, IdAboveSixteenBitsLoadsByItsLowBits) {
    CDibBitmap bmp;
    // 0x10000 + 129 loads the same 769x97 bitmap as id 129, so only the low 16 bits select the
    // resource.
    ASSERT_EQ(bmp.LoadFromResource(0x10000u + 129u), S_OK);
    CRect rc;
    bmp.GetRect(&rc);
    EXPECT_EQ(rc, CRect(0, 0, 769, 97));
}

TEST(ImageLib, MissingResourceLeavesTheObjectEmpty) {
    CDibBitmap bmp;
    EXPECT_EQ(bmp.LoadFromResource(134), E_FAIL);  // a dialog id, not a bitmap
    EXPECT_FALSE(bmp.HasBitmap());
    // rc starts non-empty, so the check proves GetRect clears it on an object without a bitmap.
    CRect rc(1, 2, 3, 4);
    bmp.GetRect(&rc);
    EXPECT_EQ(rc, CRect(0, 0, 0, 0));
    // An empty object can still load.
    EXPECT_EQ(bmp.LoadFromResource(130), S_OK);
    EXPECT_STREQ(CDibBitmap::RuntimeClassName(), "CBitmap");
}

TEST(ImageLib, ApplicationIconLoadsOnceAndStays) {
    HICON icon = LoadIconResource(128);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->availableSizes().isEmpty());
    // Asking again for id 128 returns the very same handle; id 127 has no icon and gives null.
    EXPECT_EQ(LoadIconResource(128), icon);
    EXPECT_EQ(LoadIconResource(127), nullptr);
}

}  // namespace
