/*
 * Tests the settings-file helpers: CRC-32 against known answers and zlib's table, the sealed
 * backup image with its 48-byte header, and header parsing. It also tests the size and type rules
 * for fitting a file to a region, version comparison, and backup names and texts. SealedImage
 * builds an image the way a backup does: it writes the header in host order over a word buffer,
 * then seals it. Sealing leaves the data big-endian and stores a CRC computed over the image with
 * the CRC field zeroed.
 */
#include "Morvel/Engine/SettingsFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineTestSupport.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "Morvel/Protocol/NVMemMap.h"

namespace {

// Only the fields the helpers read are set; the page size is fixed at 64.
CNVMemMap MakeMap(uint16_t fileType, uint32_t maxSize, const std::string& version = "1.0") {
    CNVMemMap map;
    map.deviceName = "Q5";
    map.name = "Scenes";
    map.version = version;
    map.fileType = fileType;
    map.maxSize = maxSize;
    map.pageSize = 64;
    return map;
}

// A sealed image of `map` holding `words` as its data, built the way a backup builds it.
std::vector<uint8_t> SealedImage(const CNVMemMap& map, const std::vector<uint32_t>& words) {
    // Twelve words, 48 bytes, of header space come before the data. The length passed on is the
    // data's byte count, while the parsed header later reports header plus data.
    std::vector<uint32_t> image(12 + words.size());
    std::copy(words.begin(), words.end(), image.begin() + 12);
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    PutSettingsHeaderHostOrder(bytes, map, static_cast<uint32_t>(words.size() * 4));
    // Sealing works in place on the word buffer, so the bytes are copied out only afterwards.
    SealSettingsImage(bytes, image.size() * 4);
    return std::vector<uint8_t>(bytes, bytes + image.size() * 4);
}

}  // namespace

struct CrcCase {
    const char* name;
    std::string input;
    uint32_t crc;
};

class Crc32KnownAnswer : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc32KnownAnswer, MatchesTheCheckValue) {
    const CrcCase& c = GetParam();
    EXPECT_EQ(ComputeCrc32(c.input.data(), c.input.size()), c.crc);
}

// These are the standard CRC-32 check values; the empty input gives 0.
INSTANTIATE_TEST_SUITE_P(Iso, Crc32KnownAnswer,
                         testing::Values(CrcCase{"digits", "123456789", 0xCBF43926u},
                                         CrcCase{"abc", "abc", 0x352441C2u},
                                         CrcCase{"empty", "", 0u},
                                         CrcCase{"zeroByte", std::string(1, '\0'), 0xD202EF8Du}),
                         CaseName());

// The tables are compared entry by entry, so a mismatch reports the first differing index.
TEST(Crc32, TableMatchesZlibsTable) {
    const z_crc_t* zlibTable = get_crc_table();
    const uint32_t* table = Crc32Table();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(table[i], zlibTable[i]) << "entry " << i;
    }
}

// 1024 words make 4096 bytes of data; with the 48-byte header the file is 4144 bytes.
TEST(SettingsImage, BackupOfA4096ByteRegionIsSealedAsZlibComputesIt) {
    const CNVMemMap map = MakeMap(0x1234, 4096, "2.5 beta");
    std::vector<uint32_t> words(1024);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint32_t>(i * 0x01010101u + 7);
    }
    std::vector<uint8_t> file = SealedImage(map, words);

    ASSERT_EQ(file.size(), 4144u);
    // The first 12 bytes hold four magic bytes, then the file type 0x1234 big-endian in bytes 6–7,
    // then the total length 0x1030 = 4144 big-endian in bytes 8–11.
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 12),
              (std::vector<uint8_t>{0x64, 0xA9, 0xCF, 0x52, 0, 0, 0x12, 0x34, 0, 0, 0x10, 0x30}));
    // The version text starts at byte 12; here it is followed by a zero byte, which ends the
    // string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&file[12])), "2.5 beta");
    // Data words are stored big-endian.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 52, file.begin() + 56),
              (std::vector<uint8_t>{0x01, 0x01, 0x01, 0x08}));

    // The stored CRC equals zlib's crc32 over the whole file with the four CRC bytes zeroed, so
    // header and version are covered too.
    const uint32_t stored = StoredCrc(file);
    std::vector<uint8_t> zeroed = file;
    PutBE(zeroed, SETTINGS_CRC_OFFSET, 0);
    EXPECT_EQ(stored, crc32(0L, zeroed.data(), static_cast<uInt>(zeroed.size())));

    // The parsed length counts the header as well, and the stored CRC is reported unchanged.
    SettingsFileHeader header;
    ASSERT_TRUE(ParseSettingsFileHeader(file.data(), file.size(), header));
    EXPECT_EQ(header.magic, SETTINGS_FILE_MAGIC);
    EXPECT_EQ(header.fileType, 0x1234u);
    EXPECT_EQ(header.length, 4144u);
    EXPECT_EQ(header.crc, stored);
    EXPECT_EQ(header.VersionText(), "2.5 beta");
}

