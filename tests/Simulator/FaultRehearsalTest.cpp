// Failures rehearsed end to end, as a user or a script would: q5sim armed with --fault in one
// process, q5cli in another, talking over the socket. Each case checks what q5cli says (exit
// status, the result line), and that what was there before is intact: the device's region read
// back by a later q5cli, or the old backup file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CaseName.h"
#include "FileContent.h"
#include "Q5simProcess.h"
#include "TempFolder.h"

namespace {

using simtest::Q5simProcess;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    // The last JSON line of standard output (the result), or null.
    nlohmann::json Result() const {
        const size_t end = out.find_last_not_of('\n');
        const size_t start = end == std::string::npos ? 0 : out.rfind('\n', end);
        return nlohmann::json::parse(out.substr(start == std::string::npos ? 0 : start + 1),
                                     nullptr, false);
    }
};

// Runs q5cli with `args`, standard input from /dev/null. Once `seen` says yes to what it has
// written on standard error so far, `then` gets its pid (once).
Outcome RunQ5cli(const std::string& folder, std::vector<std::string> args,
                 const std::function<bool(const std::string&)>& seen = {},
                 const std::function<void(pid_t)>& then = {}) {
    args.insert(args.begin(), "q5cli");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string outPath = folder + "/q5cli.out";
    int err[2];
    if (pipe(err) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        execv(Q5CLI_PATH, argv.data());
        _exit(127);
    }
    close(err[1]);
    Outcome outcome;
    bool triggered = !seen;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
        outcome.err.append(buffer, static_cast<size_t>(n));
        if (!triggered && seen(outcome.err)) {
            triggered = true;
            then(pid);
        }
    }
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = ReadWholeFile(outPath);
    return outcome;
}

// Waits until q5sim listens at `path` again after the product left the bus.
bool WaitForSocket(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            return true;
        }
        poll(nullptr, 0, 10);
    }
    return false;
}

class FaultRehearsal : public ::testing::Test {
  protected:
    // The region as the default product holds it, and a settings file for it with other content
    // (made by backing up a product whose Settings region is filled with 0xA5).
    static void SetUpTestSuite() {
        s_files = new TempFolder;
        setenv("XDG_RUNTIME_DIR", s_files->Root().c_str(), 1);
        {
            Q5simProcess server(s_files->Path("sock"));
            RunQ5cli(s_files->Root(), {"--simulate=unix:" + s_files->Path("sock"), "backup",
                                       "Settings", s_files->Path("expected.kst")});
        }
        std::ofstream(s_files->Path("other.json")) << R"({"devices": [{"name": "Q5", "maps": [
            {"name": "Settings", "version": "1.02", "flags": "0x0C", "fileType": "0x0101",
             "startAddress": "0x1000", "pageSize": 256, "maxSize": 2048,
             "content": {"fill": "0xA5"}}]}]})";
        Q5simProcess server(s_files->Path("sock"), {"--product", s_files->Path("other.json")});
        RunQ5cli(s_files->Root(), {"--simulate=unix:" + s_files->Path("sock"), "backup", "Settings",
                                   s_files->Path("new.kst")});
    }
    static void TearDownTestSuite() {
        delete s_files;
        s_files = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(ReadWholeFile(s_files->Path("expected.kst")).size(), 48u + 0x800u);
        ASSERT_EQ(ReadWholeFile(s_files->Path("new.kst")).size(), 48u + 0x800u);
        ASSERT_NE(ReadWholeFile(s_files->Path("new.kst")),
                  ReadWholeFile(s_files->Path("expected.kst")));
        setenv("XDG_RUNTIME_DIR", m_folder.Root().c_str(), 1);
    }

    std::string Simulate() const { return "--simulate=unix:" + m_folder.Path("sock"); }

    // The Settings region as a fresh q5cli reads it now. The socket file shows a moment before
    // q5sim listens on it: a connect in that moment finds no device, so try again.
    std::string ReadBack() {
        Outcome backup;
        for (int attempt = 0; attempt < 3 && backup.status != 0; ++attempt) {
            EXPECT_TRUE(WaitForSocket(m_folder.Path("sock")));
            backup = RunQ5cli(m_folder.Root(),
                              {Simulate(), "backup", "Settings", m_folder.Path("after.kst")});
        }
        EXPECT_EQ(backup.status, 0) << backup.err;
        return ReadWholeFile(m_folder.Path("after.kst"));
    }

    static TempFolder* s_files;
    TempFolder m_folder;
};

TempFolder* FaultRehearsal::s_files = nullptr;

struct UpdateCase {
    const char* name;
    const char* fault;    // q5sim --fault
    const char* message;  // a fragment of the result's message ("" to check the caption only)
    const char* reason;   // the result's reason code
    bool regionIntact;    // the device put its backup back (a power cycle) or never wrote
};

