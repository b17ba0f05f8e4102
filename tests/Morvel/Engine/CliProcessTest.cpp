// q5cli as a process of its own on the simulated product inside it (1 ms per report): what a
// script or a terminal does to it. A closed output pipe, a hang-up, Ctrl-C, SIGTERM and SIGKILL
// arrive while a backup of the 64 KiB region runs (about 3000 reports, seconds of work), after its
// first progress line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "EngineTestSupport.h"
#include "Platform/Os/InstanceLock.h"

namespace {

// Each test runs q5cli with its runtime folder under m_other, so the lock files made there never
// show in m_folder, where the backup is written and whose names are checked.
class CliProcessTest : public testing::Test {
  protected:
    CliProcessTest() { ::mkdir(m_runtime.c_str(), 0700); }

    // A backup of the 64 KiB region with JSON lines: the first line is its first progress.
    std::vector<std::string> BackupArgs() const {
        return {"--simulate", "--json", "backup", "Scenes", m_folder.Path("scenes.kst")};
    }
    void ExpectCompleteBackup() const {
        const std::vector<uint8_t> file = ReadBytes(m_folder.Path("scenes.kst"));
        // A complete backup is the 48-byte header followed by the whole 0x10000-byte region, and
        // the target is the only name in the folder.
        EXPECT_EQ(file.size(), 48u + 0x10000u);
        EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"scenes.kst"});
    }

    TempFolder m_folder;
    TempFolder m_other;
    // Members are built in the order declared, so m_other exists before this path is taken from
    // it.
    const std::string m_runtime = m_other.Path("run");
};

}  // namespace

// The transfer is finished, and the lost output is still a failure: whoever reads the status
// learns that the result line never arrived.
TEST_F(CliProcessTest, ClosedOutputPipeNeitherKillsNorStopsTheBackup) {
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_TRUE(cli.ReadUntil("\"event\":\"progress\""));
    cli.CloseOutput();
    // Status 1 although the file is complete, since the result line never reached the reader; the
    // message says the backup succeeded.
    EXPECT_EQ(cli.Wait(), 1) << cli.Error();
    EXPECT_EQ(cli.Error(),
              "q5cli: standard output could not be written (Broken pipe); the backup itself "
              "succeeded\n");
    ExpectCompleteBackup();
}

TEST_F(CliProcessTest, UpdateWritingToAClosedPipeStillFinishes) {
    CNVMemMap settings;
    settings.fileType = 0x0101;
    // 0x800 / 4 = 512 words, each 0x5A5A0000, make the data of the settings file to update from.
    std::vector<uint32_t> words(0x800 / 4, 0x5A5A0000u);
    const std::string path = m_folder.Path("settings.kst");
    WriteBytes(path, SettingsFileBytes(settings, words, "9.0"));
    CliProcess cli({"--simulate", "update", path}, m_runtime);
    cli.CloseOutput();  // before its first line
    EXPECT_EQ(cli.Wait(), 1) << cli.Error();
    EXPECT_NE(cli.Error().find("the update itself succeeded"), std::string::npos) << cli.Error();
}

TEST_F(CliProcessTest, HangUpDoesNotStopTheBackup) {
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_TRUE(cli.ReadUntil("\"event\":\"progress\""));
    // The hang-up comes after the first progress line; the process keeps going, prints its success
    // line and exits with 0.
    cli.Signal(SIGHUP);
    const std::string rest = cli.ReadAll();
    EXPECT_NE(rest.find("\"caption\":\"Backup Succeeded\""), std::string::npos) << rest;
    EXPECT_EQ(cli.Wait(), 0) << cli.Error();
    ExpectCompleteBackup();
}

class CliStopSignal : public CliProcessTest, public testing::WithParamInterface<int> {};

TEST_P(CliStopSignal, StopsTheBackupAtAStepAndSaysSo) {
    const std::string target = m_folder.Path("scenes.kst");
    WriteBytes(target, {1, 2, 3});
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_TRUE(cli.ReadUntil("\"event\":\"progress\""));
    // Either stop signal ends the run with status 1; the target keeps its three old bytes and no
    // temporary name remains.
    cli.Signal(GetParam());
    const std::string rest = cli.ReadAll();
    EXPECT_EQ(cli.Wait(), 1) << cli.Error();
    EXPECT_NE(rest.find("\"detail\":\"interrupted: '" + target +
                        "' was not written, and the device is as it was"),
              std::string::npos)
        << rest;
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"scenes.kst"});
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "interrupt" : "terminate");
                         });

TEST_F(CliProcessTest, KilledBackupLeavesNoTemporaryFile) {
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_TRUE(cli.ReadUntil("\"event\":\"progress\""));
    cli.Signal(SIGKILL);
    // Wait reports a death by signal as 128 plus the signal number.
    EXPECT_EQ(cli.Wait(), 128 + SIGKILL);
    // The folder is empty: the target did not exist before, and nothing is left although the
    // killed process could not clean up.
    EXPECT_TRUE(m_folder.Names().empty());
}

struct HolderCase {
    const char* name;
    const char* holder;
    const char* message;
};

class CliLockHolder : public CliProcessTest, public testing::WithParamInterface<HolderCase> {};

TEST_P(CliLockHolder, RefusalNamesTheProgramThatHoldsTheLock) {
    // The lock is taken in the runtime folder the child will use; XDG_RUNTIME_DIR points there
    // only around TryAcquire and is then put back, or unset if it was not set.
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    os::InstanceLock lock;
    // The program name stored with the lock is what the child's refusal message names.
    lock.SetProgramName(GetParam().holder);
    const os::InstanceLock::Result result = lock.TryAcquire();
    previous != nullptr ? ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1)
                        : ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(result, os::InstanceLock::Result::Acquired);

    CliProcess cli({"--simulate", "list"}, m_runtime);
    // The refusal comes before any output: nothing on standard output, status 1, and the message
    // alone on the error stream.
    EXPECT_EQ(cli.ReadAll(), "");
    EXPECT_EQ(cli.Wait(), 1);
    EXPECT_EQ(cli.Error(), std::string("q5cli: ") + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliLockHolder,
    testing::Values(HolderCase{"window", "q5updater",
                               "the Q5 Updater window is running; close it before using q5cli"},
                    HolderCase{"otherCli", "q5cli",
                               "another q5cli is using the device; wait until it has ended"}),
    [](const testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

TEST_F(CliProcessTest, HelpNamesEveryCommandAndTheExitStatuses) {
    CliProcess help({"--help"}, m_runtime);
    const std::string text = help.ReadAll();
    EXPECT_EQ(help.Wait(), 0);
    for (const char* part :
         {"list", "backup REGION FILE", "update FILE", "verify FILE", "--region NAME", "--yes",
          "--json", "--simulate", "exit status: 0", "2 usage error"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    CliProcess wrong({"--simulate", "frobnicate"}, m_runtime);
    // An unknown command exits with 2, the usage-error status the help text lists.
    EXPECT_EQ(wrong.Wait(), 2);
    EXPECT_NE(wrong.Error().find("unknown command 'frobnicate'"), std::string::npos);
}