// Flipping the lowest bit of any byte outside the CRC field must break the check. The CRC bytes
// themselves are skipped because the check zeroes them before computing.
TEST(SettingsImage, EveryChangedByteFailsTheCheckUntilTheCrcIsRewritten) {
    const CNVMemMap map = MakeMap(7, 64);
    const std::vector<uint8_t> sealed = SealedImage(map, std::vector<uint32_t>(16, 0xA5A5A5A5u));

    std::vector<uint8_t> copy = sealed;
    EXPECT_TRUE(CheckSettingsImage(copy.data(), copy.size()).intact);

    for (size_t i = 0; i < sealed.size(); ++i) {
        if (i >= SETTINGS_CRC_OFFSET && i < SETTINGS_CRC_OFFSET + 4) {
            continue;
        }
        std::vector<uint8_t> changed = sealed;
        changed[i] ^= 0x01;
        const SettingsCrcCheck check = CheckSettingsImage(changed.data(), changed.size());
        ASSERT_FALSE(check.intact) << "byte " << i;
        // The check zeroed the CRC field: storing the image's own CRC there makes it pass again.
        changed[44] = static_cast<uint8_t>(check.computed >> 24);
        // The computed CRC goes in most significant byte first, the order in which the passing
        // image stores it.
        changed[45] = static_cast<uint8_t>(check.computed >> 16);
        changed[46] = static_cast<uint8_t>(check.computed >> 8);
        changed[47] = static_cast<uint8_t>(check.computed);
        ASSERT_TRUE(CheckSettingsImage(changed.data(), changed.size()).intact) << "byte " << i;
    }
}

// StoredCrc's big-endian reading matches the computed value. storedLE reads the same four bytes
// little-endian, so it equals the byte swap.
TEST(SettingsImage, ChecksumIsTheStoredFieldReadLittleEndian) {
    std::vector<uint8_t> image = SealedImage(MakeMap(7, 8), {1, 2});
    const uint32_t stored = StoredCrc(image);
    const SettingsCrcCheck check = CheckSettingsImage(image.data(), image.size());
    EXPECT_EQ(check.computed, stored);
    EXPECT_EQ(check.storedLE, ByteSwap32(stored));
}

// A 40-character version is cut to the 32-byte field with no terminator. VersionText still stops
// at 32 characters, and the sealed CRC stays valid.
TEST(SettingsImage, VersionOf32CharactersFillsTheFieldWithoutTerminator) {
    const std::string longVersion(40, '9');
    std::vector<uint8_t> image = SealedImage(MakeMap(7, 4, longVersion), {0});
    SettingsFileHeader header;
    ASSERT_TRUE(ParseSettingsFileHeader(image.data(), image.size(), header));
    EXPECT_EQ(header.VersionText(), std::string(32, '9'));
    EXPECT_TRUE(CheckSettingsImage(image.data(), image.size()).intact);
}

