// q5cli on a station: several units of the simulated product at once, as processes of their own.
// Units are told apart by id, a command picks one with --unit or takes them all with --all-units,
// and each unit is locked on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliProcess.h"
#include "EngineTestSupport.h"
#include "Morvel/Usb/DeviceTexts.h"
#include "Q5simProcess.h"

namespace {

// A product of one device with a small region to update and a 64 KiB one whose backup takes
// seconds at 1 ms per report.
std::string UnitsDescription(int units, const std::string& extra = "") {
    // The `extra` text is spliced in just before "devices", so it must be whole "key": value
    // pairs, each followed by a comma, or nothing. Settings has fileType 257 (0x0101), the type of
    // m_newFile, and 2048 bytes, which is why its backups are 48 + 2048 bytes long; Big has 16
    // pages of 4096 bytes.
    return R"({"units": )" + std::to_string(units) + R"(, "latencyMs": 1, "resetMs": 100, )" +
           extra +
           R"("devices": [{"name": "Q5", "maps": [
               {"name": "Settings", "version": "1.02", "flags": 12, "fileType": 257,
                "startAddress": 4096, "pageSize": 256, "maxSize": 2048},
               {"name": "Big", "version": "1.00", "flags": 8, "startAddress": 131072,
                "pageSize": 4096, "maxSize": 65536}]}]})";
}

// Parsing with exceptions off turns a line that is not JSON into a discarded value rather than
// throwing, so a stray line fails the checks on it instead of aborting the test in parse.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
}

// Each test gets fresh folders. Every process a test starts is handed the same runtime folder
// m_runtime, so those processes meet one another there.
class CliUnitsTest : public testing::Test {
  protected:
    // The members are already built when the body runs, so m_runtime and m_newFile hold their
    // paths. m_newFile is a 16-word (64-byte) settings file of type 0x0101, the Settings region's
    // type.
    CliUnitsTest() {
        ::mkdir(m_runtime.c_str(), 0700);
        CNVMemMap settings;
        settings.fileType = 0x0101;
        WriteBytes(m_newFile,
                   SettingsFileBytes(settings, std::vector<uint32_t>(16, 0x0BADCAFEu), "9.0"));
    }

    // The file name carries the unit count, so descriptions for different counts in one test do
    // not overwrite each other. The result is the whole --simulate option, ready to pass as an
    // argument.
    std::string Description(int units, const std::string& extra = "") {
        const std::string path = m_folder.Path("units" + std::to_string(units) + ".json");
        const std::string text = UnitsDescription(units, extra);
        WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        return "--simulate=" + path;
    }

    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };
    // Standard output is read to its end before Wait, so the child never stalls on a full pipe.
    // Standard error is taken only after the child has ended.
    Outcome Run(const std::vector<std::string>& args) {
        CliProcess cli(args, m_runtime);
        Outcome outcome;
        outcome.out = cli.ReadAll();
        outcome.status = cli.Wait();
        outcome.err = cli.Error();
        return outcome;
    }

    TempFolder m_folder;
    TempFolder m_other;
    const std::string m_runtime = m_other.Path("run");
    const std::string m_newFile = m_folder.Path("new.kst");
};

}  // namespace

