/*
 * Checks the Linux HID helpers that turn kernel identity into stable strings and ids: the
 * attachment path of a device from its phys text or sysfs path, a numbered form for a path already
 * taken, and vendor and product ids parsed from colon-separated hex text or read from raw signed
 * fields. The last test runs the real backend and checks only what holds on any machine.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "CaseName.h"
#include "Platform/Hid/Linux/LinuxHid.h"
#include "Platform/Os/Trace.h"

namespace hid::linux {
namespace {

struct AttachmentCase {
    const char* name;
    const char* phys;
    const char* hidSyspath;
    const char* path;
};

// Phys text is used as it is whenever present; without it the sysfs path loses the part after the
// dot in its last component, so 0003:2B94:5105.000A becomes 0003:2B94:5105, while a dot in an
// earlier folder is left alone.
const AttachmentCase kAttachmentCases[] = {
    {"PhysWins", "usb-0000:00:14.0-2/input0",
     "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:2B94:5105.0007",
     "usb-0000:00:14.0-2/input0"},
    {"NoPhysDropsTheInstanceNumber", "", "/sys/devices/virtual/misc/uhid/0003:2B94:5105.000A",
     "/sys/devices/virtual/misc/uhid/0003:2B94:5105"},
    {"DotOnlyInAFolderIsKept", "", "/sys/devices/platform/i2c.1/hid0",
     "/sys/devices/platform/i2c.1/hid0"},
    {"NoDotAtAll", "", "/sys/devices/x/hid", "/sys/devices/x/hid"},
};

class AttachmentPathTest : public testing::TestWithParam<AttachmentCase> {};

TEST_P(AttachmentPathTest, Path) {
    EXPECT_EQ(AttachmentPath(GetParam().phys, GetParam().hidSyspath), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttachmentPathTest, testing::ValuesIn(kAttachmentCases),
                         CaseName());

// Numbering starts at #2: with the base and #2 taken the answer is #3, and with the base and #3
// taken the gap at #2 is used first.
TEST(UniquePath, FreeBaseIsKeptAndTakenOnesGetTheFirstFreeNumber) {
    std::set<std::string> taken;
    const auto isTaken = [&](const std::string& p) { return taken.count(p) != 0; };
    EXPECT_EQ(UniquePath("bt-00:1a", isTaken), "bt-00:1a");
    taken = {"bt-00:1a", "bt-00:1a#2"};
    EXPECT_EQ(UniquePath("bt-00:1a", isTaken), "bt-00:1a#3");
    taken = {"bt-00:1a", "bt-00:1a#3"};
    EXPECT_EQ(UniquePath("bt-00:1a", isTaken), "bt-00:1a#2");
}

struct HidIdCase {
    const char* name;
    const char* text;
    bool ok;
    uint16_t vendor;
    uint16_t product;
};

// Text is three colon-separated hex fields; the vendor and product fields are eight digits wide
// but must fit in 16 bits, either letter case is accepted, and leftover, missing, empty or null
// text fails.
const HidIdCase kHidIdCases[] = {
    {"Usb", "0003:00002B94:00005105", true, 0x2B94, 0x5105},
    {"HighBitsSet", "0005:0000FFFF:00008001", true, 0xFFFF, 0x8001},
    {"LowerCase", "0003:0000abcd:0000ef01", true, 0xABCD, 0xEF01},
    {"VendorTooWide", "0003:00012B94:00005105", false, 0, 0},
    {"MissingProduct", "0003:00002B94", false, 0, 0},
    {"TrailingText", "0003:00002B94:00005105x", false, 0, 0},
    {"Empty", "", false, 0, 0},
    {"Null", nullptr, false, 0, 0},
};

class HidIdTest : public testing::TestWithParam<HidIdCase> {};

TEST_P(HidIdTest, Parses) {
    const HidIdCase& c = GetParam();
    Attributes attributes;
    ASSERT_EQ(ParseHidId(c.text, attributes), c.ok);
    if (c.ok) {
        EXPECT_EQ(attributes.vendorId, c.vendor);
        EXPECT_EQ(attributes.productId, c.product);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HidIdTest, testing::ValuesIn(kHidIdCases), CaseName());

TEST(RawInfo, SignedIdsReadAsUnsigned) {
    // The raw fields are signed 16-bit values, so -1 must read as 0xFFFF and -32767 as 0x8001,
    // their two's-complement bit patterns.
    const Attributes a =
        AttributesFromRawInfo(static_cast<int16_t>(-1), static_cast<int16_t>(-32767));
    EXPECT_EQ(a.vendorId, 0xFFFF);
    EXPECT_EQ(a.productId, 0x8001);
}

// The backend on the build machine: whatever HID devices it has, a path nobody has is not there.
TEST(LinuxBackend, UnknownPathIsNotFoundAndUnknownRegistrationIsRefused) {
    LinuxBackend backend;
    // Skips rather than fails where libudev cannot be used, so the test still passes on machines
    // without it.
    if (!backend.IsValid()) {
        GTEST_SKIP() << "libudev not usable here";
    }
    std::vector<std::string> paths;
    ASSERT_TRUE(backend.Enumerate(paths));
    int error = 0;
    EXPECT_EQ(backend.Open("no-such-attachment/input9", Access::ReadWrite, error), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(backend.UnregisterNotification(12345));
    // Registration is checked only when the backend has an event descriptor; each id is positive
    // and can be unregistered just once.
    if (backend.EventFd() >= 0) {
        const int id = backend.RegisterNotification([](const DeviceChange&) {});
        EXPECT_GT(id, 0);
        EXPECT_TRUE(backend.UnregisterNotification(id));
        EXPECT_FALSE(backend.UnregisterNotification(id));
    }
}

}  // namespace
}  // namespace hid::linux
