/*
 * Tests the simulator's product descriptions: LoadProductDescription reads a JSON file into a
 * ProductDescription, filling map contents from byte fills or files next to it and reloading
 * memory saved under the "persist" folder, and refuses bad files with an error text.
 * MakeSimulatedEnvironment builds products from such a file, or from option text, and serves them
 * over a simulated HID backend, each unit at its own port with its own faults and saved memory.
 * Faults come either from the file or from a KEY=VALUE option string, and both forms must give the
 * same values. Every test works in a fresh temporary folder of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CaseName.h"
#include "ProductFixture.h"
#include "Simulator/ProductDescription.h"
#include "Simulator/SimulateOption.h"

namespace {

namespace fs = std::filesystem;
using simtest::Be32;
using simtest::Cat;

class DescriptionTest : public ::testing::Test {
  protected:
    // The folder name holds the process id and the test name, so parallel runs and tests do not
    // share files; anything left by an earlier run is removed first.
    DescriptionTest() {
        dir = fs::temp_directory_path() /
              ("q5sim-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~DescriptionTest() override { fs::remove_all(dir); }

    // Binary mode keeps the bytes as given; the returned path is what the loaders are handed.
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path dir;
};

// Numbers may be written as hexadecimal strings or as plain integers. "Table" is filled with one
// byte up to its maxSize of 128; "Blob" takes a file named relative to the description, and
// "persist" names a folder for saved memory beside it.
const char* const kOneDevice = R"({
  "protocol": "0x0203", "busyPolls": 0, "resetMs": 50, "latencyMs": 0, "persist": "state",
  "devices": [ { "name": "K7", "maps": [
    { "name": "Table", "version": "9.9", "flags": "0x0C", "fileType": "0x0777",
      "startAddress": "0x400", "pageSize": 64, "maxSize": 128, "content": { "fill": "0xA5" } },
    { "name": "Blob", "flags": 8, "startAddress": 0, "pageSize": 256, "maxSize": 256,
      "content": { "file": "blob.bin" } } ] } ] })";

TEST_F(DescriptionTest, LoadsFieldsAndContents) {
    Write("blob.bin", "\x01\x02\x03");
    sim::ProductDescription d;
    std::string error;
    ASSERT_TRUE(sim::LoadProductDescription(Write("k7.json", kOneDevice), d, error)) << error;
    EXPECT_EQ(d.protocol, 0x0203u);
    EXPECT_EQ(d.busyPolls, 0u);
    // vendorId is not in the file, so the loader gives the default.
    EXPECT_EQ(d.vendorId, 0x2B94) << "ids default to the product's";
    ASSERT_EQ(d.devices.size(), 1u);
    const sim::MapDescription& table = d.devices[0].maps[0];
    EXPECT_EQ(table.fileType, 0x0777);
    EXPECT_EQ(table.startAddress, 0x400u);
    EXPECT_EQ(table.content, std::vector<uint8_t>(128, 0xA5));
    const std::vector<uint8_t>& blob = d.devices[0].maps[1].content;
    ASSERT_EQ(blob.size(), 256u);
    EXPECT_EQ(blob[2], 0x03);
    // blob.bin holds three bytes, so bytes 3 to 255 of the 256-byte map read as 0xFF.
    EXPECT_EQ(blob[3], 0xFF) << "the rest of a short file is erased memory";
}

TEST_F(DescriptionTest, MemoryPersistsAfterEachCommit) {
    // An empty blob.bin leaves all of "Blob" as 0xFF, so only "Table" has content worth checking.
    Write("blob.bin", "");
    const std::string file = Write("k7.json", kOneDevice);
    {
        std::string error;
        auto env = sim::MakeSimulatedEnvironment(file, &error);
        ASSERT_NE(env, nullptr) << error;
        os::VirtualClock clock;
        os::ScopedClock scoped(clock);
        int openError = 0;
        auto h = env->Backend().Open(hid::SimulatedBackend::PathOf(1), hid::Access::ReadWrite,
                                     openError);
        ASSERT_NE(h, nullptr);
        // Each request is a 64-byte report with the command at index 5 and the payload size plus 8
        // at index 6, followed by the payload; send waits for a reply report before the next
        // request.
        auto send = [&](uint8_t command, const std::vector<uint8_t>& payload) {
            std::vector<uint8_t> report = {
                2, 0x2B, 0x94, 0xE1, 0x3E, command, static_cast<uint8_t>(payload.size() + 8), 0, 1};
            report.insert(report.end(), payload.begin(), payload.end());
            report.resize(64);
            ASSERT_EQ(h->Write(report.data(), report.size(), 500), hid::IoResult::Done);
            size_t got = 0;
            ASSERT_EQ(h->Read(report.data(), report.size(), got, 1000), hid::IoResult::Done);
        };
        // Command 0x34 comes first and takes one 32-bit big-endian zero.
        send(0x34, Be32(0));
        // Page 0x11 is the second page of "Table" (0x400 / 64 = 0x10).
        send(0x38, Cat({Be32(0x11), Be32(4), Be32(0x12345678)}));
        EXPECT_FALSE(fs::exists(dir / "state" / "1-0.bin"))
            << "nothing is written before the commit";
        // Command 0x3A commits, and only then does the state file appear.
        send(0x3A, {});
        EXPECT_TRUE(fs::exists(dir / "state" / "1-0.bin"));
    }
    sim::ProductDescription reloaded;
    std::string error;
    ASSERT_TRUE(sim::LoadProductDescription(file, reloaded, error)) << error;
    const std::vector<uint8_t>& table = reloaded.devices[0].maps[0].content;
    // Page 0x11 starts one 64-byte page into "Table", so the written value lands at bytes 64 + 4 =
    // 68 through 71; byte 0 keeps its 0xA5 fill, so only written bytes change.
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + 68, table.begin() + 72),
              (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(table[0], 0xA5);
}

struct BadCase {
    const char* name;
    const char* json;
    const char* reason;  // a fragment of the error text
};

class BadDescriptions : public DescriptionTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadDescriptions, AreRefusedWithAReason) {
    sim::ProductDescription d;
    std::string error;
    EXPECT_FALSE(sim::LoadProductDescription(Write("bad.json", GetParam().json), d, error));
    // Only a fragment of the error is matched, so the rest of the wording may change.
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Some checks carry worked limits: flags must fit in a byte, so 256 fails; the name has 34
// characters against 32; A covers pages 0 to 3 (0 / 64 to 256 / 64) and B starts at page 128 / 64
// = 2; the four 64 MiB maps already reach 256 MiB, so four more bytes exceed it; "occurence" is a
// misspelt key.
INSTANTIATE_TEST_SUITE_P(
    Files, BadDescriptions,
    ::testing::Values(
        BadCase{"NotJson", "{ devices: ", "not a JSON object"},
        BadCase{"NoDevices", R"({"devices": []})", "1 to 255 devices"},
        BadCase{"NumberAsWord", R"({"busyPolls": "many", "devices": [{}]})", "busyPolls"},
        BadCase{"NumberTooLarge", R"({"devices": [{"maps": [{"flags": 256}]}]})", "too large"},
        BadCase{"LongName", R"({"devices": [{"name": "0123456789012345678901234567890123"}]})",
                "longer than 32"},
        BadCase{"OverlappingPages", R"({"devices": [{"maps": [
            {"name": "A", "startAddress": 0, "pageSize": 64, "maxSize": 256},
            {"name": "B", "startAddress": 128, "pageSize": 64, "maxSize": 64}]}]})",
                "share page numbers"},
        BadCase{"MissingContentFile",
                R"({"devices": [{"maps": [{"maxSize": 4, "pageSize": 4,
                    "content": {"file": "nowhere.bin"}}]}]})",
                "cannot read"},
        BadCase{"ContentFileIsADevice",
                R"({"devices": [{"maps": [{"maxSize": 4, "pageSize": 4,
                    "content": {"file": "/dev/zero"}}]}]})",
                "/dev/zero is not a regular file"},
        BadCase{"ContentFileIsAFolder",
                R"({"devices": [{"maps": [{"maxSize": 4, "pageSize": 4,
                    "content": {"file": "."}}]}]})",
                "is not a regular file"},
        BadCase{"MapsTooLargeTogether", R"({"devices": [{"maps": [
            {"startAddress": 0, "pageSize": 4096, "maxSize": 67108864},
            {"startAddress": 67108864, "pageSize": 4096, "maxSize": 67108864},
            {"startAddress": 134217728, "pageSize": 4096, "maxSize": 67108864},
            {"startAddress": 201326592, "pageSize": 4096, "maxSize": 67108864},
            {"startAddress": 268435456, "pageSize": 4096, "maxSize": 4}]}]})",
                "more than 256 MiB"},
        BadCase{"FaultOfNoKind", R"({"devices": [{}], "faults": [{"kind": "Meltdown"}]})",
                "unknown fault kind \"Meltdown\""},
        BadCase{"FaultKeyMisspelt",
                R"({"devices": [{}], "faults": [{"kind": "ReadTimeout", "occurence": 2}]})",
                "no \"occurence\""},
        BadCase{"FaultOfNoCommand",
                R"({"devices": [{}], "faults": [{"kind": "ReadTimeout", "command": "Erase"}]})",
                "unknown command \"Erase\""},
        BadCase{"FaultAtOccurrenceZero",
                R"({"devices": [{}], "faults": [{"kind": "ReadTimeout", "occurrence": 0}]})",
                "counts from 1"},
        BadCase{"NoUnits", R"({"units": 0, "devices": [{}]})", "\"units\" must be 1 to 64"},
        BadCase{"TooManyUnits", R"({"units": 65, "devices": [{}]})", "\"units\" must be 1 to 64"},
        BadCase{"FaultOnAUnitPastTheLast",
                R"({"devices": [{}], "faults": [{"kind": "ReadTimeout", "unit": 65}]})", "unit"},
        BadCase{"FaultReportNotHex",
                R"({"devices": [{}], "faults": [{"kind": "CustomReply", "report": "01 zz"}]})",
                "hexadecimal"}),
    CaseName());

// A FIFO would hang the reader and a huge file would take all memory: both are refused before a
// byte is read.
TEST_F(DescriptionTest, OnlyRegularFilesWithinTheirLimitsAreRead) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // One byte over 1 MiB, all spaces, so the size is refused before any parsing.
    const std::string big = Write("big.json", std::string((1 << 20) + 1, ' '));
    const std::string content = Write("content.json", R"({"devices": [{"maps": [
        {"maxSize": 4, "pageSize": 4, "content": {"file": "fifo"}}]}]})");
    const std::string persisted = Write("persist.json", R"({"persist": "state",
        "devices": [{"maps": [{"maxSize": 4, "pageSize": 4}]}]})");
    fs::create_directories(dir / "state");
    // A FIFO where the saved memory should be checks that persisted files face the same
    // regular-file rule.
    ASSERT_EQ(mkfifo((dir / "state" / "1-0.bin").c_str(), 0600), 0);
    const struct {
        std::string file;
        const char* reason;
    } cases[] = {
        {fifo, "fifo is not a regular file"},         {dir.string(), "is not a regular file"},
        {big, "big.json is larger than 1 MiB"},       {content, "fifo is not a regular file"},
        {persisted, "1-0.bin is not a regular file"},
    };
    for (const auto& c : cases) {
        sim::ProductDescription d;
        std::string error;
        EXPECT_FALSE(sim::LoadProductDescription(c.file, d, error)) << c.file;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST_F(DescriptionTest, FaultsFromTheFileAndFromTheOptionAreArmedInOrder) {
    const std::string file = Write("faults.json", R"({"devices": [{"maps": []}], "faults": [
        {"kind": "UnplugAfterCommand", "command": "NVMemWrite", "occurrence": 3, "delayMs": 500},
        {"kind": "CorruptReadWord", "wordIndex": 2, "xorMask": "0x100", "repeat": 0},
        {"kind": "CustomReply", "command": "0x12", "report": "01 2B 94 E1 3E 13 00"},
        {"kind": "WrongReplyCode", "replyCode": 9}]})");
    sim::ProductDescription d;
    std::string error;
    ASSERT_TRUE(sim::LoadProductDescription(file, d, error)) << error;
    ASSERT_EQ(d.faults.size(), 4u);
    EXPECT_EQ(d.faults[0].kind, sim::FaultKind::UnplugAfterCommand);
    EXPECT_EQ(d.faults[0].command, sim::kNVMemWrite);
    EXPECT_EQ(d.faults[0].occurrence, 3);
    // repeat is not in the file and defaults to 1, while an explicit 0 below means for ever.
    EXPECT_EQ(d.faults[0].repeat, 1);
    EXPECT_EQ(d.faults[0].delayMs, 500u);
    // A fault without a command matches any command; the command "0x12" is read as kQueryProtocol.
    EXPECT_EQ(d.faults[1].command, sim::kAnyCommand);
    EXPECT_EQ(d.faults[1].repeat, 0) << "0: for ever";
    EXPECT_EQ(d.faults[1].wordIndex, 2);
    EXPECT_EQ(d.faults[1].xorMask, 0x100u);
    EXPECT_EQ(d.faults[2].command, sim::kQueryProtocol);
    EXPECT_EQ(d.faults[2].report, (std::vector<uint8_t>{1, 0x2B, 0x94, 0xE1, 0x3E, 0x13, 0}));
    EXPECT_EQ(d.faults[3].replyCode, 9);

    sim::Fault option;
    ASSERT_TRUE(sim::ParseFaultOption(
        "kind=UnplugAfterCommand,command=NVMemWrite,occurrence=3,delayMs=500", option, error))
        << error;
    EXPECT_EQ(option.kind, d.faults[0].kind);
    EXPECT_EQ(option.command, d.faults[0].command);
    EXPECT_EQ(option.occurrence, d.faults[0].occurrence);
    EXPECT_EQ(option.delayMs, d.faults[0].delayMs);
    // An item without "=" is refused with an error naming the KEY=VALUE form.
    EXPECT_FALSE(sim::ParseFaultOption("kind=ReadTimeout,3", option, error));
    EXPECT_NE(error.find("KEY=VALUE"), std::string::npos) << error;

    // Every kind has a name that reads back as itself.
    for (int k = 0; k <= static_cast<int>(sim::FaultKind::ForeignDevice); ++k) {
        sim::FaultKind kind{};
        const auto want = static_cast<sim::FaultKind>(k);
        EXPECT_TRUE(sim::FaultKindFromName(sim::FaultKindName(want), kind));
        EXPECT_EQ(kind, want);
    }

    // The product made from the description holds them armed.
    auto env = sim::MakeSimulatedEnvironment(file, &error);
    ASSERT_NE(env, nullptr) << error;
    EXPECT_EQ(env->Product()->ArmedFaults(), 4u);
}

// Each unit is a product of its own: serial number, faults and saved memory.
TEST_F(DescriptionTest, UnitsAreProductsOfTheirOwnAtPortsOneToN) {
    Write("blob.bin", "");
    std::string text = kOneDevice;
    // The first "{\n" is the opening of the object, so "units" and "faults" are inserted as its
    // first keys.
    text.replace(text.find("{\n"), 2,
                 R"({ "units": 3, "faults": [ {"kind": "ReadTimeout", "unit": 2},
                    {"kind": "WriteTimeout"} ],
                 )");
    std::string error;
    auto env = sim::MakeSimulatedEnvironment(Write("k7.json", text), &error);
    ASSERT_NE(env, nullptr) << error;
    ASSERT_EQ(env->Units().size(), 3u);
    std::vector<std::string> paths;
    ASSERT_TRUE(env->Backend().Enumerate(paths));
    EXPECT_EQ(paths.size(), 3u);
    for (int unit = 1; unit <= 3; ++unit) {
        const sim::SimulatedProduct& product = *env->Units()[unit - 1];
        SCOPED_TRACE(unit);
        EXPECT_EQ(product.Port(), unit);
        EXPECT_EQ(product.Description().serial, "SIM000" + std::to_string(unit));
        EXPECT_EQ(env->Bus().DescribeUnit(hid::SimulatedBackend::PathOf(unit)).serial,
                  product.Description().serial);
        // The WriteTimeout fault names no unit and is armed on all three; unit 2 also gets
        // ReadTimeout, so it holds two.
        EXPECT_EQ(product.ArmedFaults(), unit == 2 ? 2u : 1u);
        // Each unit's saved memory gets a unit-numbered file, so units never share state.
        EXPECT_EQ(product.Description().devices[0].maps[0].persistFile,
                  (dir / "state" / ("unit" + std::to_string(unit) + "-1-0.bin")).string());
    }
    EXPECT_NE(env->Units()[0]->Memory(1, 0), env->Units()[1]->Memory(1, 0));
}

TEST(SimulateOption, PicksTheEnvironmentFromTheOptionText) {
    // Empty option text gives a built-in product at port 1 with a latency of 1 ms.
    auto env = sim::MakeSimulatedEnvironment("");
    ASSERT_NE(env, nullptr);
    ASSERT_NE(env->Product(), nullptr);
    EXPECT_EQ(env->Product()->Description().latencyMs, 1u);
    std::vector<std::string> paths;
    ASSERT_TRUE(env->Backend().Enumerate(paths));
    EXPECT_EQ(paths, std::vector<std::string>{hid::SimulatedBackend::PathOf(1)});

    std::string error;
    EXPECT_EQ(sim::MakeSimulatedEnvironment("/nonexistent/product.json", &error), nullptr);
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    EXPECT_EQ(sim::MakeSimulatedEnvironment("unix:", &error), nullptr);
    // An empty socket path and a 200-character one are both refused, the second being longer than
    // a Unix socket address holds.
    EXPECT_EQ(sim::MakeSimulatedEnvironment("unix:" + std::string(200, 'x'), &error), nullptr);

    // No server there yet: the product is attached but not on the bus.
    env = sim::MakeSimulatedEnvironment("unix:/nonexistent/q5sim.sock", &error);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->Product(), nullptr);
    ASSERT_TRUE(env->Backend().Enumerate(paths));
    EXPECT_TRUE(paths.empty());
}

}  // namespace