TEST_F(CliUnitsTest, ListShowsEveryUnitAndACommandNeedsOneChosen) {
    const std::string simulate = Description(3);
    // Every JSON line, the start line included, must carry a "unit" field. The unit and serial
    // pairs are gathered from the region lines only.
    const Outcome json = Run({simulate, "--json", "list"});
    EXPECT_EQ(json.status, 0) << json.err;
    std::set<std::pair<std::string, std::string>> units;
    for (const nlohmann::json& line : JsonLines(json.out)) {
        ASSERT_TRUE(line.contains("unit")) << line.dump();
        if (line["event"] == "region") {
            units.insert({line["unit"].get<std::string>(), line["serial"].get<std::string>()});
        }
    }
    EXPECT_EQ(units, (std::set<std::pair<std::string, std::string>>{
                         {"1", "SIM0001"}, {"2", "SIM0002"}, {"3", "SIM0003"}}));

    const Outcome text = Run({simulate, "list"});
    // With several units, the text list begins with a "Unit " header. The row check below relies
    // on the exact column padding.
    EXPECT_EQ(text.out.rfind("Unit ", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("\n3            SIM0003      Q5       Big"), std::string::npos)
        << text.out;

    // One unit is chosen by its port or its serial number, and then looks as a lone product.
    const Outcome bySerial = Run({simulate, "--json", "--unit", "SIM0002", "list"});
    EXPECT_EQ(bySerial.status, 0) << bySerial.err;
    for (const nlohmann::json& line : JsonLines(bySerial.out)) {
        // The start line is exempt here; every other line must name unit 2, the one chosen by its
        // serial.
        if (line["event"] != "start") {
            EXPECT_EQ(line["unit"], "2") << line.dump();
        }
    }
    const Outcome byPort = Run({simulate, "--unit", "3", "list"});
    EXPECT_EQ(byPort.status, 0) << byPort.err;
    // A single chosen unit is listed as a lone product, under a "Device " header instead of "Unit
    // ".
    EXPECT_EQ(byPort.out.rfind("Device ", 0), 0u) << byPort.out;

    const std::string ids = "1 (serial SIM0001), 2 (serial SIM0002), 3 (serial SIM0003)";
    const Outcome missing = Run({simulate, "--unit", "7", "list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "q5cli: no unit '7' is connected; connected units: " + ids + "\n");

    // With three units connected and neither --unit nor --all-units given, a backup is refused
    // with the ids of the choices. No target file may appear.
    const Outcome unchosen = Run({simulate, "backup", "Settings", m_folder.Path("s.kst")});
    EXPECT_EQ(unchosen.status, 1);
    EXPECT_NE(unchosen.err.find(kTooManyText), std::string::npos) << unchosen.err;
    EXPECT_NE(unchosen.err.find(ids), std::string::npos) << unchosen.err;
    EXPECT_EQ(::access(m_folder.Path("s.kst").c_str(), F_OK), -1);
}

// Each unit is its own product behind q5sim: memory, faults and results apart.
TEST_F(CliUnitsTest, AllUnitsUpdateGoesOnPastAFailingUnitAndNamesIt) {
    const std::string socket = m_folder.Path("q5.sock");
    // q5sim serves three units over a unix socket, with a read timeout armed on unit 2's
    // NVMemWrite only. "--simulate=unix:" points q5cli at that socket instead of a description
    // file.
    simtest::Q5simProcess server(
        socket, {"--units", "3", "--fault", "kind=ReadTimeout,command=NVMemWrite,unit=2"});
    const std::string simulate = "--simulate=unix:" + socket;

    const Outcome update =
        Run({simulate, "--json", "update", m_newFile, "--all-units", "--region", "Settings"});
    EXPECT_EQ(update.status, 1) << update.err;
    std::map<std::string, std::string> outcomes;
    const std::vector<nlohmann::json> lines = JsonLines(update.out);
    for (const nlohmann::json& line : lines) {
        // A unit-result line without "reason" counts as "ok", so only failed units contribute a
        // reason.
        if (line["event"] == "unit-result") {
            outcomes[line["unit"]] = line.value("reason", "ok");
        }
    }
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                            {"1", "ok"}, {"2", "transfer-failed"}, {"3", "ok"}}));
    // After the per-unit lines, the last line is the overall result, which names the failed units
    // in "failed".
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "result");
    EXPECT_EQ(lines.back()["reason"], "units-failed");
    EXPECT_EQ(lines.back()["failed"], nlohmann::json::array({"2"}));

    // The units that succeeded hold the file; the failed one kept its own settings.
    for (const auto& [unit, expected] : {std::pair<const char*, int>{"1", 0}, {"2", 1}, {"3", 0}}) {
        // Verify exits 0 where the file was written and 1 where unit 2 kept its old data. --wait 5
        // allows for a unit that is still coming back from the update's reset.
        const Outcome verify = Run({simulate, "--unit", unit, "--wait", "5", "verify", m_newFile});
        EXPECT_EQ(verify.status, expected) << unit << verify.out << verify.err;
    }

    // In text mode, each unit gets an "N: ok:" or "N: FAILED (reason):" line on standard output,
    // and the count of failures goes to standard error.
    const Outcome text = Run({simulate, "verify", "--all-units", m_newFile});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("1: ok: The region Q5 Settings holds the data"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("2: FAILED (differs): The region Q5 Settings differs"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.err, "q5cli: verify failed on 1 of 3 units: 2\n");
}

TEST_F(CliUnitsTest, TwoUnitsRunTogetherAndOneUnitRefusesASecondProgram) {
    const std::string simulate = Description(2);
    CliProcess first({simulate, "--json", "--unit", "1", "backup", "Big", m_folder.Path("b.kst")},
                     m_runtime);
    // Waiting for the first progress line makes sure the first process is already at work on unit
    // 1 before the other runs start.
    ASSERT_TRUE(first.ReadUntil("\"event\":\"progress\""));

    const Outcome other =
        Run({simulate, "--unit", "2", "backup", "Settings", m_folder.Path("2.kst")});
    EXPECT_EQ(other.status, 0) << other.err;
    // Unit 1 is busy, so a second program that picks it is refused, and the refusal names the
    // holder's process.
    const Outcome same = Run({simulate, "--unit", "1", "list"});
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err.rfind("q5cli: another q5cli is using unit 1 (q5cli (process ", 0), 0u)
        << same.err;
    // list takes what it can: the busy unit is named, the free one listed.
    const Outcome list = Run({simulate, "list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("q5cli: unit 1 is not listed"), std::string::npos) << list.err;
    EXPECT_NE(list.out.find("\n2            SIM0002"), std::string::npos) << list.out;

    // The first was still at work all along.
    EXPECT_TRUE(first.ReadUntil("\"event\":\"result\""));
    EXPECT_EQ(first.Wait(), 0) << first.Error();
    EXPECT_EQ(Run({simulate, "--unit", "1", "list"}).status, 0);
}

TEST_F(CliUnitsTest, AllUnitsBackupWritesOneFilePerUnitIntoAFolder) {
    const std::string simulate = Description(2);
    const std::string folder = m_folder.Path("out");
    ::mkdir(folder.c_str(), 0700);
    // With --all-units, the operand is a folder, and each unit's file is named
    // "<unit>-<region>.kst" inside it.
    const Outcome backup = Run({simulate, "backup", "--all-units", "Settings", folder});
    EXPECT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(ReadBytes(folder + "/1-Settings.kst").size(), 48u + 2048u);
    EXPECT_EQ(ReadBytes(folder + "/2-Settings.kst").size(), 48u + 2048u);
    // Unit 2's line starts right after the first newline, so the per-unit lines come in unit
    // order.
    EXPECT_EQ(backup.out.find("2: ok: Backed up Settings"), backup.out.find('\n') + 1)
        << backup.out;

    // An existing file given where a folder is needed is a usage error (status 2).
    const Outcome notAFolder =
        Run({simulate, "backup", "--all-units", "Settings", folder + "/1-Settings.kst"});
    EXPECT_EQ(notAFolder.status, 2);
    EXPECT_NE(notAFolder.err.find("takes a folder"), std::string::npos) << notAFolder.err;
}