void PrintTo(const UpdateCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdateFaults : public FaultRehearsal, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateFaults, FailWithTheirMessageAndLeaveTheRegionAsItWas) {
    const UpdateCase& c = GetParam();
    Q5simProcess server(m_folder.Path("sock"), {"--fault", c.fault});
    ASSERT_NE(server.Banner(), "");
    const Outcome update = RunQ5cli(
        m_folder.Root(), {Simulate(), "--json", "update", s_files->Path("new.kst"), "--yes"});
    EXPECT_EQ(update.status, 1) << update.out << update.err;
    const nlohmann::json result = update.Result();
    ASSERT_TRUE(result.is_object()) << update.out;
    EXPECT_EQ(result.value("ok", true), false);
    EXPECT_EQ(result.value("reason", ""), c.reason);
    EXPECT_EQ(result.value("caption", ""), "Update error");
    EXPECT_NE(result.value("message", "").find(c.message), std::string::npos) << result.dump();
    if (c.regionIntact) {
        EXPECT_EQ(ReadBack(), ReadWholeFile(s_files->Path("expected.kst")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rehearsals, UpdateFaults,
    ::testing::Values(
        UpdateCase{"UnplugMidUpdate",
                   "kind=UnplugAfterCommand,command=NVMemWrite,occurrence=20,delayMs=200",
                   "disconnected", "disconnected", true},
        UpdateCase{"WrongReplyToTheBackup", "kind=WrongReplyCode,command=NVMemBackup", "",
                   "transfer-failed", true},
        UpdateCase{"NoReplyToAWrite", "kind=ReadTimeout,command=NVMemWrite,occurrence=7", "",
                   "transfer-failed", false},
        UpdateCase{"ReadBackCorrupted",
                   "kind=CorruptReadWord,occurrence=3,wordIndex=5,xorMask=0x80", "",
                   "transfer-failed", false}),
    CaseName());

// A product that stays busy for ever after its backup: q5cli waits, as the window does, until the
// user gives up with Ctrl-C (here after 50 busy answers, far more than a working product gives);
// nothing has been written by then.
TEST_F(FaultRehearsal, BusyForEverEndsOnCtrlCWithTheRegionUnwritten) {
    Q5simProcess server(m_folder.Path("sock"), {"--fault", "kind=BusyForever,command=NVMemBackup"});
    const auto manyBusy = [](const std::string& err) {
        int count = 0;
        for (size_t at = err.find("reported busy"); at != std::string::npos;
             at = err.find("reported busy", at + 1)) {
            ++count;
        }
        return count >= 50;
    };
    setenv("Q5_TRACE", "1", 1);
    const Outcome update = RunQ5cli(
        m_folder.Root(), {Simulate(), "--json", "update", s_files->Path("new.kst"), "--yes"},
        manyBusy, [](pid_t pid) { kill(pid, SIGINT); });
    unsetenv("Q5_TRACE");
    EXPECT_TRUE(manyBusy(update.err));
    EXPECT_EQ(update.status, 1);
    EXPECT_EQ(update.Result().value("reason", ""), "interrupted") << update.out;
    EXPECT_EQ(update.err.find("NVMemWrite"), std::string::npos) << "nothing was written";
    EXPECT_EQ(ReadBack(), ReadWholeFile(s_files->Path("expected.kst")));
}

// A backup cut off half way keeps the old file at its target, and leaves nothing beside it.
TEST_F(FaultRehearsal, BackupCutOffKeepsTheOldFile) {
    Q5simProcess server(m_folder.Path("sock"),
                        {"--fault", "kind=UnplugAfterCommand,command=NVMemRead,occurrence=10"});
    const std::string target = m_folder.Path("settings.kst");
    std::ofstream(target) << "the old backup";
    const Outcome backup = RunQ5cli(m_folder.Root(), {Simulate(), "backup", "Settings", target});
    EXPECT_EQ(backup.status, 1) << backup.err;
    EXPECT_NE(backup.err.find("Backup"), std::string::npos) << backup.err;
    EXPECT_EQ(ReadWholeFile(target), "the old backup");
    for (const std::string& name : m_folder.Names()) {
        EXPECT_EQ(name.find("settings.kst."), std::string::npos) << name << " left behind";
    }
}

}  // namespace

namespace {

// A script's `q5cli update FILE --yes && q5cli verify FILE`, across a reset of a second and a half:
// the update ends only once the device is back and names the version it came back with; after an
// update with --no-wait, the next command waits for the device instead of finding none.
TEST_F(FaultRehearsal, UpdateThenVerifyBackToBackAcrossAReset) {
    Q5simProcess server(m_folder.Path("sock"), {"--reset-ms", "1500"});
    ASSERT_NE(server.Banner(), "");
    const Outcome update = RunQ5cli(
        m_folder.Root(), {Simulate(), "--json", "update", s_files->Path("new.kst"), "--yes"});
    ASSERT_EQ(update.status, 0) << update.out << update.err;
    EXPECT_NE(update.out.find(R"("event":"waiting")"), std::string::npos) << update.out;
    EXPECT_EQ(update.Result().value("version", ""), "1.02") << update.out;
    EXPECT_EQ(update.Result().value("device", ""), "Q5") << update.out;
    EXPECT_EQ(update.Result().value("region", ""), "Settings") << update.out;
    const Outcome verify =
        RunQ5cli(m_folder.Root(), {Simulate(), "verify", s_files->Path("new.kst")});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    const Outcome noWait =
        RunQ5cli(m_folder.Root(),
                 {Simulate(), "update", s_files->Path("expected.kst"), "--yes", "--no-wait"});
    ASSERT_EQ(noWait.status, 0) << noWait.out << noWait.err;
    EXPECT_EQ(noWait.out.find("Waiting for reset"), std::string::npos) << noWait.out;
    const Outcome next =
        RunQ5cli(m_folder.Root(), {Simulate(), "verify", s_files->Path("expected.kst")});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_NE(next.err.find("q5cli: waiting up to "), std::string::npos) << next.err;
}

}  // namespace
