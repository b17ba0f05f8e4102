#include "Platform/Os/Translate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FillCase {
    const char* pattern;
    std::initializer_list<std::string> args;
    const char* expected;
};

TEST(Fill, ReplacesEachPlaceholderOnceInAnyOrder) {
    const FillCase cases[] = {
        {"%1: %2 as '%3'", {"Settings", "1.02", "a"}, "Settings: 1.02 as 'a'"},
        {"%2 vor %1", {"eins", "zwei"}, "zwei vor eins"},
        // What an argument brings is not replaced again: a file named "%2.kst".
        {"'%1' into %2", {"%2.kst", "Q5"}, "'%2.kst' into Q5"},
        {"%1 and %1", {"x"}, "x and x"},
        // No argument for it, or no digit after the sign: the text stays as written.
        {"%3 left", {"a"}, "%3 left"},
        {"100% done, %", {}, "100% done, %"},
        {"%n s", {"a"}, "%n s"},
    };
    for (const FillCase& c : cases) {
        EXPECT_EQ(os::Fill(c.pattern, c.args), c.expected) << c.pattern;
    }
}

const char* German(const char* context, const char* source, const char*, int n) {
    if (std::string(context) == "Strip" && std::string(source) == "Update") {
        return "Aktualisieren";
    }
    if (std::string(source) == "%n byte(s)") {
        return n == 1 ? "%n Byte (eins)" : "%n Byte";
    }
    return nullptr;
}

class TrTest : public ::testing::Test {
  protected:
    void TearDown() override { os::SetTranslateHook(nullptr); }
};

TEST_F(TrTest, WithoutCatalogueTheSourceWithTheNumber) {
    EXPECT_EQ(os::Tr("Strip", "Update"), "Update");
    EXPECT_EQ(os::Tr("q5cli", "%n s, again %n s", "", 30), "30 s, again 30 s");
    EXPECT_EQ(os::Tr("q5cli", "100%n", "", -1), "100%n");  // no number given: left alone
}

TEST_F(TrTest, TheCatalogueChoosesByContextAndNumber) {
    os::SetTranslateHook(German);
    EXPECT_EQ(os::Tr("Strip", "Update"), "Aktualisieren");
    EXPECT_EQ(os::Tr("q5cli", "Update"), "Update");  // another context: its own text
    EXPECT_EQ(os::Tr("Strip", "Backup"), "Backup");  // not in the catalogue: the source
    EXPECT_EQ(os::Tr("x", "%n byte(s)", "", 1), "1 Byte (eins)");
    EXPECT_EQ(os::Tr("x", "%n byte(s)", "", 2048), "2048 Byte");
}

}  // namespace
