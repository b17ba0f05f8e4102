// Record and replay with the real programs: q5cli records a session with q5sim, and the recording
// is played back to q5cli, by q5sim --replay over its socket and inside q5cli
// (--simulate=replay:FILE). The expected divergence points are found from a second live recording
// of the other command, not from the replay's own reading of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "FileContent.h"
#include "Q5simProcess.h"
#include "Simulator/Replay.h"
#include "TempFolder.h"

extern char** environ;

namespace {

using simtest::Q5simProcess;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// q5cli with `args`, its output and error into files of `folder`, input from /dev/null.
CliRun Q5cli(const std::string& folder, std::vector<std::string> args) {
    args.insert(args.begin(), "q5cli");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string out = folder + "/cli.out";
    const std::string err = folder + "/cli.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    CliRun run;
    if (posix_spawn(&pid, Q5CLI_PATH, &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&files);
    run.out = ReadWholeFile(out);
    run.err = ReadWholeFile(err);
    return run;
}

std::vector<nlohmann::json> Lines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
}

void WriteLines(const std::string& path, const std::vector<nlohmann::json>& lines) {
    std::ofstream out(path, std::ios::trunc);
    for (const nlohmann::json& line : lines) {
        out << line.dump() << '\n';
    }
}

// Where two recordings' output reports first differ: the report's number (from 1) and its line
// in `recorded` (from 1).
struct FirstDifference {
    size_t report = 0;
    size_t line = 0;
};

FirstDifference FindFirstDifference(const std::string& recorded, const std::string& other) {
    std::vector<std::string> theirs;
    for (const nlohmann::json& line : Lines(other)) {
        if (line.value("ev", "") == "write") {
            theirs.push_back(line.value("data", ""));
        }
    }
    const std::vector<nlohmann::json> ours = Lines(recorded);
    size_t report = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].value("ev", "") != "write") {
            continue;
        }
        if (report >= theirs.size() || theirs[report] != ours[i].value("data", "")) {
            return {report + 1, i + 1};
        }
        ++report;
    }
    return {};
}

class Replay : public ::testing::Test {
  protected:
    // The update file of the default product's Settings region and one with other content (a
    // backup of a product whose Settings hold 0xA5), and a live recording of the update.
    static void SetUpTestSuite() {
        s_files = new TempFolder;
        setenv("XDG_RUNTIME_DIR", s_files->Root().c_str(), 1);
        std::ofstream(s_files->Path("other.json")) << R"({"devices": [{"name": "Q5", "maps": [
            {"name": "Settings", "version": "1.02", "flags": "0x0C", "fileType": "0x0101",
             "startAddress": "0x1000", "pageSize": 256, "maxSize": 2048,
             "content": {"fill": "0xA5"}}]}]})";
        {
            Q5simProcess server(s_files->Path("sock"), {"--product", s_files->Path("other.json")});
            Q5cli(s_files->Root(), {Live(), "backup", "Settings", s_files->Path("other.kst")});
        }
        Q5simProcess server(s_files->Path("sock"));
        Q5cli(s_files->Root(), {Live(), "backup", "Settings", s_files->Path("settings.kst")});
        s_live = new CliRun(Q5cli(s_files->Root(), {Live(), "--record", Recording(), "update",
                                                    s_files->Path("settings.kst"), "--yes"}));
    }
    static void TearDownTestSuite() {
        delete s_live;
        delete s_files;
    }

    void SetUp() override {
        ASSERT_EQ(s_live->status, 0) << s_live->err;
        setenv("XDG_RUNTIME_DIR", m_folder.Root().c_str(), 1);
    }

    static std::string Live() { return "--simulate=unix:" + s_files->Path("sock"); }
    static std::string Recording() { return s_files->Path("update.jsonl"); }
    std::string Settings() const { return s_files->Path("settings.kst"); }
    std::string Socket() const { return m_folder.Path("replay.sock"); }

    // `args` against q5sim --replay FILE --fast (and `options`); q5sim's exit status and standard
    // error come back in `simStatus` and `simError`.
    CliRun OverSocket(const std::string& file, std::vector<std::string> args, int& simStatus,
                      std::string& simError, const std::vector<std::string>& options = {}) {
        std::vector<std::string> simArgs = {"--replay", file, "--fast"};
        simArgs.insert(simArgs.end(), options.begin(), options.end());
        Q5simProcess server(Socket(), simArgs, m_folder.Path("sim.err"));
        EXPECT_NE(server.Banner(), "");
        args.insert(args.begin(), "--simulate=unix:" + Socket());
        CliRun run = Q5cli(m_folder.Root(), args);
        simStatus = server.WaitAtMost(30000);
        simError = ReadWholeFile(m_folder.Path("sim.err"));
        return run;
    }

    CliRun InProcess(const std::string& file, std::vector<std::string> args,
                     const std::string& options = ",fast") {
        args.insert(args.begin(), "--simulate=replay" + options + ":" + file);
        return Q5cli(m_folder.Root(), args);
    }

    static TempFolder* s_files;
    static CliRun* s_live;
    TempFolder m_folder;
};

