/*
 * Exercises the backup, update, verify and list commands in-process against a simulated product,
 * with each command's standard output and error captured in temporary files. CliTest::Run builds
 * the q5cli command line, passes it through ParseCliArguments, copies the parsed options into the
 * shared CliContext, and then calls RunBackup, RunUpdateWithInput or RunVerify on the operands;
 * answers to questions are fed from a temporary file. A parse error goes through Fail with status
 * 2, as in q5cli, and no command runs. Assertions check the status, the exact texts, the product's
 * memory and its log of received commands; an empty log shows that nothing was sent. Captured text
 * accumulates over the calls of one test, so later checks search or parse the end of the whole
 * text. InterruptingClock raises SIGINT at a chosen frame of a transfer, and TerminalText's
 * escaping is checked on its own.
 */
#include "Cli/TransferCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CaseName.h"
#include "Cli/CliOptions.h"
#include "Cli/TerminalText.h"
#include "EngineTestSupport.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "ProductFixture.h"

namespace {

// Everything a command writes to one stream.
class Captured {
  public:
    // Each stream is an anonymous temporary file that goes away when it is closed.
    Captured() : m_file(std::tmpfile()) {}
    ~Captured() { std::fclose(m_file); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    FILE* Stream() { return m_file; }
    // Flushing and then rewinding lets everything written so far be read back. Reading stops at
    // end of file, so later writes append, and a later Text() returns the earlier output as well.
    std::string Text() {
        std::fflush(m_file);
        std::rewind(m_file);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) {
            text.append(buffer, n);
        }
        return text;
    }

  private:
    FILE* m_file;
};

// The last of the JSON lines in `text`.
nlohmann::json LastJsonLine(const std::string& text) {
    // Trailing newlines are skipped first. For "a\n{...}\n", end is the index of '}' and start is
    // 1, so parsing begins at index 2; npos means the text holds a single line.
    const size_t end = text.find_last_not_of('\n');
    const size_t start = text.rfind('\n', end);
    return nlohmann::json::parse(text.substr(start == std::string::npos ? 0 : start + 1));
}

class CliTest : public ProductTest {
  protected:
    // The base ProductTest is built first, so m_api and m_regions exist when m_context refers to
    // them. m_out and m_err are declared before m_context, so their streams can be set in the
    // body.
    explicit CliTest(sim::ProductDescription description = EngineTestProduct())
        : ProductTest(std::move(description)), m_context{*m_api, m_regions} {
        m_context.out = m_out.Stream();
        m_context.err = m_err.Stream();
    }

    int Backup(std::vector<std::string> args) { return Run(args, Command::Backup, ""); }
    int Update(std::vector<std::string> args, const std::string& answers = "") {
        return Run(args, Command::Update, answers);
    }
    int Verify(std::vector<std::string> args) { return Run(args, Command::Verify, ""); }

    // A settings file for region `mapIndex` with `words` as data and the given version and type.
    std::string File(const std::string& name, std::vector<uint32_t> words,
                     const std::string& version, uint16_t fileType = 0xFFFF) {
        CNVMemMap map;
        map.fileType = fileType;
        const std::string path = m_folder.Path(name);
        WriteBytes(path, SettingsFileBytes(map, words, version));
        return path;
    }

    // Word i is seed + i * 0x01000001, taken modulo 2^32. With seed 0x11 the words are 0x11,
    // 0x01000012, 0x02000013, and so on, so a shifted or repeated word shows up.
    std::vector<uint32_t> Words(uint32_t count, uint32_t seed) {
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < count; ++i) {
            words.push_back(seed + i * 0x01000001u);
        }
        return words;
    }

    Captured m_out;
    Captured m_err;
    CliContext m_context;
    TempFolder m_folder;

  private:
    enum class Command { Backup, Update, Verify };
    // The command line as q5cli parses it: its usage errors, then the command on its operands.
    int Run(std::vector<std::string> args, Command command, const std::string& answers) {
        // The program name and the command word are put first, so callers pass only what follows
        // the command.
        args.insert(args.begin(), {"q5cli", command == Command::Update   ? "update"
                                            : command == Command::Backup ? "backup"
                                                                         : "verify"});
        // The pointers go into the strings of `args`, which live until Run returns.
        std::vector<char*> line;
        for (std::string& arg : args) {
            line.push_back(arg.data());
        }
        CliArguments parsed;
        const std::string error =
            ParseCliArguments(static_cast<int>(line.size()), line.data(), parsed);
        // The command is stored even on a parse error, so Fail can report it.
        m_context.command = parsed.command;
        if (!error.empty()) {
            return Fail(m_context, "usage", error, 2);
        }
        // The OR keeps the JSON mode a test has set on m_context. The other options are
        // overwritten on every call, so a --region from an earlier call does not carry over.
        m_context.json = m_context.json || parsed.json;
        m_context.regionName = parsed.regionName;
        m_context.yes = parsed.yes;
        m_context.noWait = parsed.noWait;
        m_context.waitSeconds = parsed.waitSeconds;
        std::vector<char*> argv;
        for (std::string& operand : parsed.operands) {
            argv.push_back(operand.data());
        }
        // The answers stand in for standard input. Empty answers give end of file at once, as when
        // no one replies.
        FILE* in = std::tmpfile();
        std::fputs(answers.c_str(), in);
        std::rewind(in);
        const int argc = static_cast<int>(argv.size());
        const int status = command == Command::Update
                               ? RunUpdateWithInput(m_context, argc, argv.data(), in)
                           : command == Command::Backup ? RunBackup(m_context, argc, argv.data())
                                                        : RunVerify(m_context, argc, argv.data());
        std::fclose(in);
        return status;
    }
};

}  // namespace

