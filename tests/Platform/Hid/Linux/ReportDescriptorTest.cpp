/*
 * Builds HID report descriptors by hand from short items and checks the input and output report
 * lengths ParseReportDescriptor derives from them, and whether report ids are in use. Each length
 * is the longest report of its kind in whole bytes plus one byte for the id, feature reports are
 * ignored, and malformed or truncated input must fail and leave the lengths zeroed. A last test
 * feeds every prefix of a real layout and expects each cut either to fail or to give no more than
 * the full lengths.
 */
#include "CaseName.h"
#include "Platform/Hid/Linux/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hid::linux {
namespace {

// Short items used to build descriptors.
constexpr uint8_t kUsagePage = 0x06;   // 2 bytes follow
constexpr uint8_t kUsage = 0x09;       // 1 byte follows
constexpr uint8_t kCollection = 0xA1;  // 1 byte follows
constexpr uint8_t kEndCollection = 0xC0;
constexpr uint8_t kReportSize = 0x75;    // 1 byte follows
constexpr uint8_t kReportCount = 0x95;   // 1 byte follows
constexpr uint8_t kReportCount2 = 0x96;  // 2 bytes follow
constexpr uint8_t kReportId = 0x85;      // 1 byte follows
constexpr uint8_t kInput = 0x81;         // 1 byte follows
constexpr uint8_t kOutput = 0x91;        // 1 byte follows
constexpr uint8_t kFeature = 0xB1;       // 1 byte follows
constexpr uint8_t kPush = 0xA4;
constexpr uint8_t kPop = 0xB4;

struct DescriptorCase {
    const char* name;
    std::vector<uint8_t> descriptor;
    bool ok;
    uint32_t inputBytes;
    uint32_t outputBytes;
    bool usesReportIds;
};

// The product's own layout: input report 1 and output report 2, 63 data bytes each.
const std::vector<uint8_t> kProduct = {
    kUsagePage, 0x00,          0xFF, kUsage,       0x01, kCollection, 0x01, kReportSize,
    8,          kReportId,     1,    kReportCount, 63,   kUsage,      0x01, kInput,
    0x02,       kReportId,     2,    kReportCount, 63,   kUsage,      0x01, kOutput,
    0x02,       kEndCollection};

// Drops the last drop bytes so the final item's data is cut short; drop must not exceed the size.
std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// Worked lengths: with several reports the longest wins, 20+1=21 input and 7+1=8 output; the
// fields of report 4 add 3+5+16=24 bits, 3 bytes plus the id, 4; nine 1-bit fields round up to 2
// bytes, 3 with the id; a two-byte count of 256 gives 257; after the pop, report 1 is only 4+1=5
// bytes, so the pushed 30-byte report 2 keeps the input length at 31.
const DescriptorCase kCases[] = {
    {"Empty", {}, true, 0, 0, false},
    {"ProductLayout", kProduct, true, 64, 64, true},
    {"NoReportIdsCountsOneIdByte",
     {kReportSize, 8, kReportCount, 8, kInput, 0x02, kReportCount, 4, kOutput, 0x02},
     true,
     9,
     5,
     false},
    {"SeveralReportsTakesLongestPerKind",
     {kReportSize,  8,  kReportId, 1,    kReportCount, 3, kInput,       0x02, kReportId, 2,
      kReportCount, 20, kInput,    0x02, kReportId,    3, kReportCount, 7,    kOutput,   0x02},
     true,
     21,
     8,
     true},
    {"FieldsOfOneReportAddUp",
     {kReportId,    4, kReportSize, 1,    kReportCount, 3, kInput,       0x02, kReportSize, 5,
      kReportCount, 1, kInput,      0x01, kReportSize,  8, kReportCount, 2,    kInput,      0x02},
     true,
     4,
     0,
     true},
    {"BitsRoundUpToBytes", {kReportSize, 1, kReportCount, 9, kInput, 0x02}, true, 3, 0, false},
    {"FeatureReportsDoNotCount",
     {kReportSize, 8, kReportId, 1, kReportCount, 200, kFeature, 0x02, kReportCount, 2, kInput,
      0x02},
     true,
     3,
     0,
     true},
    {"FourByteItemData", {0x77, 8, 0, 0, 0, 0x97, 10, 0, 0, 0, kOutput, 0x02}, true, 0, 11, false},
    {"PushAndPopRestoreGlobals",
     {kReportSize, 8, kReportCount, 4, kReportId, 1, kPush, kReportCount, 30, kReportId, 2, kInput,
      0x02, kPop, kInput, 0x02},
     true,
     31,
     0,
     true},
    {"LongItemIsSkipped",
     {0xFE, 3, 0x10, kReportCount, kReportSize, 0xFF, kReportSize, 8, kReportCount, 2, kInput,
      0x02},
     true,
     3,
     0,
     false},
    {"ReportCountAboveByte",
     {kReportSize, 8, kReportCount2, 0x00, 0x01, kInput, 0x02},
     true,
     257,
     0,
     false},
    {"TruncatedShortItem", Truncated(kProduct, 2), false, 0, 0, false},
    {"TruncatedFourByteItem", {0x77, 8, 0}, false, 0, 0, false},
    {"TruncatedLongItemHeader", {0xFE, 3}, false, 0, 0, false},
    {"TruncatedLongItemData", {0xFE, 5, 0x10, 1, 2}, false, 0, 0, false},
    {"ReportIdZero",
     {kReportId, 0, kReportSize, 8, kReportCount, 1, kInput, 0x02},
     false,
     0,
     0,
     false},
    {"PopWithoutPush", {kPop}, false, 0, 0, false},
    {"PushTooDeep", {kPush, kPush, kPush, kPush, kPush}, false, 0, 0, false},
    {"ReportLongerThanKernelAccepts",
     {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, kInput, 0x02},
     false,
     0,
     0,
     false},
};

class ReportDescriptorTest : public testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptorTest, Lengths) {
    const DescriptorCase& c = GetParam();
    ReportLengths lengths;
    lengths.inputBytes = 99;  // a failure must not leave old values behind
    // ASSERT stops the case when success differs, so the length checks below run only when the
    // outcome matches.
    ASSERT_EQ(ParseReportDescriptor(c.descriptor.data(), c.descriptor.size(), lengths), c.ok);
    EXPECT_EQ(lengths.inputBytes, c.inputBytes);
    EXPECT_EQ(lengths.outputBytes, c.outputBytes);
    EXPECT_EQ(lengths.usesReportIds, c.usesReportIds);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportDescriptorTest, testing::ValuesIn(kCases), CaseName());

TEST(ReportDescriptor, EveryPrefixOfAValidDescriptorIsHandledSafely) {
    // Cut anywhere: either a clean failure or the lengths of the items before the cut.
    for (size_t length = 0; length <= kProduct.size(); ++length) {
        // length runs up to the full size inclusive, so the last prefix is the whole descriptor,
        // which gives 64 and 64.
        std::vector<uint8_t> prefix(kProduct.begin(), kProduct.begin() + length);
        ReportLengths lengths;
        const bool ok = ParseReportDescriptor(prefix.data(), prefix.size(), lengths);
        if (ok) {
            EXPECT_LE(lengths.inputBytes, 64u) << length;
            EXPECT_LE(lengths.outputBytes, 64u) << length;
        } else {
            // Only the input length is checked on failure here; the parametrised cases check every
            // field.
            EXPECT_EQ(lengths.inputBytes, 0u) << length;
        }
    }
}

}  // namespace
}  // namespace hid::linux
