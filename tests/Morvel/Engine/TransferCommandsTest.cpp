/*
 * Runs the backup and update commands end to end against ProductTest's simulated product,
 * capturing their output through temporary files. CliTest wires a CliContext to the fixture's API
 * and region list, and feeds update prompts from a temporary input file. The tests then check exit
 * codes, printed texts, files on disk, product memory and the product's command log. As the tests
 * expect, exit code 0 means success, 1 a failed operation and 2 a usage error.
 */
#include "Cli/TransferCommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EngineTestSupport.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "ProductFixture.h"

namespace {

// Everything a command writes to one stream.
class Captured {
  public:
    Captured() : m_file(std::tmpfile()) {}
    ~Captured() { std::fclose(m_file); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    FILE* Stream() { return m_file; }
    // Text flushes and rereads the stream from its start, so each call returns everything written
    // so far, not only what came after the previous call.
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

class CliTest : public ProductTest {
  protected:
    // The context refers to the API and region list that the ProductTest constructor has already
    // filled in.
    CliTest() : m_context{*m_api, m_regions} {
        m_context.out = m_out.Stream();
        m_context.err = m_err.Stream();
    }

    int Backup(std::vector<std::string> args) { return Run(args, false, ""); }
    int Update(std::vector<std::string> args, const std::string& answers = "") {
        return Run(args, true, answers);
    }

    // A settings file for region `mapIndex` with `words` as data and the given version and type.
    std::string File(const std::string& name, std::vector<uint32_t> words,
                     const std::string& version, uint16_t fileType = 0xFFFF) {
        // Only the file type is set on the map; the words and the version go straight to
        // SettingsFileBytes.
        CNVMemMap map;
        map.fileType = fileType;
        const std::string path = m_folder.Path(name);
        WriteBytes(path, SettingsFileBytes(map, words, version));
        return path;
    }

    // The words run seed, seed + 0x01000001 and so on, so neighbouring words differ in both their
    // top and bottom bytes.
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
    // argv points into args, which lives until the command returns. The answers are written to a
    // temporary file that serves as the command's input; only update reads it.
    int Run(std::vector<std::string> args, bool update, const std::string& answers) {
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        FILE* in = std::tmpfile();
        std::fputs(answers.c_str(), in);
        std::rewind(in);
        const int status =
            update ? RunUpdateWithInput(m_context, static_cast<int>(argv.size()), argv.data(), in)
                   : RunBackup(m_context, static_cast<int>(argv.size()), argv.data());
        std::fclose(in);
        return status;
    }
};

}  // namespace

// Walk's 100 words make 400 data bytes after the 48-byte header, 448 in all. The data must match
// the product memory byte for byte, since both are big-endian.
TEST_F(CliTest, BackupWritesTheRegionAndSaysSo) {
    const std::string path = m_folder.Path("Q5_Walk_1.2.kst");
    ASSERT_EQ(Backup({"Walk", path}), 0);
    EXPECT_EQ(m_out.Text(), "Backup Succeeded: Backed up Walk: 1.2 as 'Q5_Walk_1'\n");
    const std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_EQ(file.size(), 448u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 48, file.end()), *m_product->Memory(1, 0));
}

// The product unplugs before the fifth read command. The old file must keep its three bytes, and
// no other file may be left in the folder.
TEST_F(CliTest, FailedBackupKeepsTheOldFile) {
    const std::string path = m_folder.Path("keep.kst");
    WriteBytes(path, {7, 7, 7});
    sim::Fault unplug;
    unplug.kind = sim::FaultKind::UnplugBeforeCommand;
    unplug.command = sim::kNVMemRead;
    unplug.occurrence = 5;
    m_product->Arm(unplug);
    EXPECT_EQ(Backup({"Walk", path}), 1);
    EXPECT_EQ(m_err.Text(), "Backup Failed: Backup of Walk: 1.2 failed.\n");
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{7, 7, 7}));
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"keep.kst"});
}

