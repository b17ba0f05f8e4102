// The catalogues as the programs load them: chosen by the locale's variables, the program's own
// from the embedded resource and Qt's from Qt's translations folder.
#include "Platform/Language/Language.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Morvel/Engine/BackupFile.h"
#include "Platform/Os/Translate.h"

namespace {

class LanguageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        os::UnloadLanguage();
        setenv("LANG", "C", 1);
    }
};

TEST_F(LanguageTest, GermanLocaleLoadsTheGermanCatalogue) {
    setenv("LANG", "de_DE.UTF-8", 1);
    ASSERT_TRUE(os::LoadLanguage());
    EXPECT_EQ(os::Tr("Strip", "Update"), "Updaten");
    EXPECT_EQ(os::Tr("MainWindow", "   Exit"), "   Beenden");
    EXPECT_EQ(os::Tr("q5cli", "waiting up to %n s for the device", "", 30),
              "warte bis zu 30 s auf das Gerät");
    // A text the catalogue does not have stays as it is.
    EXPECT_EQ(os::Tr("Strip", "no such text"), "no such text");

    os::UnloadLanguage();
    EXPECT_EQ(os::Tr("Strip", "Update"), "Update");
}

// A backup target refused: the box says why in German, the trace keeps the English line.
TEST_F(LanguageTest, RefusedBackupTargetInBothLanguages) {
    setenv("LANG", "de_DE.UTF-8", 1);
    ASSERT_TRUE(os::LoadLanguage());
    const BackupTarget target = CheckBackupTarget("/no-such-folder-q5/x.kst");
    EXPECT_EQ(target.reason, "there is no folder '/no-such-folder-q5'");
    EXPECT_EQ(target.shownReason, "es gibt keinen Ordner '/no-such-folder-q5'");
}

TEST_F(LanguageTest, EnglishAndUnknownLocalesKeepTheSources) {
    for (const char* lang : {"C", "C.UTF-8", "en_US.UTF-8", "xx_YY.UTF-8"}) {
        setenv("LANG", lang, 1);
        EXPECT_FALSE(os::LoadLanguage()) << lang;
        EXPECT_EQ(os::Tr("Strip", "Update"), "Update") << lang;
    }
}

TEST_F(LanguageTest, AQtApplicationMadeLaterSpeaksGermanToo) {
    setenv("LANG", "de_DE.UTF-8", 1);
    ASSERT_TRUE(os::LoadLanguage());
    int argc = 1;
    char name[] = "language_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Qt's own buttons (qtbase_de.qm) and ours through Qt's translate.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Abbrechen");
    EXPECT_EQ(QCoreApplication::translate("Strip", "Backup").toStdString(), "Sichern");
    // Qt set the C library's locale from LANG; numbers and system errors stay as in C, so that
    // trace lines do not change with the language.
    char number[16];
    std::snprintf(number, sizeof number, "%.3f", 1.5);
    EXPECT_STREQ(number, "1.500");
    EXPECT_STREQ(std::strerror(ENOENT), "No such file or directory");
}

}  // namespace
