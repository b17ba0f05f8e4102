// Report transfers on descriptors with hidraw's semantics: a SOCK_SEQPACKET pair keeps report
// boundaries and cuts long reads like a hidraw node; a pipe gives hang-up when its writer goes.
#include "CaseName.h"
#include "Platform/Hid/Linux/Hidraw.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace hid::linux {
namespace {

// One row of the parameterised errno test: name labels the case, error is the value handed to
// MapErrno and result is the IoResult it must return.
struct ErrnoCase {
    const char* name;
    int error;
    IoResult result;
};

// Several errno values fold into one result: ENODEV, ESHUTDOWN and EPIPE all count as an unplug,
// EAGAIN and ETIMEDOUT as a time-out, and EIO, EINVAL and EACCES, which carry no specific meaning
// here, as OtherError.
const ErrnoCase kErrnoCases[] = {
    {"ENODEV", ENODEV, IoResult::NotConnected}, {"ESHUTDOWN", ESHUTDOWN, IoResult::NotConnected},
    {"EPIPE", EPIPE, IoResult::NotConnected},   {"EBADF", EBADF, IoResult::InvalidHandle},
    {"EAGAIN", EAGAIN, IoResult::TimedOut},     {"ETIMEDOUT", ETIMEDOUT, IoResult::TimedOut},
    {"EIO", EIO, IoResult::OtherError},         {"EINVAL", EINVAL, IoResult::OtherError},
    {"EACCES", EACCES, IoResult::OtherError},
};

class ErrnoMapTest : public testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapTest, Maps) {
    EXPECT_EQ(MapErrno(GetParam().error), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrnoMapTest, testing::ValuesIn(kErrnoCases), CaseName());

TEST(PollEventsMap, HangUpAndErrorAreUnplugAndNvalIsAClosedHandle) {
    EXPECT_EQ(MapPollEvents(POLLHUP), IoResult::NotConnected);
    EXPECT_EQ(MapPollEvents(POLLERR), IoResult::NotConnected);
    EXPECT_EQ(MapPollEvents(POLLERR | POLLHUP), IoResult::NotConnected);
    EXPECT_EQ(MapPollEvents(POLLNVAL), IoResult::InvalidHandle);
    // A poll result with none of the hang-up, error or invalid bits set is neither an unplug nor a
    // closed handle, so it must map to OtherError and not to NotConnected.
    EXPECT_EQ(MapPollEvents(0), IoResult::OtherError);
}

// m_node plays the application's hidraw descriptor and m_device the device end; both are
// non-blocking, so a read that finds nothing returns instead of stalling the test.
class HidrawIoTest : public testing::Test {
  protected:
    void SetUp() override {
        // Writing to a socket whose peer is gone raises SIGPIPE; a hidraw node never does.
        m_oldPipeHandler = signal(SIGPIPE, SIG_IGN);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        m_node = fds[0];
        m_device = fds[1];
    }
    // The device end is closed through CloseDevice so a test that already closed it is not closed
    // twice, then the node, and only then is the SIGPIPE handler saved in SetUp put back.
    void TearDown() override {
        CloseDevice();
        if (m_node >= 0) {
            close(m_node);
        }
        signal(SIGPIPE, m_oldPipeHandler);
    }
    // One send is one report, since SEQPACKET keeps it as a single record; the assertion fails the
    // test if the socket took fewer bytes than the report holds.
    void DeviceSends(std::vector<uint8_t> report) {
        ASSERT_EQ(send(m_device, report.data(), report.size(), 0),
                  static_cast<ssize_t>(report.size()));
    }
    // Setting m_device to -1 makes the later call from TearDown a no-op; tests call this to stand
    // for an unplug.
    void CloseDevice() {
        if (m_device >= 0) {
            close(m_device);
            m_device = -1;
        }
    }

    int m_node = -1;
    int m_device = -1;
    sighandler_t m_oldPipeHandler = SIG_DFL;
};

// The five-byte report must reach the device end as one record: recv into a 16-byte buffer returns
// exactly 5 and the bytes match.
TEST_F(HidrawIoTest, WriteSendsTheWholeReport) {
    const uint8_t report[] = {2, 0x2B, 0x94, 0xE1, 0x3E};
    ASSERT_EQ(WriteReport(m_node, report, sizeof report, 500), IoResult::Done);
    uint8_t got[16] = {};
    EXPECT_EQ(recv(m_device, got, sizeof got, 0), static_cast<ssize_t>(sizeof report));
    EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof report),
              std::vector<uint8_t>(report, report + sizeof report));
}

// Trace: the first report has 5 bytes and the buffer 3, so the read gives 1, 10, 11 with bytesRead
// 3; bytesRead starts at 99 to show the call overwrites it.
TEST_F(HidrawIoTest, ReadDeliversOneReportAndCutsALongOne) {
    DeviceSends({1, 10, 11, 12, 13});
    DeviceSends({1, 20});
    uint8_t buffer[3] = {};
    size_t bytesRead = 99;
    ASSERT_EQ(ReadReport(m_node, false, buffer, sizeof buffer, bytesRead, 1000), IoResult::Done);
    EXPECT_EQ(bytesRead, 3u);
    EXPECT_EQ(buffer[2], 11);
    // The rest of the long report is gone; the next read gets the next report.
    ASSERT_EQ(ReadReport(m_node, false, buffer, sizeof buffer, bytesRead, 1000), IoResult::Done);
    EXPECT_EQ(bytesRead, 2u);
    EXPECT_EQ(buffer[1], 20);
}