TEST(SettingsImage, WordConversionLeavesTrailingBytesAlone) {
    uint8_t bytes[7] = {0x00, 0x00, 0x01, 0x02, 0xAA, 0xBB, 0xCC};
    // Of the 7 bytes, only the one whole word is converted: 00 00 01 02 becomes 0x102 in host
    // order, and the last three bytes stay as they were.
    ConvertWordsBigEndian(bytes, sizeof bytes);
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    EXPECT_EQ(word, 0x102u);
    EXPECT_EQ(bytes[4], 0xAA);
    EXPECT_EQ(bytes[6], 0xCC);
}

TEST(SettingsHeader, ShortInputFailsAndLeavesTheHeaderAlone) {
    // 47 bytes is one short of the 48-byte header.
    const uint8_t bytes[47] = {0x64};
    SettingsFileHeader header;
    header.length = 99;
    EXPECT_FALSE(ParseSettingsFileHeader(bytes, sizeof bytes, header));
    EXPECT_EQ(header.length, 99u);

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // A 20-byte file must fail the same way through the FILE-reading path.
    std::fwrite(bytes, 1, 20, file);
    std::rewind(file);
    EXPECT_FALSE(ReadSettingsFileHeader(file, header));
    std::fclose(file);
}

struct FitCase {
    const char* name;
    uint32_t fileType;
    uint32_t length;
    uint16_t mapType;
    uint32_t maxSize;
    bool sizeFits;
    bool typeFits;
};

class FitTest : public testing::TestWithParam<FitCase> {};

// Size and type are judged separately, and SettingsFileFits needs both to pass.
TEST_P(FitTest, SizeAndTypeDecideApart) {
    const FitCase& c = GetParam();
    SettingsFileHeader header;
    header.fileType = c.fileType;
    header.length = c.length;
    const CNVMemMap map = MakeMap(c.mapType, c.maxSize);
    EXPECT_EQ(SettingsFileSizeFits(header, map), c.sizeFits);
    EXPECT_EQ(SettingsFileTypeFits(header, map), c.typeFits);
    EXPECT_EQ(SettingsFileFits(header, map), c.sizeFits && c.typeFits);
}

// Length counts the 48-byte header, so a file fits when length - 48 is at most maxSize: 4144 fits
// a 4096-byte region and 4145 does not. Lengths under 48 fail even against the largest maxSize. A
// region of type 0xFFFF takes any file type, and the file's type is compared at full width, so
// 0x10007 does not match 7.
INSTANTIATE_TEST_SUITE_P(
    Table, FitTest,
    testing::Values(FitCase{"exactlyFull", 7, 4096 + 48, 7, 4096, true, true},
                    FitCase{"oneByteTooMany", 7, 4096 + 49, 7, 4096, false, true},
                    FitCase{"emptyData", 7, 48, 7, 4096, true, true},
                    FitCase{"length47", 7, 47, 7, 4096, false, true},
                    FitCase{"length0", 7, 0, 7, 4096, false, true},
                    FitCase{"length47IntoLargestRegion", 7, 47, 7, 0xFFFFFFFFu, false, true},
                    FitCase{"anyTypeRegion", 7, 100, 0xFFFF, 4096, true, true},
                    FitCase{"otherType", 7, 100, 8, 4096, true, false},
                    FitCase{"wideTypeIsNotTruncated", 0x10007, 100, 7, 4096, true, false}),
    CaseName());

struct VersionCase {
    const char* name;
    std::string file;
    std::string installed;
    VersionRelation relation;
};

class VersionRule : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionRule, ComparesTheNumbersAtofReads) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(CompareVersions(c.file, c.installed), c.relation);
}

// "1.10" reads as 1.1, below 1.2. Reading stops at a second point, a letter or a comma. "1e1"
// reads as 10 and "0x10" as 0. A text that does not start with a digit is not compared; this
// includes empty text and text with a leading blank.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionRule,
    testing::Values(VersionCase{"tenthsAreNotMinorNumbers", "1.10", "1.2", VersionRelation::Older},
                    VersionCase{"secondPointEndsTheNumber", "2.0.3", "2.0", VersionRelation::Same},
                    VersionCase{"letterEndsTheNumber", "3b", "3", VersionRelation::Same},
                    VersionCase{"higher", "2.1", "2.0.9", VersionRelation::Newer},
                    VersionCase{"exponent", "1e1", "9.5", VersionRelation::Newer},
                    VersionCase{"hexIsNotRead", "0x10", "1", VersionRelation::Older},
                    VersionCase{"commaIsNotAPoint", "1,5", "1", VersionRelation::Same},
                    VersionCase{"fileStartsWithLetter", "v2", "1", VersionRelation::NotCompared},
                    VersionCase{"installedStartsWithLetter", "2", "beta",
                                VersionRelation::NotCompared},
                    VersionCase{"installedEmpty", "2.0", "", VersionRelation::NotCompared},
                    VersionCase{"fileEmpty", "", "1.0", VersionRelation::NotCompared},
                    VersionCase{"leadingBlank", " 2", "1", VersionRelation::NotCompared}),
    CaseName());

