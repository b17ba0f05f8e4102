// Every line q5cli --json writes, for every command, on success and on failure, read against the
// tables of docs/json.md: the document is the format's reference, and this test keeps the two
// in step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliProcess.h"
#include "EngineTestSupport.h"

namespace {

// One row of an event's table in the document: the field's type in the document's words and when
// the field must appear.
struct FieldRule {
    std::string type;      // as the document writes it: "string", "integer or null", ...
    std::string presence;  // "always", "failure", "sometimes"
};

// What docs/json.md says: the fields of each event, the reason codes with their statuses, and
// the format's version.
struct JsonFormat {
    // Keyed by event name, then by field name. version stays -1 until the "Format version" line is
    // read, so a document without it fails the version check.
    std::map<std::string, std::map<std::string, FieldRule>> events;
    std::map<std::string, int> reasons;
    int version = -1;
};

// Splits a table row at '|', drops the text before the first bar and trims spaces and backticks.
// "| `event` | string | always |" gives the three cells "event", "string" and "always". A cell of
// only spaces or backticks becomes "".
std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream stream(row);
    std::string cell;
    std::getline(stream, cell, '|');  // before the first bar
    while (std::getline(stream, cell, '|')) {
        const size_t first = cell.find_first_not_of(" `");
        const size_t last = cell.find_last_not_of(" `");
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

// Reads line by line: a "### `name`" heading starts that event's table, and any "## " heading ends
// it. Only the "## Reasons" heading turns on reason rows. Only rows that begin with "| `" count,
// so table headers and separator rows are skipped. Event rows need three cells and reason rows
// need two.
JsonFormat ReadFormat(const std::string& path) {
    JsonFormat format;
    std::ifstream in(path);
    std::string line;
    std::string event;
    bool reasons = false;
    const std::string versionText = "Format version: **";
    while (std::getline(in, line)) {
        if (line.rfind("### `", 0) == 0) {
            // The heading minus "### " is wrapped in bars so that Cells can trim the backticks
            // from the event name.
            event = Cells("|" + line.substr(4) + "|")[0];
            reasons = false;
        } else if (line.rfind("## ", 0) == 0) {
            event.clear();
            reasons = line == "## Reasons";
        } else if (line.rfind(versionText, 0) == 0) {
            // std::stoi stops at the first character that is not a digit, so the closing "**"
            // after the number is ignored.
            format.version = std::stoi(line.substr(versionText.size()));
        } else if (line.rfind("| `", 0) == 0) {
            const std::vector<std::string> cells = Cells(line);
            if (!event.empty() && cells.size() >= 3) {
                format.events[event][cells[0]] = {cells[1], cells[2]};
            } else if (reasons && cells.size() >= 2) {
                format.reasons[cells[0]] = std::stoi(cells[1]);
            }
        }
    }
    return format;
}

// Unknown type words return false, so a document type that this function does not handle shows up
// as a failed check and is not passed over.
bool HasType(const nlohmann::json& value, const std::string& type) {
    if (type == "string") {
        return value.is_string();
    }
    if (type == "integer") {
        return value.is_number_integer();
    }
    if (type == "boolean") {
        return value.is_boolean();
    }
    if (type == "array of strings") {
        if (!value.is_array()) {
            return false;
        }
        for (const nlohmann::json& item : value) {
            if (!item.is_string()) {
                return false;
            }
        }
        return true;
    }
    const std::string orNull = " or null";
    // "integer or null" accepts null or whatever "integer" accepts; the suffix is checked only
    // when it is shorter than the whole type.
    if (type.size() > orNull.size() &&
        type.compare(type.size() - orNull.size(), orNull.size(), orNull) == 0) {
        return value.is_null() || HasType(value, type.substr(0, type.size() - orNull.size()));
    }
    return false;
}

class CliJsonFormat : public testing::Test {
  protected:
    // The document is read once for the whole suite, and every test reads the same parsed copy
    // through s_format.
    static void SetUpTestSuite() { s_format = new JsonFormat(ReadFormat(Q5_JSON_DOC)); }
    static void TearDownTestSuite() {
        delete s_format;
        s_format = nullptr;
    }

    // mkdir's result is ignored. other.kst gets 16 copies of one word and version "9.0", so verify
    // against the simulated Settings region is expected to differ at offset 0.
    CliJsonFormat() {
        ::mkdir(m_runtime.c_str(), 0700);
        CNVMemMap settings;
        settings.fileType = 0x0101;
        WriteBytes(m_folder.Path("other.kst"),
                   SettingsFileBytes(settings, std::vector<uint32_t>(16, 0x0BADCAFEu), "9.0"));
    }

    // Runs q5cli --json with `args` and checks every line it writes against the document; the
    // result's status must be the exit status. Returns the result line.
    nlohmann::json Run(std::vector<std::string> args, int expectedStatus) {
        // Put first, so every run is in JSON mode whatever the caller passes.
        args.insert(args.begin(), "--json");
        CliProcess cli(args, m_runtime);
        const std::string out = cli.ReadAll();
        const int status = cli.Wait();
        const std::string context = "q5cli";
        std::string all;
        for (const std::string& arg : args) {
            all += " " + arg;
        }
        // Every failure below is reported with the command line, the standard output and the
        // standard error.
        SCOPED_TRACE(context + all + "\n" + out + cli.Error());
        EXPECT_EQ(status, expectedStatus);
        std::vector<nlohmann::json> lines;
        std::stringstream stream(out);
        for (std::string line; std::getline(stream, line);) {
            // With exceptions off, a bad line parses to a discarded value, which the is_object
            // check then reports, instead of a throw.
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
            EXPECT_TRUE(lines.back().is_object()) << line;
        }
        if (lines.size() < 2) {
            ADD_FAILURE() << "no start and result lines";
            // An empty value has no fields, so the callers' comparisons on the fields they expect
            // fail rather than pass.
            return nlohmann::json();
        }
        // "start" may appear only as the first line and "result" only as the last.
        for (size_t i = 0; i < lines.size(); ++i) {
            CheckLine(lines[i]);
            const std::string event = lines[i].value("event", "");
            EXPECT_EQ(event == "start", i == 0) << i;
            EXPECT_EQ(event == "result", i + 1 == lines.size()) << i;
        }
        EXPECT_EQ(lines.front()["format"], s_format->version);
        const nlohmann::json& result = lines.back();
        // The result line's status must equal the process's exit status.
        EXPECT_EQ(result["status"], status);
        if (status != 0) {
            // The human reason goes to standard error as well.
            EXPECT_NE(cli.Error(), "");
        }
        return result;
    }

    // Checks that the event is documented, that each field is documented with the right type, the
    // presence rules and the reason's status. ASSERT_NE ends only this call when the event is
    // unknown.
    static void CheckLine(const nlohmann::json& line) {
        const std::string event = line.value("event", "");
        const auto rules = s_format->events.find(event);
        ASSERT_NE(rules, s_format->events.end())
            << "an event the document does not name: " << line.dump();
        for (const auto& [name, value] : line.items()) {
            const auto rule = rules->second.find(name);
            if (rule == rules->second.end()) {
                ADD_FAILURE() << "field '" << name << "' of '" << event
                              << "' is not in the document";
                continue;
            }
            EXPECT_TRUE(HasType(value, rule->second.type))
                << event << "." << name << " is not " << rule->second.type << ": " << value;
        }
        // A line counts as failed only when it has "ok" equal to false. Fields marked "failure"
        // must then appear, and they must be absent on any other line. Fields marked "sometimes"
        // are not checked here.
        const bool failed = line.contains("ok") && line["ok"] == false;
        for (const auto& [name, rule] : rules->second) {
            if (rule.presence == "always" || (rule.presence == "failure" && failed)) {
                EXPECT_TRUE(line.contains(name)) << event << " without " << name;
            } else if (rule.presence == "failure") {
                EXPECT_FALSE(line.contains(name)) << event << " with " << name << " on success";
            }
        }
        if (failed && line.contains("reason")) {
            const auto reason = s_format->reasons.find(line.value("reason", ""));
            ASSERT_NE(reason, s_format->reasons.end())
                << "a reason the document does not name: " << line.dump();
            // The status must be the one that the document's Reasons table gives for this reason
            // code.
            EXPECT_EQ(line["status"], reason->second) << line.dump();
        }
    }

    static JsonFormat* s_format;
    TempFolder m_folder;
    TempFolder m_other;
    // m_other is declared before this member, so the runtime folder's path is taken from a folder
    // that already exists. It is kept apart from the test's files in m_folder.
    const std::string m_runtime = m_other.Path("run");
};

JsonFormat* CliJsonFormat::s_format = nullptr;

}  // namespace

TEST_F(CliJsonFormat, DocumentDescribesEveryEventAndReason) {
    // The lookup with at() throws if the document drops the "usage" reason, which fails the test.
    EXPECT_EQ(s_format->version, 1);
    for (const char* event : {"start", "region", "progress", "result"}) {
        EXPECT_EQ(s_format->events.count(event), 1u) << event;
    }
    EXPECT_GE(s_format->reasons.size(), 20u);
    EXPECT_EQ(s_format->reasons.at("usage"), 2);
}

TEST_F(CliJsonFormat, EveryCommandsLinesFollowTheDocument) {
    const std::string backup = m_folder.Path("settings.kst");
    const std::string other = m_folder.Path("other.kst");

    // Success and failure of each command on the simulator. Every Run call also checks each line
    // against the document.
    const nlohmann::json list = Run({"--simulate", "list"}, 0);
    EXPECT_EQ(list["regions"], 7);
    EXPECT_EQ(Run({"--simulate=unix:" + m_folder.Path("nobody"), "list"}, 1)["reason"],
              "no-device");
    EXPECT_EQ(Run({"--simulate", "list", "extra"}, 2)["reason"], "usage");
    // For an unknown command the result names none, so "command" is null.
    EXPECT_EQ(Run({"--simulate", "frobnicate"}, 2)["command"], nullptr);

    const nlohmann::json backedUp = Run({"--simulate", "backup", "Settings", backup}, 0);
    EXPECT_EQ(backedUp["region"], "Settings");
    EXPECT_EQ(backedUp["device"], "Q5");
    EXPECT_EQ(backedUp["file"], backup);
    EXPECT_EQ(Run({"--simulate", "backup", "Nowhere", backup}, 2)["reason"], "unknown-region");
    EXPECT_EQ(Run({"--simulate", "backup", "Presets", backup}, 2)["reason"], "no-backup");
    // The backup target is the temporary folder itself, which cannot be written as a file, so the
    // command is refused with status 1.
    EXPECT_EQ(Run({"--simulate", "backup", "Settings", m_folder.Root()}, 1)["reason"], "refused");

    EXPECT_EQ(Run({"--simulate", "verify", backup, "--region", "Settings"}, 0)["bytes"], 2048);
    const nlohmann::json differs = Run({"--simulate", "verify", other, "--region=Settings"}, 1);
    EXPECT_EQ(differs["reason"], "differs");
    EXPECT_EQ(differs["offset"], 0);
    EXPECT_EQ(Run({"--simulate", "verify", m_folder.Path("missing.kst")}, 1)["reason"],
              "file-unreadable");

    // The same version again: a question nobody can answer here, then --yes.
    EXPECT_EQ(Run({"--simulate", "update", backup}, 1)["reason"], "not-confirmed");
    const nlohmann::json updated = Run({"--simulate", "update", backup, "--yes"}, 0);
    EXPECT_EQ(updated["region"], "Settings");
    std::vector<uint8_t> damaged = ReadBytes(backup);
    // Flipping one bit of byte 100 of a good backup must make update reject the copy as
    // file-incompatible.
    damaged[100] ^= 1;
    WriteBytes(other, damaged);
    EXPECT_EQ(Run({"--simulate", "update", other, "--yes"}, 1)["reason"], "file-incompatible");
}

// A station's lines: every unit named, one unit-result per unit, the summary last.
TEST_F(CliJsonFormat, StationLinesFollowTheDocument) {
    const std::string description = m_folder.Path("station.json");
    // Two units with a ReadTimeout fault on unit 2's NVMemWrite, so "update --all-units" is
    // expected to fail on unit 2 only and name it in "failed".
    const std::string text = R"({"units": 2, "latencyMs": 0, "resetMs": 50,
        "faults": [{"kind": "ReadTimeout", "command": "NVMemWrite", "unit": 2}],
        "devices": [{"name": "Q5", "maps": [{"name": "Settings", "version": "1.02", "flags": 12,
        "fileType": 257, "startAddress": 4096, "pageSize": 256, "maxSize": 2048}]}]})";
    WriteBytes(description, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string simulate = "--simulate=" + description;
    const std::string other = m_folder.Path("other.kst");

    EXPECT_EQ(Run({simulate, "list"}, 0)["units"], 2);
    // Unit numbers come back as strings, as "failed" below shows.
    EXPECT_EQ(Run({simulate, "--unit", "2", "list"}, 0)["unit"], "2");
    EXPECT_EQ(Run({simulate, "--unit", "9", "list"}, 1)["reason"], "unknown-unit");
    // Two units and no --unit or --all-units, so verify is expected to refuse with
    // too-many-devices.
    EXPECT_EQ(Run({simulate, "verify", other}, 1)["reason"], "too-many-devices");
    const nlohmann::json update = Run({simulate, "update", other, "--all-units"}, 1);
    EXPECT_EQ(update["reason"], "units-failed");
    EXPECT_EQ(update["failed"], nlohmann::json::array({"2"}));
    EXPECT_EQ(Run({simulate, "verify", other, "--all-units"}, 1)["units"], 2);
}