TempFolder* Replay::s_files = nullptr;
CliRun* Replay::s_live = nullptr;

TEST_F(Replay, TheSameCommandRunsAsRecorded) {
    int simStatus = -1;
    std::string simError;
    const CliRun socket =
        OverSocket(Recording(), {"update", Settings(), "--yes"}, simStatus, simError);
    EXPECT_EQ(socket.status, 0) << socket.err;
    EXPECT_EQ(socket.out, s_live->out);
    EXPECT_EQ(simStatus, 0) << simError;
    EXPECT_NE(simError.find("replay: complete"), std::string::npos) << simError;

    for (const char* options : {",fast", ""}) {
        const CliRun inside = InProcess(Recording(), {"update", Settings(), "--yes"}, options);
        EXPECT_EQ(inside.status, 0) << options << inside.err;
        EXPECT_EQ(inside.out, s_live->out) << options;
        EXPECT_EQ(inside.err, "") << options;
    }
}

struct OtherCommand {
    const char* name;
    std::vector<std::string> args;  // "{other}" and "{out}" stand for files
};

void PrintTo(const OtherCommand& c, std::ostream* out) {
    *out << c.name;
}

class ReplayDiverges : public Replay, public ::testing::WithParamInterface<OtherCommand> {
  protected:
    std::vector<std::string> Args() const {
        std::vector<std::string> args = GetParam().args;
        for (std::string& arg : args) {
            if (arg == "{other}") {
                arg = s_files->Path("other.kst");
            } else if (arg == "{out}") {
                arg = m_folder.Path("out.kst");
            }
        }
        return args;
    }
};

TEST_P(ReplayDiverges, AtTheFirstDifferingReport) {
    // The other command live, recorded, gives where the two first part.
    std::vector<std::string> live = Args();
    live.insert(live.begin(), {Live(), "--record", m_folder.Path("other.jsonl")});
    {
        Q5simProcess server(s_files->Path("sock"));
        Q5cli(m_folder.Root(), live);
    }
    const FirstDifference at = FindFirstDifference(Recording(), m_folder.Path("other.jsonl"));
    ASSERT_GT(at.report, 0u);
    const std::string named = "(line " + std::to_string(at.line) + "), output report " +
                              std::to_string(at.report) + " of ";

    int simStatus = -1;
    std::string simError;
    const CliRun socket = OverSocket(Recording(), Args(), simStatus, simError);
    EXPECT_EQ(socket.status, 1) << socket.out << socket.err;
    EXPECT_EQ(simStatus, 1);
    EXPECT_NE(simError.find(named), std::string::npos) << named << "\n" << simError;

    const CliRun inside = InProcess(Recording(), Args());
    EXPECT_EQ(inside.status, 1) << inside.out;
    EXPECT_NE(inside.err.find(named), std::string::npos) << named << "\n" << inside.err;
    EXPECT_NE(inside.err.find("before it, the program:"), std::string::npos) << inside.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ReplayDiverges,
    ::testing::Values(OtherCommand{"OtherFile", {"update", "{other}", "--yes"}},
                      OtherCommand{"OtherRegion", {"backup", "Scenes", "{out}"}}),
    CaseName());