// A leading point is refused even though digits follow. A trailing 'e' without digits is ignored,
// giving 4.0.
TEST(VersionRule, NumbersReadFromTheTextsStart) {
    double number = 0;
    ASSERT_TRUE(VersionNumber("1.10", number));
    EXPECT_DOUBLE_EQ(number, 1.1);
    ASSERT_TRUE(VersionNumber("2.0.3", number));
    EXPECT_DOUBLE_EQ(number, 2.0);
    ASSERT_TRUE(VersionNumber("3b", number));
    EXPECT_DOUBLE_EQ(number, 3.0);
    ASSERT_TRUE(VersionNumber("4e", number));
    EXPECT_DOUBLE_EQ(number, 4.0);
    EXPECT_FALSE(VersionNumber("", number));
    EXPECT_FALSE(VersionNumber(".5", number));
}

struct NameCase {
    const char* name;
    std::string device;
    std::string region;
    std::string version;
    std::string proposed;
};

class ProposedName : public testing::TestWithParam<NameCase> {};

TEST_P(ProposedName, ReplacesCharactersAFileNameCannotHold) {
    const NameCase& c = GetParam();
    CNVMemMap map;
    map.deviceName = c.device;
    map.name = c.region;
    map.version = c.version;
    EXPECT_EQ(ProposedBackupName(map), c.proposed);
}

// The name is device_region_version.kst. Blanks, colons, question marks, stars, slashes and
// control characters including 0x7F each become '_', while backslashes are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, ProposedName,
    testing::Values(NameCase{"blanks", "Dev", "User Scenes", "1.2", "Dev_User_Scenes_1.2.kst"},
                    NameCase{"colonQuestionBlank", "Dev", "X", "1:2 beta?", "Dev_X_1_2_beta_.kst"},
                    NameCase{"star", "Q*5", "A", "1", "Q_5_A_1.kst"},
                    NameCase{"emptyVersion", "Dev", "X", "", "Dev_X_.kst"},
                    NameCase{"slash", "Q5", "In/Out", "1/2", "Q5_In_Out_1_2.kst"},
                    NameCase{"backslashStays", "Q5", "A\\B", "1", "Q5_A\\B_1.kst"},
                    NameCase{"controlCharacters",
                             "Q\x1b"
                             "5",
                             "A\tB\n", "1\x7f", "Q_5_A_B__1_.kst"}),
    CaseName());

// The title is the text after the last '/' up to its first point, so "1.2" in the file name leaves
// "Dev_User_Scenes_1". Points in directory names do not count, and a backslash is not treated as a
// separator.
TEST(BackupTexts, TitleStopsAtTheFirstPoint) {
    CNVMemMap map;
    map.name = "User Scenes";
    map.version = "1.2";
    EXPECT_EQ(BackupSucceededText(map, "/home/u/Dev_User_Scenes_1.2.kst"),
              "Backed up User Scenes: 1.2 as 'Dev_User_Scenes_1'");
    EXPECT_EQ(BackupFailedText(map), "Backup of User Scenes: 1.2 failed.");
    map.version = "";
    EXPECT_EQ(BackupSucceededText(map, "x.kst"), "Backed up User Scenes:  as 'x'");
    EXPECT_EQ(BackupFileTitle("/a.b/c"), "c");
    EXPECT_EQ(BackupFileTitle("dir\\name.kst"), "dir\\name");
}
