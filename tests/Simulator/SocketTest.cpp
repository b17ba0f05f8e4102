// The socket round trip: the product served by a q5sim child process, reached through
// MakeSimulatedEnvironment("unix:PATH"). Runs on the real clock; every wait ends on an event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "FileContent.h"
#include "Q5simProcess.h"
#include "Simulator/SimulateOption.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using simtest::Q5simProcess;

// Pumps the bus until `want` arrives at `path`, up to 5 s.
bool WaitFor(hid::SimulatedBackend& bus, hid::ChangeKind want, const std::string& path) {
    bool seen = false;
    const int id = bus.RegisterNotification(
        [&](const hid::DeviceChange& c) { seen |= c.kind == want && c.path == path; });
    for (int i = 0; i < 100 && !seen; ++i) {
        pollfd pfd{bus.EventFd(), POLLIN, 0};
        poll(&pfd, 1, 50);
        bus.Pump();
    }
    bus.UnregisterNotification(id);
    return seen;
}

struct Reply {
    hid::IoResult write = hid::IoResult::OtherError;
    hid::IoResult read = hid::IoResult::OtherError;
    uint8_t report[64] = {};
};

Reply Send(hid::Handle& h, uint8_t command, std::initializer_list<uint8_t> payload = {}) {
    uint8_t report[64] = {
        0x02, 0x2B, 0x94, 0xE1, 0x3E, command, static_cast<uint8_t>(payload.size() + 8),
        0x00, 0x01};
    std::copy(payload.begin(), payload.end(), report + 9);
    Reply r;
    h.FlushQueue();
    r.write = h.Write(report, sizeof report, 500);
    if (r.write == hid::IoResult::Done) {
        size_t got = 0;
        r.read = h.Read(r.report, sizeof r.report, got, 1000);
    }
    return r;
}

TEST(Q5simSocket, RoundTripResetAndReconnect) {
    const fs::path socket =
        fs::temp_directory_path() / ("q5sim-" + std::to_string(getpid()) + ".sock");
    Q5simProcess server(socket.string());
    ASSERT_EQ(server.Banner(), "q5sim: serving on " + socket.string() + "\n");

    std::string error;
    auto env = sim::MakeSimulatedEnvironment("unix:" + socket.string(), &error);
    ASSERT_NE(env, nullptr) << error;
    hid::SimulatedBackend& bus = env->Bus();
    const std::string path = hid::SimulatedBackend::PathOf(1);
    int openError = 0;
    auto h = bus.Open(path, hid::Access::ReadWrite, openError);
    ASSERT_NE(h, nullptr) << "connected at once: the server listens";
    hid::Attributes ids;
    ASSERT_TRUE(h->GetAttributes(ids));
    EXPECT_EQ(ids.vendorId, 0x2B94);
    EXPECT_EQ(ids.productId, 0x5105);

    Reply r = Send(*h, 0x16);
    ASSERT_EQ(r.read, hid::IoResult::Done);
    EXPECT_EQ(r.report[0], 1);
    EXPECT_EQ(r.report[5], 0x17);
    EXPECT_EQ(r.report[6], 12);
    EXPECT_EQ(r.report[12], 2) << "two devices";
    r = Send(*h, 0x30, {0, 0, 0, 4});
    EXPECT_EQ(r.report[5], 0x05);

    // Reset: the reply comes, then the connection closes and the product comes back.
    r = Send(*h, 0x50, {0, 0, 0, 2});
    ASSERT_EQ(r.read, hid::IoResult::Done);
    EXPECT_EQ(r.report[5], 0x00);
    ASSERT_TRUE(WaitFor(bus, hid::ChangeKind::Removal, path));
    EXPECT_EQ(Send(*h, 0x12).write, hid::IoResult::NotConnected);
    ASSERT_TRUE(WaitFor(bus, hid::ChangeKind::Arrival, path));
    h = bus.Open(path, hid::Access::ReadWrite, openError);
    ASSERT_NE(h, nullptr);
    r = Send(*h, 0x12);
    EXPECT_EQ(r.report[5], 0x13);

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(fs::exists(socket)) << "q5sim removes its socket";
    ASSERT_TRUE(WaitFor(bus, hid::ChangeKind::Removal, path)) << "server gone = device removed";
}