TEST_F(CliTest, BackupWritesTheRegionAndSaysSo) {
    const std::string path = m_folder.Path("Q5_Walk_1.2.kst");
    // The 448 bytes are a 48-byte header followed by the region's 400 bytes, which must equal the
    // product's memory of device 1, map 0.
    ASSERT_EQ(Backup({"Walk", path}), 0);
    EXPECT_EQ(m_out.Text(), "Backup Succeeded: Backed up Walk: 1.2 as 'Q5_Walk_1'\n");
    const std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_EQ(file.size(), 448u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 48, file.end()), *m_product->Memory(1, 0));
}

TEST_F(CliTest, FailedBackupKeepsTheOldFile) {
    const std::string path = m_folder.Path("keep.kst");
    WriteBytes(path, {7, 7, 7});
    sim::Fault unplug;
    // The product is unplugged before the fifth NVMemRead. The old file must be untouched, and no
    // other file may be left in the folder.
    unplug.kind = sim::FaultKind::UnplugBeforeCommand;
    unplug.command = sim::kNVMemRead;
    unplug.occurrence = 5;
    m_product->Arm(unplug);
    EXPECT_EQ(Backup({"Walk", path}), 1);
    EXPECT_EQ(m_err.Text(),
              "Backup Failed: Backup of Walk: 1.2 failed.\n"
              "q5cli: the device was disconnected during the backup (reading page 0x42: "
              "NVMemRead: writing the report: device not connected)\n");
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{7, 7, 7}));
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"keep.kst"});
}

struct BadBackupCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class CliBadBackup : public CliTest, public testing::WithParamInterface<BadBackupCase> {};