struct BadBackupCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class CliBadBackup : public CliTest, public testing::WithParamInterface<BadBackupCase> {};

// The constructor cleared the log after reading regions, so any command sent to the product would
// show up in it.
TEST_P(CliBadBackup, IsAUsageErrorWithNothingSent) {
    EXPECT_EQ(Backup(GetParam().args), 2);
    EXPECT_NE(m_err.Text().find(GetParam().message), std::string::npos) << m_err.Text();
    EXPECT_TRUE(m_product->Log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliBadBackup,
    testing::Values(BadBackupCase{"noFile", {"Walk"}, "backup takes a region and a file"},
                    BadBackupCase{"unknownRegion", {"Nope", "x.kst"}, "no region 'Nope'"},
                    BadBackupCase{"qualifiedUnknown", {"G8:Walk", "x.kst"}, "no region 'G8:Walk'"}),
    [](const testing::TestParamInfo<BadBackupCase>& info) { return std::string(info.param.name); });

// A bare name must match a region on one device only. Once a copy of Tiny exists on G8, the bare
// name fails as ambiguous, while "G8:Tiny" picks the copy.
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

// After writing, the update sends exactly one kNVMemEraseBackup. Its last command is SetMode with
// 2 as a big-endian word.
TEST_F(CliTest, UpdateWritesCommitsAndResetsTheDevice) {
    const std::vector<uint32_t> words = Words(100, 0x11);
    const std::string path = File("new.kst", words, "1.3");
    ASSERT_EQ(Update({path}), 0) << m_err.Text();
    EXPECT_NE(m_out.Text().find("Update done: Update/Restore was successful.\n"),
              std::string::npos);
    EXPECT_EQ(MemoryWords(0), words);
    ASSERT_FALSE(m_product->Log().empty());
    const sim::CommandRecord& last = m_product->Log().back();
    EXPECT_EQ(last.command, sim::kSetMode);
    EXPECT_EQ(last.payload, (std::vector<uint8_t>{0, 0, 0, 2}));
    EXPECT_EQ(m_product->Count(sim::kNVMemEraseBackup), 1);
}

TEST_F(CliTest, FirstFittingRegionIsChosenUnlessOneIsNamed) {
    // Type 7, 12 bytes: "Walk" (any type, 400 bytes) comes first in the list and fits.
    const std::vector<uint32_t> words = Words(3, 0x99);
    const std::string path = File("t7.kst", words, "4.0", 7);
    ASSERT_EQ(Update({path}), 0) << m_err.Text();
    const std::vector<uint32_t> walk = MemoryWords(0);
    EXPECT_EQ(std::vector<uint32_t>(walk.begin(), walk.begin() + 3), words);
}

// Both "--region Tiny" and "--region=Tiny" are accepted; the second call fails with exit 1 because
// a type-8 file does not fit the type-7 Tiny region.
TEST_F(CliTest, NamedRegionIsTakenWhenTheFileFitsIt) {
    const std::vector<uint32_t> words = Words(3, 0x99);
    ASSERT_EQ(Update({File("t7.kst", words, "4.0", 7), "--region", "Tiny"}), 0) << m_err.Text();
    EXPECT_EQ(MemoryWords(1), words);
    m_out.Text();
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

// Version "1.10" reads as 1.1, older than the installed 1.2, so the update asks before writing.
// "--yes" skips the question; otherwise the context must be interactive and the answer must be
// "y". Without a terminal, the "y" in the input is never read. kNVMemBackup is sent once on
// success and not at all when the update is refused.
TEST_P(CliVersionQuestion, OlderFileIsWrittenOnlyWhenConfirmed) {
    const QuestionCase& c = GetParam();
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
    EXPECT_EQ(m_product->Count(sim::kNVMemBackup), c.status == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CliVersionQuestion,
                         testing::Values(QuestionCase{"yesOption", false, {"--yes"}, "", 0},
                                         QuestionCase{"answeredYes", true, {}, "y\n", 0},
                                         QuestionCase{"answeredNo", true, {}, "n\n", 1},
                                         QuestionCase{"noAnswer", true, {}, "", 1},
                                         QuestionCase{"noTerminal", false, {}, "y\n", 1}),
                         [](const testing::TestParamInfo<QuestionCase>& info) {
                             return std::string(info.param.name);
                         });

// Byte 100 lies in the data after the 48-byte header, so only the CRC check can catch the change.
// The message text is followed by the reason on a q5cli line, and nothing is sent to the product.
TEST_F(CliTest, IncompatibleFilesAreRefusedWithTheWindowsMessage) {
    std::vector<uint8_t> bytes = ReadBytes(File("bad.kst", Words(100, 1), "2.0"));
    bytes[100] ^= 1;
    WriteBytes(m_folder.Path("bad.kst"), bytes);
    EXPECT_EQ(Update({m_folder.Path("bad.kst")}), 1);
    EXPECT_EQ(m_err.Text(), std::string("File Not Compatible: ") + MSG_NOT_COMPATIBLE.text +
                                "\nq5cli: the file's CRC does not match its content\n");
    EXPECT_TRUE(m_product->Log().empty());
}

TEST_F(CliTest, FileThatFitsNoRegionNamesThePath) {
    // 101 words are 404 bytes, more than Walk's 400 and Tiny's 12, so no region takes the file.
    const std::string path = File("big.kst", Words(101, 1), "2.0", 9);
    EXPECT_EQ(Update({path}), 1);
    EXPECT_NE(m_err.Text().find("File Not Compatible: The command line file '" + path +
                                "' is not compatible."),
              std::string::npos);
    EXPECT_TRUE(m_product->Log().empty());
}

TEST_F(CliTest, FailedUpdateSaysUpdateErrorWhileTheDeviceIsThere) {
    sim::Fault fault;
    fault.kind = sim::FaultKind::WrongReplyCode;
    fault.command = sim::kNVMemWrite;
    fault.occurrence = 3;
    m_product->Arm(fault);
    // The third write gets a wrong reply code; the device stays attached, so the update-error
    // message is shown.
    EXPECT_EQ(Update({File("n.kst", Words(100, 3), "9"), "--yes"}), 1);
    EXPECT_EQ(m_err.Text(), std::string("Update error: ") + MSG_UPDATE_ERROR.text + "\n");
    EXPECT_EQ(m_product->Count(sim::kSetMode), 1);  // mode 1 only: no reset after a failure
}

TEST_F(CliTest, JsonLinesCarryProgressAndTheResult) {
    m_context.json = true;
    ASSERT_EQ(Update({File("j.kst", Words(100, 8), "7.0")}), 0);
    std::vector<nlohmann::json> lines;
    std::string text = m_out.Text();
    size_t start = 0;
    // Each output line holds one JSON object and is parsed separately.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["event"], "progress");
    EXPECT_EQ(lines.back()["event"], "result");
    EXPECT_EQ(lines.back()["result"], "ok");
    EXPECT_EQ(lines.back()["caption"], "Update done");
    // The line before the result is the progress event at 100 percent.
    EXPECT_EQ(lines[lines.size() - 2]["percent"], 100);
}

TEST_F(CliTest, TerminalGetsOneRedrawnBarEndedByANewline) {
    m_context.interactive = true;
    ASSERT_EQ(Backup({"Walk", m_folder.Path("bar.kst")}), 0);
    const std::string text = m_out.Text();
    // On a terminal the bar is redrawn in place with carriage returns and is 40 marks wide at 100
    // percent. Blanks pad it before the single newline, and the result text follows on the next
    // line.
    EXPECT_EQ(text.rfind("\rread    [", 0), 0u) << text;
    EXPECT_NE(text.find("[########################################] 100%"), std::string::npos);
    EXPECT_NE(text.find(" 100%                      \nBackup Succeeded: "), std::string::npos)
        << text;
}