// Padding after the frame may differ under loose; the payload may not.
TEST_F(Replay, LooseMatchesCommandAndPayloadOnly) {
    struct Case {
        const char* name;
        size_t byte;  // changed in the first NVMemWrite report
        int strictStatus;
        int looseStatus;
    };
    const Case cases[] = {
        {"padding", 63, 1, 0},
        {"reserved byte", 7, 1, 0},
        {"payload", 12, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<nlohmann::json> lines = Lines(Recording());
        for (nlohmann::json& line : lines) {
            std::string data = line.value("data", "");
            if (line.value("ev", "") == "write" && data.substr(10, 2) == "38") {
                data[c.byte * 2] = data[c.byte * 2] == 'e' ? 'f' : 'e';
                line["data"] = data;
                break;
            }
        }
        const std::string file = m_folder.Path("changed.jsonl");
        WriteLines(file, lines);
        EXPECT_EQ(InProcess(file, {"update", Settings(), "--yes"}).status, c.strictStatus)
            << c.name;
        const CliRun loose = InProcess(file, {"update", Settings(), "--yes"}, ",fast,loose");
        EXPECT_EQ(loose.status, c.looseStatus) << c.name << loose.err;
    }
}

// A recording of a run that failed (the product unplugged mid-write, a reply that never came)
// replays to the same end.
TEST_F(Replay, AFaultEndsAsTheLiveRunEnded) {
    const char* faults[] = {
        "kind=UnplugAfterCommand,command=NVMemWrite,occurrence=20,delayMs=200",
        "kind=ReadTimeout,command=NVMemWrite,occurrence=7",
    };
    for (const char* fault : faults) {
        const std::string file = m_folder.Path("fault.jsonl");
        CliRun live;
        {
            Q5simProcess server(s_files->Path("sock"), {"--fault", fault});
            live = Q5cli(m_folder.Root(),
                         {Live(), "--record", file, "--json", "update", Settings(), "--yes"});
        }
        ASSERT_EQ(live.status, 1) << fault;
        int simStatus = -1;
        std::string simError;
        const CliRun socket =
            OverSocket(file, {"--json", "update", Settings(), "--yes"}, simStatus, simError);
        EXPECT_EQ(socket.status, 1) << fault;
        EXPECT_EQ(socket.out, live.out) << fault;
        const CliRun inside = InProcess(file, {"--json", "update", Settings(), "--yes"});
        EXPECT_EQ(inside.status, 1) << fault;
        EXPECT_EQ(inside.out, live.out) << fault << inside.err;
    }
}

// A product the user may not open (the udev rule missing) replays as one: the open fails with the
// recorded error, and q5cli says what to do about it, as it did there.
TEST_F(Replay, AnOpenThatFailedFailsAgain) {
    std::vector<nlohmann::json> lines;
    for (const nlohmann::json& line : Lines(Recording())) {
        if (line.value("ev", "") == "open" && line.value("access", "") == "read-write") {
            nlohmann::json failed = line;
            failed.erase("h");
            failed["error"] = EACCES;
            failed["message"] = "Permission denied";
            lines.push_back(failed);
            break;
        }
        lines.push_back(line);
    }
    const std::string file = m_folder.Path("denied.jsonl");
    WriteLines(file, lines);
    const CliRun run = InProcess(file, {"list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("70-q5updater.rules"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("replay:"), std::string::npos) << run.err;
}

// A recording whose program was killed holds every line but the one being written; it loads and
// replays up to there, and the replay then says the recording has ended.
TEST_F(Replay, AKilledRecordingIsReadableToItsLastWholeLine) {
    const std::string file = m_folder.Path("killed.jsonl");
    std::vector<std::string> args = {
        "q5cli", "--simulate", "--record", file, "backup", "Scenes", m_folder.Path("scenes.kst")};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, Q5CLI_PATH, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    // Killed while it reads the 64 KiB region (about 3000 reports at 1 ms each).
    auto lines = [&] {
        const std::string text = ReadWholeFile(file);
        return std::count(text.begin(), text.end(), '\n');
    };
    for (int i = 0; i < 1000 && lines() < 300; ++i) {
        usleep(10000);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_GE(lines(), 300);
    // Whatever was on its way to the file when the kill came stays cut: a line without its end.
    std::ofstream(file, std::ios::app) << R"({"t":99999999,"ev":"wri)";
    sim::Recording recording;
    std::string error;
    ASSERT_TRUE(sim::LoadRecording(file, recording, error)) << error;
    EXPECT_GT(recording.outputs, 50u);

    const CliRun replay = InProcess(file, {"backup", "Scenes", m_folder.Path("scenes.kst")});
    EXPECT_EQ(replay.status, 1);
    EXPECT_NE(replay.err.find("the recording has no further output report after step"),
              std::string::npos)
        << replay.err;
}

// Recording to a file that cannot take it is told once; the update goes on as without it.
TEST_F(Replay, ARecordingThatCannotBeWrittenDoesNotStopTheWork) {
    Q5simProcess server(s_files->Path("sock"));
    const CliRun run =
        Q5cli(m_folder.Root(), {Live(), "--record", "/dev/full", "update", Settings(), "--yes"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, s_live->out);
    EXPECT_EQ(run.err,
              "q5cli: cannot write the recording /dev/full: No space left on device; the work "
              "goes on unrecorded\n");
}

TEST_F(Replay, RecordingsThatCannotBeReplayedAreRefused) {
    const std::vector<nlohmann::json> lines = Lines(Recording());
    struct Case {
        const char* name;
        std::vector<nlohmann::json> lines;
        const char* reason;
    };
    std::vector<nlohmann::json> later = lines;
    later[0]["formatVersion"] = 2;
    std::vector<nlohmann::json> noProduct = {lines[0]};
    std::vector<nlohmann::json> longReport = lines;
    for (nlohmann::json& line : longReport) {
        if (line.value("ev", "") == "write") {
            line["data"] = std::string(130, '0');
            break;
        }
    }
    const Case cases[] = {
        {"later format", later, "of a later format"},
        {"no product", noProduct, "holds no session with the product"},
        {"report over 64 bytes", longReport, "a write without its report"},
    };
    for (const Case& c : cases) {
        const std::string file = m_folder.Path("bad.jsonl");
        WriteLines(file, c.lines);
        const CliRun run = InProcess(file, {"list"});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err;
    }
    // A broken line in the middle is no cut-off end.
    std::ofstream(m_folder.Path("bad.jsonl"), std::ios::app) << "{\"t\":\n"
                                                             << lines[1].dump() << "\n";
    const CliRun run = InProcess(m_folder.Path("bad.jsonl"), {"list"});
    EXPECT_NE(run.err.find("is not a JSON object"), std::string::npos) << run.err;
}

// The recordings the kernel suite made through the kernel's HID stack (scripts/kernel-test.sh with
// Q5_KEEP_RECORDINGS) replay against today's q5cli: a change in what goes over the wire shows as a
// divergence here, on every run. recordings.txt says what each was: "NAME STATUS ARGUMENTS...",
// {data} standing for its folder and {out} for a fresh one; a file q5cli writes to {out}/X must
// equal {data}/X where that exists.
TEST(KeptRecordings, ReplayAsTheyRanThroughTheKernel) {
    const std::string data = Q5_RECORDINGS_DIR;
    std::ifstream manifest(data + "/recordings.txt");
    ASSERT_TRUE(manifest.is_open()) << data;
    int replayed = 0;
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string name;
        int status = -1;
        words >> name >> status;
        TempFolder out;
        setenv("XDG_RUNTIME_DIR", out.Root().c_str(), 1);
        std::vector<std::string> args = {"--simulate=replay,fast:" + data + "/" + name + ".jsonl"};
        std::vector<std::string> written;
        for (std::string arg; words >> arg;) {
            for (const auto& [from, to] :
                 {std::pair<std::string, std::string>{"{data}", data}, {"{out}", out.Root()}}) {
                if (arg.rfind(from, 0) == 0) {
                    if (from == "{out}") {
                        written.push_back(arg.substr(from.size()));
                    }
                    arg = to + arg.substr(from.size());
                }
            }
            args.push_back(arg);
        }
        const CliRun run = Q5cli(out.Root(), args);
        EXPECT_EQ(run.status, status) << name << "\n" << run.out << run.err;
        EXPECT_EQ(run.err.find("replay:"), std::string::npos) << name << "\n" << run.err;
        for (const std::string& file : written) {
            if (access((data + file).c_str(), F_OK) == 0) {
                EXPECT_EQ(ReadWholeFile(out.Root() + file), ReadWholeFile(data + file))
                    << name << ": " << file;
            }
        }
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