// With the flag true the device sends AA BB and the read yields 3 bytes, a 0 followed by AA BB,
// while buffer[3] keeps its 0x55 fill, so nothing past the report is written.
TEST_F(HidrawIoTest, ReadWithoutReportIdsPutsZeroInByteZero) {
    DeviceSends({0xAA, 0xBB});
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0x55);
    size_t bytesRead = 0;
    ASSERT_EQ(ReadReport(m_node, true, buffer, sizeof buffer, bytesRead, 1000), IoResult::Done);
    EXPECT_EQ(bytesRead, 3u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0xAA);
    EXPECT_EQ(buffer[2], 0xBB);
    EXPECT_EQ(buffer[3], 0x55);
}

// A zero time-out on an empty queue must return TimedOut and zero bytesRead; the second read
// proves the time-out left the descriptor usable.
TEST_F(HidrawIoTest, ReadWithNothingThereTimesOutAndTheHandleStaysUsable) {
    uint8_t buffer[8] = {};
    size_t bytesRead = 99;
    EXPECT_EQ(ReadReport(m_node, false, buffer, sizeof buffer, bytesRead, 0), IoResult::TimedOut);
    EXPECT_EQ(bytesRead, 0u);
    DeviceSends({1, 2});
    EXPECT_EQ(ReadReport(m_node, false, buffer, sizeof buffer, bytesRead, 0), IoResult::Done);
}

// Ten two-byte reports are queued; after DrainReports with its default limit a zero time-out read
// must find nothing.
TEST_F(HidrawIoTest, DrainDropsEveryQueuedReport) {
    for (uint8_t i = 0; i < 10; ++i) {
        DeviceSends({1, i});
    }
    EXPECT_TRUE(DrainReports(m_node));
    uint8_t buffer[8] = {};
    size_t bytesRead = 0;
    EXPECT_EQ(ReadReport(m_node, false, buffer, sizeof buffer, bytesRead, 0), IoResult::TimedOut);
}

// With a limit of 3 the reports carrying 0, 1 and 2 are dropped, so the next read sees the fourth
// report, whose second byte is 3.
TEST_F(HidrawIoTest, DrainStopsAtItsLimit) {
    for (uint8_t i = 0; i < 5; ++i) {
        DeviceSends({1, i});
    }
    EXPECT_TRUE(DrainReports(m_node, 3));
    uint8_t buffer[8] = {};
    size_t bytesRead = 0;
    ASSERT_EQ(ReadReport(m_node, false, buffer, sizeof buffer, bytesRead, 0), IoResult::Done);
    EXPECT_EQ(buffer[1], 3);
}

// With the peer closed the send fails with EPIPE; SIGPIPE being ignored keeps the process alive,
// and the error must come back as NotConnected.
TEST_F(HidrawIoTest, WriteToAGoneDeviceIsNotConnected) {
    CloseDevice();
    const uint8_t report[] = {2, 1};
    EXPECT_EQ(WriteReport(m_node, report, sizeof report, 500), IoResult::NotConnected);
}

// A pipe is used instead of the fixture's socket pair because closing its write end makes poll
// report POLLHUP on the read end while bytes already written can still be read.
TEST(HidrawIo, ReadOfAHungUpNodeIsNotConnectedAfterQueuedReports) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const uint8_t queued[] = {1, 7};
    ASSERT_EQ(write(fds[1], queued, sizeof queued), 2);
    close(fds[1]);
    uint8_t buffer[8] = {};
    size_t bytesRead = 0;
    // Reports that came before the unplug are still handed over ...
    ASSERT_EQ(ReadReport(fds[0], false, buffer, sizeof buffer, bytesRead, 1000), IoResult::Done);
    EXPECT_EQ(bytesRead, 2u);
    // ... then the hang-up shows, at once and not after the time-out.
    EXPECT_EQ(ReadReport(fds[0], false, buffer, sizeof buffer, bytesRead, 100000),
              IoResult::NotConnected);
    close(fds[0]);
}

// -1 is never a valid descriptor, so each call must report InvalidHandle and DrainReports false.
TEST(HidrawIo, ClosedOrMissingDescriptorIsAnInvalidHandle) {
    uint8_t buffer[8] = {};
    size_t bytesRead = 0;
    EXPECT_EQ(ReadReport(-1, false, buffer, sizeof buffer, bytesRead, 0), IoResult::InvalidHandle);
    EXPECT_EQ(WriteReport(-1, buffer, 2, 0), IoResult::InvalidHandle);
    EXPECT_FALSE(DrainReports(-1));

    // Both ends are closed before fds[0] is read, so the number once named a descriptor and now
    // names none.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(ReadReport(fds[0], false, buffer, sizeof buffer, bytesRead, 0),
              IoResult::InvalidHandle);
}

}  // namespace
}  // namespace hid::linux