// q5sim removes a socket at its path and nothing else: a file put there by someone else (the
// wrong argument, another program's) is left as it is, and q5sim ends with a reason.
TEST(Q5simSocket, RemovesOnlyASocketAtItsPath) {
    TempFolder folder;
    const std::string path = folder.Path("sock");
    const std::string errors = folder.Path("errors");
    std::ofstream(folder.Path("target")) << "precious";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"file", [&] { std::ofstream(path) << "precious"; }},
        {"fifo", [&] { mkfifo(path.c_str(), 0600); }},
        {"symlink", [&] { symlink(folder.Path("target").c_str(), path.c_str()); }},
        {"folder", [&] { mkdir(path.c_str(), 0700); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.plant();
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        Q5simProcess server(path, {}, errors);
        EXPECT_EQ(server.Banner(), "");
        EXPECT_EQ(server.Banner().empty() ? server.Wait() : server.Stop(), 1);
        EXPECT_NE(ReadWholeFile(errors).find(path + " exists and is not a socket"),
                  std::string::npos)
            << ReadWholeFile(errors);
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    EXPECT_EQ(ReadWholeFile(folder.Path("target")), "precious");

    // A socket left behind by a server that is gone is replaced.
    fs::remove_all(path);
    const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(stale);
    Q5simProcess server(path);
    EXPECT_EQ(server.Banner(), "q5sim: serving on " + path + "\n");
}

// While the product resets the socket is gone; a file put at the path then is not removed when
// q5sim comes back: it ends with a reason instead.
TEST(Q5simSocket, FileAtThePathDuringAResetIsLeftAlone) {
    TempFolder folder;
    const std::string path = folder.Path("sock");
    const std::string errors = folder.Path("errors");
    Q5simProcess server(path, {"--reset-ms", "1000"}, errors);
    ASSERT_EQ(server.Banner(), "q5sim: serving on " + path + "\n");
    std::string error;
    auto env = sim::MakeSimulatedEnvironment("unix:" + path, &error);
    ASSERT_NE(env, nullptr) << error;
    int openError = 0;
    auto h = env->Bus().Open(hid::SimulatedBackend::PathOf(1), hid::Access::ReadWrite, openError);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Send(*h, 0x50, {0, 0, 0, 2}).read, hid::IoResult::Done);
    ASSERT_TRUE(WaitFor(env->Bus(), hid::ChangeKind::Removal, hid::SimulatedBackend::PathOf(1)));
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            poll(nullptr, 0, 10);  // the socket is being removed
        }
    }
    ASSERT_GE(fd, 0) << "the socket went away during the reset";
    ASSERT_EQ(write(fd, "precious", 8), 8);
    close(fd);
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(ReadWholeFile(errors).find("exists and is not a socket"), std::string::npos)
        << ReadWholeFile(errors);
    EXPECT_EQ(ReadWholeFile(path), "precious");
}

// A second q5sim on the path of a running one refuses, names the first, and leaves its socket: the
// first goes on serving, and its socket is there until it ends.
TEST(Q5simSocket, SecondServerOnALiveSocketRefusesAndTheFirstServesOn) {
    TempFolder folder;
    const std::string path = folder.Path("sock");
    const std::string errors = folder.Path("errors");
    Q5simProcess first(path);
    ASSERT_EQ(first.Banner(), "q5sim: serving on " + path + "\n");
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    {
        Q5simProcess second(path, {}, errors);
        EXPECT_EQ(second.Banner(), "");
        EXPECT_EQ(second.Banner().empty() ? second.Wait() : second.Stop(), 1);
    }
    EXPECT_NE(ReadWholeFile(errors).find("q5sim: " + path + " is in use: q5sim (pid "),
              std::string::npos)
        << ReadWholeFile(errors);
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    std::string error;
    auto env = sim::MakeSimulatedEnvironment("unix:" + path, &error);
    ASSERT_NE(env, nullptr) << error;
    int openError = 0;
    auto h = env->Bus().Open(hid::SimulatedBackend::PathOf(1), hid::Access::ReadWrite, openError);
    ASSERT_NE(h, nullptr) << "the first q5sim still listens";
    EXPECT_EQ(Send(*h, 0x12).report[5], 0x13);
    h.reset();
    EXPECT_EQ(first.Stop(), 0);
}

// A socket path that cannot be an address says why, in q5sim and in --simulate=unix:.
TEST(Q5simSocket, UnusableSocketPathSaysWhy) {
    TempFolder folder;
    const std::string errors = folder.Path("errors");
    const std::string path = "/tmp/" + std::string(200, 's');
    Q5simProcess server(path, {}, errors);
    EXPECT_EQ(server.Banner().empty() ? server.Wait() : server.Stop(), 1);
    const std::string expected = "the socket path " + path +
                                 " is 205 bytes long, and a Unix socket address holds at most "
                                 "107 (File name too long)";
    EXPECT_EQ(ReadWholeFile(errors), "q5sim: " + expected + "\n");
    std::string error;
    EXPECT_EQ(sim::MakeSimulatedEnvironment("unix:" + path, &error), nullptr);
    EXPECT_EQ(error, expected);
    EXPECT_EQ(sim::MakeSimulatedEnvironment("unix:", &error), nullptr);
    EXPECT_EQ(error, "no socket path given");
}

}  // namespace