TEST_P(CliBadBackup, IsAUsageErrorWithNothingSent) {
    // Status 2, with an empty command log, shows the refusal came before any exchange with the
    // device.
    EXPECT_EQ(Backup(GetParam().args), 2);
    EXPECT_NE(m_err.Text().find(GetParam().message), std::string::npos) << m_err.Text();
    EXPECT_TRUE(m_product->Log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliBadBackup,
    testing::Values(BadBackupCase{"noFile", {"Walk"}, "backup takes a region and a file"},
                    BadBackupCase{"unknownRegion", {"Nope", "x.kst"}, "no region 'Nope'"},
                    BadBackupCase{"qualifiedUnknown", {"G8:Walk", "x.kst"}, "no region 'G8:Walk'"}),
    CaseName());

// Region() returns the entry inside m_regions, so its address is what FindRegion must hand back. A
// bare name becomes ambiguous once a second device has a region of that name; "DEVICE:NAME" picks
// one of them.
TEST_F(CliTest, RegionsAreFoundByNameOrDeviceAndName) {
    std::string error;
    EXPECT_EQ(FindRegion(m_regions, "Tiny", error), &Region("Tiny"));
    EXPECT_EQ(FindRegion(m_regions, "Q5:Tiny", error), &Region("Tiny"));
    auto twin = std::make_unique<CNVMemMap>(Region("Tiny"));
    twin->deviceName = "G8";
    m_regions.push_back(std::move(twin));
    EXPECT_EQ(FindRegion(m_regions, "Tiny", error), nullptr);
    EXPECT_NE(error.find("more than one device"), std::string::npos);
    EXPECT_EQ(FindRegion(m_regions, "G8:Tiny", error), m_regions.back().get());
}

TEST_F(CliTest, UpdateWritesCommitsAndResetsTheDevice) {
    const std::vector<uint32_t> words = Words(100, 0x11);
    const std::string path = File("new.kst", words, "1.3");
    ASSERT_EQ(Update({path}), 0) << m_err.Text();
    // It ends only once the device is back from its reset, and says what the region reports.
    EXPECT_EQ(m_out.Text(),
              "Writing '" + path +
                  "' into Q5 Walk (1.2)\n"
                  "Update done: Update/Restore was successful.\n"
                  "Waiting for reset . . .\n"
                  "The region Q5 Walk now reports version 1.2. The file's version is 1.3.\n");
    EXPECT_EQ(MemoryWords(0), words);
    EXPECT_EQ(m_product->Count(sim::kNVMemEraseBackup), 1);
    EXPECT_EQ(m_product->Resets(), 1);
    const auto& log = m_product->Log();
    // The SetMode record with this payload marks the reset. The search for kQueryNVMemMap starts
    // there, so only queries made after the reset count.
    const auto reset = std::find_if(log.begin(), log.end(), [](const sim::CommandRecord& r) {
        return r.command == sim::kSetMode && r.payload == std::vector<uint8_t>{0, 0, 0, 2};
    });
    ASSERT_NE(reset, log.end());
    // The regions were read again after the reset.
    EXPECT_NE(
        std::find_if(reset, log.end(),
                     [](const sim::CommandRecord& r) { return r.command == sim::kQueryNVMemMap; }),
        log.end());
}

// A sealed file of `type` whose data is `bytes` long (any length, not only whole words).
std::vector<uint8_t> FileOfLength(uint16_t type, uint32_t bytes, const std::string& version) {
    CNVMemMap map;
    map.fileType = type;
    std::vector<uint8_t> image =
        SettingsFileBytes(map, std::vector<uint32_t>((bytes + 3) / 4, 0x5A5A5A5Au), version);
    image.resize(SETTINGS_HEADER_SIZE + bytes);
    PutBE(image, 8, SETTINGS_HEADER_SIZE + bytes);
    Reseal(image);
    return image;
}

struct RegionChoiceCase {
    const char* name;
    uint16_t type;
    uint32_t bytes;
    // An empty region string marks a case that must be refused.
    const char* region;  // "DEVICE REGION" written, or "" for a refusal
    const char* detail;  // for a refusal: a part of q5cli's reason
};

// Names the case in test listings, instead of its raw bytes.
void PrintTo(const RegionChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class CliDefaultProductTest : public CliTest {
  protected:
    CliDefaultProductTest() : CliTest(sim::DefaultProduct()) {}
};

// Every file type of the default product, without --region.
class CliDefaultProduct : public CliDefaultProductTest,
                          public testing::WithParamInterface<RegionChoiceCase> {};

// A refusal is checked for no NVMemBackup and no NVMemWrite, so nothing began on the device.
TEST_P(CliDefaultProduct, FileLandsInTheRegionOfItsOwnType) {
    const RegionChoiceCase& c = GetParam();
    const std::string path = m_folder.Path("f.kst");
    WriteBytes(path, FileOfLength(c.type, c.bytes, "9.0"));
    const int status = Update({path, "--yes", "--no-wait"});
    if (c.region[0] == '\0') {
        EXPECT_EQ(status, 1);
        EXPECT_NE(m_err.Text().find(c.detail), std::string::npos) << m_err.Text();
        EXPECT_EQ(m_product->Count(sim::kNVMemBackup), 0);
        EXPECT_EQ(m_product->Count(sim::kNVMemWrite), 0);
        return;
    }
    ASSERT_EQ(status, 0) << m_err.Text();
    EXPECT_NE(m_out.Text().find(std::string("' into ") + c.region + " ("), std::string::npos)
        << m_out.Text();
    // The region that was written: the one whose memory now starts with the file's data.
    for (const auto& region : m_regions) {
        const std::vector<uint8_t>& memory =
            *m_product->Memory(region->deviceIndex, region->mapIndex);
        // A region counts as written when its memory starts with the file's 0x5A bytes. Exactly
        // the expected region may match.
        const bool written = memory[0] == 0x5A && memory[1] == 0x5A && memory[2] == 0x5A;
        EXPECT_EQ(written, region->deviceName + " " + region->name == c.region) << region->name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliDefaultProduct,
    testing::Values(RegionChoiceCase{"settings", 0x0101, 64, "Q5 Settings", ""},
                    RegionChoiceCase{"calibration", 0x0102, 64, "Q5 Calibration", ""},
                    RegionChoiceCase{"presets", 0x0201, 64, "G8 Presets", ""},
                    RegionChoiceCase{"config", 0x0202, 64, "G8 Config", ""},
                    RegionChoiceCase{"boot", 0x0203, 64, "G8 Boot", ""},
                    RegionChoiceCase{"anyType", 0xFFFF, 64, "Q5 Scenes", ""},
                    RegionChoiceCase{"logBackup", 0xFFFF, 0x400, "Q5 Scenes", ""},
                    RegionChoiceCase{"typeNoRegionHas", 0x0777, 64, "Q5 Scenes", ""},
                    // Too big for its own region: it is not written into the any-type one instead.
                    RegionChoiceCase{
                        "calibrationTooBig", 0x0102, 0x200, "",
                        "Q5 Calibration: holds 256 bytes, the file has 512; G8 Presets"},
                    RegionChoiceCase{"tooBigForAny", 0x0777, 0x10004, "",
                                     "Q5 Scenes: holds 65536 bytes, the file has 65540; "}),
    CaseName());

TEST_F(CliDefaultProductTest, RaggedOrEmptyDataIsRefusedBeforeAnythingIsSent) {
    // Settings holds 2048 bytes: every one of these lengths fits it but for the words.
    for (const uint32_t bytes : {0u, 1u, 1023u}) {
        const std::string path = m_folder.Path(std::to_string(bytes) + ".kst");
        WriteBytes(path, FileOfLength(0x0101, bytes, "9.0"));
        EXPECT_EQ(Update({path, "--yes"}), 1) << bytes;
        EXPECT_EQ(Verify({path}), 1) << bytes;
        EXPECT_EQ(Verify({path, "--region", "Settings"}), 1) << bytes;
    }
    const std::string err = m_err.Text();
    auto count = [&err](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("q5cli: the file holds no data\n"), 3u) << err;
    EXPECT_EQ(count("q5cli: the file's data is not a whole number of 4-byte words\n"), 6u) << err;
    EXPECT_TRUE(m_product->Log().empty());
}

TEST_F(CliDefaultProductTest, BackupOnlyRegionIsNeverWritten) {
    // Log offers backup only: named, it is refused with its actions; a file of its size and any
    // type goes to Scenes instead.
    const std::string path = m_folder.Path("log.kst");
    WriteBytes(path, FileOfLength(0xFFFF, 0x400, "9.0"));
    // Naming the backup-only Log region is refused, and nothing is sent. Verify may still name it
    // because it only reads, and the kNVMemBackup count stays at 0.
    EXPECT_EQ(Update({path, "--region", "Log", "--yes"}), 1);
    EXPECT_EQ(m_err.Text(),
              "File Not Compatible: The region G8 Log cannot be written.\n"
              "q5cli: it offers backup only; nothing was sent\n");
    EXPECT_TRUE(m_product->Log().empty());
    // Comparing is only reading: verify may still name it.
    EXPECT_EQ(Verify({path, "--region", "Log"}), 1);
    EXPECT_NE(m_err.Text().find("differs"), std::string::npos);
    EXPECT_EQ(m_product->Count(sim::kNVMemBackup), 0);
}

TEST_F(CliTest, FileThatTwoRegionsMayTakeIsRefusedWithTheCandidates) {
    // The copy Tiny2 has Tiny's type 7, so a type-7 file fits both regions and must be refused
    // until --region names one.
    auto twin = std::make_unique<CNVMemMap>(Region("Tiny"));
    twin->name = "Tiny2";
    m_regions.push_back(std::move(twin));
    const std::string path = File("t7.kst", Words(3, 0x99), "4.0", 7);
    EXPECT_EQ(Update({path}), 1);
    EXPECT_EQ(m_err.Text(), "File Not Compatible: The command line file '" + path +
                                "' is not compatible.\n"
                                "q5cli: it fits more than one region: Q5 Tiny, Q5 Tiny2; name "
                                "one with --region\n");
    EXPECT_TRUE(m_product->Log().empty());
    // Named, it is written.
    ASSERT_EQ(Update({path, "--region", "Tiny", "--no-wait"}), 0) << m_err.Text();
    EXPECT_EQ(MemoryWords(1), Words(3, 0x99));
}

TEST_F(CliTest, NamedRegionIsTakenWhenTheFileFitsIt) {
    const std::vector<uint32_t> words = Words(3, 0x99);
    ASSERT_EQ(Update({File("t7.kst", words, "4.0", 7), "--region", "Tiny"}), 0) << m_err.Text();
    EXPECT_EQ(MemoryWords(1), words);
    m_out.Text();
    // A type-8 file aimed at the type-7 region Tiny is refused even though it is named.
    EXPECT_EQ(Update({File("t8.kst", words, "4.0", 8), "--region=Tiny"}), 1);
    EXPECT_NE(m_err.Text().find("the file type does not match the region"), std::string::npos);
}

struct QuestionCase {
    const char* name;
    bool interactive;
    std::vector<std::string> extra;
    std::string answer;
    int status;
};

class CliVersionQuestion : public CliTest, public testing::WithParamInterface<QuestionCase> {};

TEST_P(CliVersionQuestion, OlderFileIsWrittenOnlyWhenConfirmed) {
    const QuestionCase& c = GetParam();
    // Whether the version question is asked follows m_context.interactive. The noTerminal case
    // answers "y" and still fails, because no one is asked. --yes skips the question and its text.
    m_context.interactive = c.interactive;
    std::vector<std::string> args = {File("old.kst", Words(100, 5), "1.10")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Update(args, c.answer), c.status);
    const std::string all = m_out.Text() + m_err.Text();
    if (!c.extra.empty()) {
        EXPECT_EQ(all.find("Newer Version installed"), std::string::npos);
    } else {
        EXPECT_NE(all.find(std::string("Newer Version installed: ") + MSG_OLDER_VERSION.text),
                  std::string::npos);
    }
    // The update's first step on the device is its NVMemBackup, so a count of 0 shows that a
    // refused update never began.
    EXPECT_EQ(m_product->Count(sim::kNVMemBackup), c.status == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CliVersionQuestion,
                         testing::Values(QuestionCase{"yesOption", false, {"--yes"}, "", 0},
                                         QuestionCase{"answeredYes", true, {}, "y\n", 0},
                                         QuestionCase{"answeredNo", true, {}, "n\n", 1},
                                         QuestionCase{"noAnswer", true, {}, "", 1},
                                         QuestionCase{"noTerminal", false, {}, "y\n", 1}),
                         CaseName());

TEST_F(CliTest, IncompatibleFilesAreRefusedWithTheWindowsMessage) {
    std::vector<uint8_t> bytes = ReadBytes(File("bad.kst", Words(100, 1), "2.0"));
    // Flipping one bit in byte 100 of the file breaks its CRC, and the file is refused before
    // anything is sent.
    bytes[100] ^= 1;
    WriteBytes(m_folder.Path("bad.kst"), bytes);
    EXPECT_EQ(Update({m_folder.Path("bad.kst")}), 1);
    EXPECT_EQ(m_err.Text(), std::string("File Not Compatible: ") + MSG_NOT_COMPATIBLE.text +
                                "\nq5cli: the file's CRC does not match its content\n");
    EXPECT_TRUE(m_product->Log().empty());
}

TEST_F(CliTest, FileThatFitsNoRegionNamesThePath) {
    // 101 words are 404 bytes, one word more than Walk's 400, and the type 9 is of no region.
    const std::string path = File("big.kst", Words(101, 1), "2.0", 9);
    EXPECT_EQ(Update({path}), 1);
    EXPECT_NE(m_err.Text().find("File Not Compatible: The command line file '" + path +
                                "' is not compatible."),
              std::string::npos);
    EXPECT_TRUE(m_product->Log().empty());
}

struct FailedUpdateCase {
    const char* name;
    sim::FaultKind fault;
    std::string message;
};

class CliFailedUpdate : public CliTest, public testing::WithParamInterface<FailedUpdateCase> {};

// The window's message while the device is there; a line of q5cli's own when it has gone.
TEST_P(CliFailedUpdate, SaysWhatHappenedAndResetsNothing) {
    // The third NVMemWrite fails. The only SetMode is the one that entered update mode, so no
    // reset followed.
    sim::Fault fault;
    fault.kind = GetParam().fault;
    fault.command = sim::kNVMemWrite;
    fault.occurrence = 3;
    m_product->Arm(fault);
    EXPECT_EQ(Update({File("n.kst", Words(100, 3), "9"), "--yes"}), 1);
    EXPECT_EQ(m_err.Text(), GetParam().message);
    EXPECT_EQ(m_product->Count(sim::kSetMode), 1);  // mode 1 only: no reset after a failure
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliFailedUpdate,
    // The second line is the cause as each layer saw it: the step, the command, the exchange.
    testing::Values(FailedUpdateCase{"deviceThere", sim::FaultKind::WrongReplyCode,
                                     std::string("Update error: ") + MSG_UPDATE_ERROR.text +
                                         "\nq5cli: writing page 0x41: NVMemWrite: the device "
                                         "answered 0x7f, not 0x00\n"},
                    FailedUpdateCase{"unplugged", sim::FaultKind::UnplugBeforeCommand,
                                     "Update error: the device was disconnected during the "
                                     "update\nq5cli: writing page 0x41: NVMemWrite: writing the "
                                     "report: device not connected\n"}),
    CaseName());

TEST_F(CliTest, JsonLinesCarryProgressAndTheResult) {
    m_context.json = true;
    const std::string path = File("j.kst", Words(100, 8), "7.0");
    ASSERT_EQ(Update({path}), 0);
    std::vector<nlohmann::json> lines;
    std::string text = m_out.Text();
    size_t start = 0;
    // Each newline ends one JSON line. The output ends in a newline, so no partial line is left
    // over.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["event"], "progress");
    const nlohmann::json& result = lines.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["status"], 0);
    EXPECT_EQ(result["caption"], "Update done");
    EXPECT_EQ(result["version"], "1.2");
    EXPECT_EQ(result["device"], "Q5");
    EXPECT_EQ(result["region"], "Walk");
    EXPECT_EQ(result["file"], path);
    // The lines end with the final progress, then "waiting" for the reset, then the result.
    // bytesDone is 800 because the 400 bytes are written and then read back.
    EXPECT_EQ(lines[lines.size() - 2]["event"], "waiting");
    // 400 bytes written and 400 read back.
    const nlohmann::json& last = lines[lines.size() - 3];
    EXPECT_EQ(last["percent"], 100);
    EXPECT_EQ(last["bytesDone"], 800);
    EXPECT_EQ(last["bytesTotal"], 800);
}

TEST_F(CliTest, TerminalGetsOneRedrawnBarEndedByANewline) {
    m_context.interactive = true;
    ASSERT_EQ(Backup({"Walk", m_folder.Path("bar.kst")}), 0);
    const std::string text = m_out.Text();
    // On a terminal, the bar is redrawn with '\r' at each step. It is ended by a newline, and
    // trailing spaces blank what a longer earlier line left on screen, before the result line.
    EXPECT_EQ(text.rfind("\rread    [", 0), 0u) << text;
    EXPECT_NE(text.find("[########################################] 100%"), std::string::npos);
    EXPECT_NE(text.find(" 100%                      \nBackup Succeeded: "), std::string::npos)
        << text;
}

TEST_F(CliTest, RegionWithoutBackupIsRefusedWithNothingSent) {
    // With the update flag alone, Tiny offers no backup. The refusal is a usage error (2), and no
    // target file is created.
    Region("Tiny").flags = NVMEM_FLAG_UPDATE;
    EXPECT_EQ(Backup({"Tiny", m_folder.Path("t.kst")}), 2);
    EXPECT_NE(m_err.Text().find("region 'Tiny' offers no backup"), std::string::npos);
    EXPECT_TRUE(m_product->Log().empty());
    EXPECT_TRUE(m_folder.Names().empty());
}

TEST_F(CliTest, BackupTargetThatCannotTakeAFileIsRefusedBeforeAnyRead) {
    ASSERT_EQ(::mkdir(m_folder.Path("dir.kst").c_str(), 0755), 0);
    for (const std::string& target : {m_folder.Path("dir.kst"), std::string("/dev/null")}) {
        EXPECT_EQ(Backup({"Walk", target}), 1);
        EXPECT_TRUE(m_product->Log().empty()) << target;
    }
    const std::string text = m_err.Text();
    EXPECT_NE(text.find("q5cli: '" + m_folder.Path("dir.kst") +
                        "' is a folder, not a settings file; choose a file name; nothing was read "
                        "from the device\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("'/dev/null' is a device node"), std::string::npos) << text;
    // This confirms that /dev/null really is a character device here, so the "device node" refusal
    // is what is being tested.
    struct stat info {};
    EXPECT_TRUE(::stat("/dev/null", &info) == 0 && S_ISCHR(info.st_mode));
}

struct NotAFileCase {
    const char* name;
    bool region;
};

class CliUpdateOfNotAFile : public CliTest, public testing::WithParamInterface<NotAFileCase> {};

// A FIFO would block the open for ever; a folder cannot be read.
TEST_P(CliUpdateOfNotAFile, IsRefusedAtOnce) {
    const std::string fifo = m_folder.Path("fifo.kst");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::vector<std::string> args = {fifo};
    if (GetParam().region) {
        args.insert(args.end(), {"--region", "Tiny"});
    }
    EXPECT_EQ(Update(args), 1);
    EXPECT_NE(m_err.Text().find("it is not a regular file"), std::string::npos) << m_err.Text();
    EXPECT_EQ(Update({m_folder.Root()}), 1);
    EXPECT_NE(m_err.Text().find("it is not a regular file"), std::string::npos) << m_err.Text();
    EXPECT_TRUE(m_product->Log().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CliUpdateOfNotAFile,
                         testing::Values(NotAFileCase{"firstFitting", false},
                                         NotAFileCase{"namedRegion", true}),
                         CaseName());

TEST_F(CliTest, UpdateRefusedBeforeAnythingWasSentAsksForNoPowerCycle) {
    // A page size of 0 holds no word, so the update is refused before anything is sent, and the
    // text asks for no power cycle.
    Region("Walk").pageSize = 0;
    EXPECT_EQ(Update({File("p.kst", Words(100, 3), "9"), "--region", "Walk"}), 1);
    EXPECT_EQ(m_err.Text(),
              "Update error: Nothing was sent to the device; it is unchanged.\n"
              "q5cli: the region's page size (0 bytes) holds no whole word\n");
    EXPECT_TRUE(m_product->Log().empty());
}

TEST_F(CliTest, DeviceTextIsEscapedOnATerminalButNotInJson) {
    CNVMemMap& walk = Region("Walk");
    walk.name = "W\x1b]0;owned\x07";
    walk.version = "1.2\r\xc2\x9b";
    const std::string name = walk.name;
    ASSERT_EQ(Backup({name, m_folder.Path("e.kst")}), 0);
    EXPECT_EQ(m_out.Text(),
              "Backup Succeeded: Backed up W\\x1b]0;owned\\x07: 1.2\\x0d\\u009b as 'e'\n");
    m_context.json = true;
    ASSERT_EQ(Backup({name, m_folder.Path("e.kst")}), 0);
    const nlohmann::json last = LastJsonLine(m_out.Text());
    EXPECT_EQ(last["message"], "Backed up " + name + ": 1.2\r\xc2\x9b as 'e'");

    // The list likewise; its JSON keeps the names as they are.
    m_context.json = false;
    ASSERT_EQ(RunList(m_context), 0);
    EXPECT_NE(m_out.Text().find("\nQ5       W\\x1b]0;owned\\x07 "), std::string::npos)
        << m_out.Text();
    m_context.json = true;
    ASSERT_EQ(RunList(m_context), 0);
    const std::string text = m_out.Text();
    // The list's JSON region lines start with {"actions". The search begins at the first one, past
    // the earlier output in the same capture.
    const size_t first = text.find("{\"actions\"");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(nlohmann::json::parse(text.substr(first, text.find('\n', first) - first))["region"],
              name);
}

struct VerifyCase {
    const char* name;
    // A flipWord of -1 leaves the file identical, and an offset of -1 then expects "bytes": 400
    // instead of an offset.
    int flipWord;  // -1: none
    uint32_t flipMask;
    int status;
    int offset;
};

class CliVerify : public CliTest, public testing::WithParamInterface<VerifyCase> {};

TEST_P(CliVerify, ComparesTheRegionWithTheFileAndWritesNothing) {
    const VerifyCase& c = GetParam();
    std::vector<uint32_t> words = MemoryWords(0);
    if (c.flipWord >= 0) {
        words[static_cast<size_t>(c.flipWord)] ^= c.flipMask;
    }
    m_context.json = true;
    EXPECT_EQ(Verify({File("v.kst", words, "0.1"), "--region", "Walk"}), c.status);
    const std::string text = m_out.Text();
    const nlohmann::json last = LastJsonLine(text);
    EXPECT_EQ(last["caption"], "Verify");
    if (c.offset >= 0) {
        EXPECT_EQ(last["offset"], c.offset) << text;
    } else {
        EXPECT_EQ(last["bytes"], 400) << text;
    }
    // Only reads: no mode change, no backup, no write, no reset.
    for (const sim::CommandRecord& record : m_product->Log()) {
        EXPECT_EQ(record.command, sim::kNVMemRead);
    }
    // Identical or differing at byte 0, the count is always 13: the whole region is read, with no
    // stop at the first difference.
    EXPECT_EQ(m_product->Count(sim::kNVMemRead), 13);
}

INSTANTIATE_TEST_SUITE_P(Table, CliVerify,
                         testing::Values(VerifyCase{"identical", -1, 0, 0, -1},
                                         VerifyCase{"firstByte", 0, 0x80000000u, 1, 0},
                                         VerifyCase{"thirdByteOfWord37", 37, 0x0000FF00u, 1, 150},
                                         VerifyCase{"lastByte", 99, 0x00000001u, 1, 399}),
                         CaseName());

TEST_F(CliTest, VerifyOnATerminalNamesTheFirstDifference) {
    std::vector<uint32_t> words = MemoryWords(1);
    // Mask 0x00010000 changes the second byte of word 2, which is region byte 9. In the file that
    // is byte 0x39 (57 = 48 + 9). A verify with no file is then a usage error.
    words[2] ^= 0x00010000u;
    const std::string path = File("t.kst", words, "3.0", 7);
    EXPECT_EQ(Verify({path, "--region=Tiny"}), 1);
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "q5cli: first difference at byte 0x9 of the region (byte 0x39 of the file): file "
                  "word 0x%08x, device word 0x%08x\n",
                  words[2], words[2] ^ 0x00010000u);
    EXPECT_EQ(m_err.Text(),
              "Verify: The region Q5 Tiny differs from '" + path + "'.\n" + std::string(detail));
    EXPECT_EQ(Verify({"--region", "Tiny"}), 2);
}

namespace {

// The product's clock, raising SIGINT once as the product takes the `count`-th frame of `command`
// (it sleeps its latency on every frame): Ctrl-C at a known point of a transfer.
class InterruptingClock final : public os::Clock {
  public:
    InterruptingClock(os::VirtualClock& clock, const sim::SimulatedProduct& product,
                      uint8_t command, int count)
        : m_clock(clock), m_product(product), m_command(command), m_count(count) {}
    // The check comes before each frame's latency sleep. The product has taken `count` frames by
    // then, and SIGINT is raised once at most. Sleep is only called when the product has a
    // latency, which is why the test sets it to 1.
    void Sleep(uint32_t milliseconds) override {
        if (!m_raised && m_product.Count(m_command) >= m_count) {
            m_raised = true;
            std::raise(SIGINT);
        }
        m_clock.Sleep(milliseconds);
    }
    uint32_t TickCount() override { return m_clock.TickCount(); }

  private:
    os::VirtualClock& m_clock;
    const sim::SimulatedProduct& m_product;
    uint8_t m_command;
    int m_count;
    bool m_raised = false;
};

struct InterruptCase {
    const char* name;
    bool update;
    uint8_t command;
    int count;
    const char* text;
};

class CliInterrupt : public CliTest, public testing::WithParamInterface<InterruptCase> {};

}  // namespace

TEST_P(CliInterrupt, StopsAtAStepAndSaysWhatTheDeviceHolds) {
    const InterruptCase& c = GetParam();
    const std::string backup = m_folder.Path("old.kst");
    WriteBytes(backup, {1, 2, 3});
    const std::string file = File("i.kst", Words(100, 3), "9");
    m_product->SetLatency(1);
    // ScopedClock installs the interrupting clock for this scope only, and the clock passes the
    // time on to the fixture's virtual clock.
    InterruptingClock clock(m_clock, *m_product, c.command, c.count);
    os::ScopedClock useClock(clock);
    EXPECT_EQ(c.update ? Update({file}) : Backup({"Walk", backup}), 1);
    EXPECT_NE(m_err.Text().find(c.text), std::string::npos) << m_err.Text();
    // Stopped at the next step: one more frame at most, and no reset.
    EXPECT_LE(m_product->Count(c.command), c.count + 1);
    EXPECT_EQ(m_product->Count(sim::kSetMode), c.update ? 1 : 0);
    EXPECT_EQ(ReadBytes(backup), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"i.kst", "old.kst"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliInterrupt,
    testing::Values(
        InterruptCase{"updateWhileWriting", true, sim::kNVMemWrite, 3,
                      "Update interrupted: The region may be partly written; the device keeps "
                      "its own backup of it. Power cycle your G8 and Q5 (if connected) and run "
                      "the update again.\nq5cli: interrupted\n"},
        InterruptCase{"updateWhileTheDeviceBacksUp", true, sim::kNVMemBackup, 1,
                      "Update interrupted: Nothing was written; the region is as it was."},
        InterruptCase{"updateAfterVerify", true, sim::kNVMemEraseBackup, 1,
                      "Update interrupted: The region was written and verified"},
        InterruptCase{"backup", false, sim::kNVMemRead, 4,
                      "Backup Failed: Backup of Walk: 1.2 failed.\nq5cli: interrupted: '"}),
    CaseName());

TEST(TerminalText, EscapesWhatATerminalWouldActOnAndKeepsPrintableText) {
    const struct {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"Scenes 2.10", "Scenes 2.10"},
        {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb9",
         "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb9"},
        {"a\x1b[2Jb\a\r\n\t\x7f", "a\\x1b[2Jb\\x07\\x0d\\x0a\\x09\\x7f"},
        {"csi\xc2\x9b"
         "1m",
         "csi\\u009b1m"},                                       // a C1 control in UTF-8
        {"bad\x9b\xc3", "bad\\x9b\\xc3"},                       // lone and cut-off bytes
        {"\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},  // overlong, surrogate
        {"C:\\x1b", "C:\\\\x1b"},                               // a backslash names itself
        {std::string("nul\0end", 7), "nul\\x00end"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalText(c.raw), c.shown) << c.raw;
    }
}

// Each way a settings file can fail to open says so in the system's words, beside ours.
TEST_F(CliTest, FileThatCannotBeOpenedNamesTheCause) {
    const std::string loop = m_folder.Path("loop.kst");
    // The link points to itself, so opening it loops. A 300-character name passes the usual
    // 255-byte limit on one name, and a regular file used as a folder gives "Not a directory".
    ASSERT_EQ(::symlink("loop.kst", loop.c_str()), 0);
    const std::string plain = File("plain.kst", Words(4, 1), "1.0");
    const struct {
        std::string path;
        const char* cause;
    } cases[] = {
        {m_folder.Path("missing.kst"), "No such file or directory"},
        {loop, "Too many levels of symbolic links"},
        {m_folder.Path(std::string(300, 'n') + ".kst"), "File name too long"},
        {plain + "/inside.kst", "Not a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Update({c.path}), 1);
        EXPECT_NE(m_err.Text().find("'" + c.path + "': the file cannot be opened (" +
                                    std::string(c.cause) + ")\n"),
                  std::string::npos)
            << m_err.Text();
    }
    EXPECT_TRUE(m_product->Log().empty());
}
