// The application object: the argument copy, the forwarding of a later start's file and the
// single-instance lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "Morvel/Shell/Morvel.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"
#include "Platform/Window/Prompts.h"
#include "Platform/Window/Wnd.h"
#include "ShellTestSupport.h"

namespace {

using shelltest::ReadWholeFile;

class MorvelAppTest : public ::testing::Test {
  protected:
    shelltest::ScopedRuntimeFolder m_runtime;
    os::VirtualClock m_clock;
    os::ScopedClock m_useClock{m_clock};
    CMorvelApp m_app;
};

TEST_F(MorvelAppTest, CopiesArgumentsMakingRelativeFilesAbsoluteAgainstTheStartFolder) {
    m_app.SetCommandLine({"q5updater", "sub/../Scenes.kst", "", "/abs/Other.kst"}, "/home/u/docs");
    m_app.CopyArguments();
    ASSERT_EQ(m_app.m_arguments.GetCount(), 4);
    EXPECT_STREQ(m_app.m_arguments.GetAt(0), "q5updater");  // the program path is left alone
    EXPECT_STREQ(m_app.m_arguments.GetAt(1), "/home/u/docs/sub/../Scenes.kst");
    EXPECT_STREQ(m_app.m_arguments.GetAt(2), "");  // an empty argument is an absent entry
    EXPECT_EQ(*m_app.m_arguments.GetSlot(2), nullptr);
    EXPECT_STREQ(m_app.m_arguments.GetAt(3), "/abs/Other.kst");
}

TEST_F(MorvelAppTest, ForwardingAppendsTheAbsolutePathOfArgumentOneOnly) {
    m_app.SetCommandLine({"q5updater", "a.kst", "b.kst"}, "/start");
    m_app.CopyArguments();
    EXPECT_EQ(m_app.ForwardCommandLine(), 1);
    EXPECT_EQ(m_app.ForwardCommandLine(), 1);
    EXPECT_EQ(ReadWholeFile(HandOverFilePath()), "/start/a.kst\r\n/start/a.kst\r\n");
    EXPECT_EQ(HandOverFilePath(), m_runtime.Path() + "/q5updater/$$list$$.$$$");
}

TEST_F(MorvelAppTest, ForwardingWithoutArgumentLeavesAnEmptyFile) {
    m_app.SetCommandLine({"q5updater"}, "/start");
    m_app.CopyArguments();
    EXPECT_EQ(m_app.ForwardCommandLine(), 1);
    EXPECT_TRUE(IsExistingFile(HandOverFilePath()));
    EXPECT_EQ(ReadWholeFile(HandOverFilePath()), "");
}

TEST_F(MorvelAppTest, ForwardingGivesUpAfterOneHundredAttemptsFiftyMillisecondsApart) {
    std::filesystem::create_directories(HandOverFilePath());  // cannot be opened as a file
    m_app.SetCommandLine({"q5updater", "/x.kst"}, "/start");
    m_app.CopyArguments();
    const uint64_t before = m_clock.Now();
    EXPECT_EQ(m_app.ForwardCommandLine(), 0);
    EXPECT_EQ(m_clock.Now() - before, 100u * 50u);
}

// The hand-over file is never opened through a link (the line would be appended to whatever it
// points at) nor as a FIFO (the open would wait for a reader): forwarding gives up as above.
TEST_F(MorvelAppTest, ForwardingWritesNeitherThroughALinkNorIntoAFifo) {
    m_app.SetCommandLine({"q5updater", "/x.kst"}, "/start");
    m_app.CopyArguments();
    const std::string target = m_runtime.Path() + "/precious";
    shelltest::WriteWholeFile(target, "precious\n");
    ASSERT_EQ(HandOverFilePath().empty(), false);
    ASSERT_EQ(symlink(target.c_str(), HandOverFilePath().c_str()), 0);
    EXPECT_EQ(m_app.ForwardCommandLine(), 0);
    EXPECT_EQ(ReadWholeFile(target), "precious\n");

    std::filesystem::remove(HandOverFilePath());
    ASSERT_EQ(mkfifo(HandOverFilePath().c_str(), 0600), 0);
    EXPECT_EQ(m_app.ForwardCommandLine(), 0);
}

// Another window (or an older one that wrote no name into the lock) gets the file.
TEST_F(MorvelAppTest, SecondInstanceForwardsItsFileAndShowsNoWindow) {
    shelltest::ScopedCurrentDirectory keepFolder;
    win::ScriptedPrompts prompts;
    bool backendMade = false;
    m_app.SetBackendFactory([&](std::string&) -> hid::Backend* {
        backendMade = true;
        return nullptr;
    });
    m_app.SetCommandLine({"q5updater", "rel/Scenes.kst"}, "/from/here");
    for (const char* holder : {"", "q5updater"}) {
        SCOPED_TRACE(std::string("held by '") + holder + "'");
        std::filesystem::remove(HandOverFilePath());
        os::InstanceLock firstInstance;
        firstInstance.SetProgramName(holder);
        ASSERT_EQ(firstInstance.TryAcquire(), os::InstanceLock::Result::Acquired);
        EXPECT_FALSE(m_app.InitInstance());
        EXPECT_EQ(ReadWholeFile(HandOverFilePath()), "/from/here/rel/Scenes.kst\r\n");
    }
    EXPECT_FALSE(backendMade);
    EXPECT_TRUE(prompts.Questions().empty());
    EXPECT_EQ(win::GetMainWnd(), nullptr);
    EXPECT_EQ(m_app.ExitInstance(), 0);
}

// q5cli never reads the hand-over file: a forwarded line would wait there for the next window
// start and be opened then. The user is told instead, and nothing is left behind.
TEST_F(MorvelAppTest, StartWhileQ5cliHoldsTheLockSaysSoAndForwardsNothing) {
    shelltest::ScopedCurrentDirectory keepFolder;
    win::ScriptedPrompts prompts;
    os::InstanceLock cli;
    cli.SetProgramName("q5cli");
    ASSERT_EQ(cli.TryAcquire(), os::InstanceLock::Result::Acquired);
    bool backendMade = false;
    m_app.SetBackendFactory([&](std::string&) -> hid::Backend* {
        backendMade = true;
        return nullptr;
    });
    m_app.SetCommandLine({"q5updater", "/x/Scenes.kst"}, "/start");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m_app.InitInstance());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "q5updater: q5cli is using the device. Start Q5 Updater again once it has ended.\n");
    ASSERT_EQ(prompts.Questions().size(), 1u);
    EXPECT_EQ(prompts.Questions()[0].text,
              "q5cli is using the device. Start Q5 Updater again once it has ended.");
    EXPECT_EQ(prompts.Questions()[0].caption, "Q5 Updater");
    EXPECT_EQ(prompts.Questions()[0].buttons, UINT(MB_OK));
    EXPECT_FALSE(std::filesystem::exists(HandOverFilePath()));
    EXPECT_FALSE(backendMade);
    EXPECT_EQ(m_app.ExitInstance(), 1);
}

// A line left by a later start that the window never read (it was killed first) is not meant for
// the next plain start: it is dropped as soon as that start holds the lock, before any device is
// looked at, and so is a copy taken aside but not yet read.
TEST_F(MorvelAppTest, FirstInstanceDropsAStaleHandOverBeforeAnythingElse) {
    shelltest::ScopedCurrentDirectory keepFolder;
    win::ScriptedPrompts prompts;
    os::TraceCapture trace;
    shelltest::WriteWholeFile(HandOverFilePath(), "/old/Scenes.kst\r\n");
    shelltest::WriteWholeFile(HandOverFilePath() + kTakenSuffix, "/older/Settings.kst\r\n");
    bool handOverLeft = true;
    m_app.SetBackendFactory([&](std::string& error) -> hid::Backend* {
        handOverLeft = std::filesystem::exists(HandOverFilePath()) ||
                       std::filesystem::exists(HandOverFilePath() + kTakenSuffix);
        error = "no backend in this test";
        return nullptr;
    });
    m_app.SetCommandLine({"q5updater"}, "/start");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m_app.InitInstance());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(handOverLeft);
    EXPECT_EQ(trace.Text(),
              "CMorvelApp::InitInstance: dropped stale hand-over '/older/Settings.kst'\n"
              "CMorvelApp::InitInstance: dropped stale hand-over '/old/Scenes.kst'\n");
    EXPECT_EQ(m_app.ExitInstance(), 1);
}

// A start that cannot start says why on standard error, in one line, and, for a user who started
// it from the menu, in a message box with the fix.
TEST_F(MorvelAppTest, UnusableRuntimeFolderEndsWithAOneLineReasonAndABox) {
    shelltest::ScopedCurrentDirectory keepFolder;
    win::ScriptedPrompts prompts;
    // A runtime folder that is a plain file cannot be made safe.
    shelltest::WriteWholeFile(m_runtime.Path() + "/q5updater", "not a folder");
    m_app.SetCommandLine({"q5updater"}, "/start");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m_app.InitInstance());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("q5updater: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    ASSERT_EQ(prompts.Questions().size(), 1u);
    const auto& box = prompts.Questions()[0];
    EXPECT_EQ(box.text, "Q5 Updater cannot start: " + err.substr(11, err.size() - 12) + ".\n\n" +
                            kRuntimeFolderFix);
    EXPECT_EQ(box.icon, UINT(MB_ICONHAND));
    EXPECT_EQ(m_app.ExitInstance(), 1);
}

}  // namespace
