/*
 * Tests a simulated HID product by sending 64-byte output reports through ProductTest's helpers
 * and checking the 64-byte input report that answers: its reply code, length byte and payload. One
 * table of command cases runs twice: against the fixture's in-process product on its simulated
 * clock, and against a q5sim child process reached through a Unix socket on the real clock. Other
 * tests read the product's state directly (Memory, HasBackup, Log, Mode, Resets). They advance the
 * fixture clock to end busy polls, resets and delayed departures. They also arm faults and check
 * that each one changes only the exchange it matches.
 */
#include "Simulator/SimulatedProduct.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ProductFixture.h"
#include "Q5simProcess.h"
#include "Simulator/SimulateOption.h"

namespace {

using simtest::Be32;
using simtest::Cat;
using simtest::Exchange;
using simtest::GetBe32;
using simtest::ProductTest;
using simtest::SendFrame;

// Builds a fixed 32-byte text field: the text's bytes followed by zero padding, so "Q5" gives 'Q',
// '5' and 30 zeros; resize also truncates text longer than 32 bytes.
std::vector<uint8_t> Text32(const std::string& text) {
    std::vector<uint8_t> field(text.begin(), text.end());
    field.resize(32, 0);
    return field;
}

// One row of the command table: the request's command byte, device number and payload, plus the
// reply code and the exact reply payload expected back.
struct CommandCase {
    const char* name;
    uint8_t command;
    uint8_t device;
    std::vector<uint8_t> payload;
    int code;
    std::vector<uint8_t> reply;  // the whole reply payload; its size + 8 is the length byte
};

// The first three checks are ASSERTs so the later indexing into the report never runs on a failed
// or short exchange. The length byte counts the eight header bytes after the report id plus the
// payload: a Text32 reply gives 32 + 8 = 40, and an empty kNone reply gives 8.
void CheckReply(const Exchange& x, const CommandCase& c) {
    ASSERT_EQ(x.write, hid::IoResult::Done);
    ASSERT_EQ(x.read, hid::IoResult::Done);
    ASSERT_EQ(x.report.size(), 64u);
    EXPECT_EQ(x.report[0], 1) << "input report id";
    EXPECT_EQ(std::vector<uint8_t>(x.report.begin() + 1, x.report.begin() + 5),
              (std::vector<uint8_t>{0x2B, 0x94, 0xE1, 0x3E}));
    EXPECT_EQ(x.code(), c.code);
    EXPECT_EQ(x.lengthByte(), static_cast<int>(c.reply.size() + 8));
    EXPECT_EQ(x.payload(), c.reply);
}

// Runs each table row against the fixture's in-process product.
class CommandReplies : public ProductTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandReplies, AnswerWithCodeLengthAndPayload) {
    CheckReply(Send(GetParam().command, GetParam().device, GetParam().payload), GetParam());
}

// The same table against the product behind q5sim's socket, on the real clock.
class CommandRepliesOverSocket : public ::testing::TestWithParam<CommandCase> {
  protected:
    // The socket name carries the process id so that concurrent test processes use different
    // paths. socket is declared before server, so it is built first and the q5sim process starts
    // on a valid path.
    CommandRepliesOverSocket()
        : socket(std::filesystem::temp_directory_path() /
                 ("q5sim-replies-" + std::to_string(getpid()) + ".sock")),
          server(socket.string()) {}
    ~CommandRepliesOverSocket() override { handle.reset(); }

    std::filesystem::path socket;
    simtest::Q5simProcess server;
    // Holding the handle as a member lets the destructor close it even when an ASSERT returns
    // early from the test body.
    std::unique_ptr<hid::Handle> handle;
};

TEST_P(CommandRepliesOverSocket, AnswerWithCodeLengthAndPayload) {
    // Each case builds a fresh environment connected through the socket and opens the product at
    // port 1's path.
    auto env = sim::MakeSimulatedEnvironment("unix:" + socket.string());
    ASSERT_NE(env, nullptr);
    int error = 0;
    handle = env->Backend().Open(hid::SimulatedBackend::PathOf(1), hid::Access::ReadWrite, error);
    ASSERT_NE(handle, nullptr);
    CheckReply(SendFrame(handle.get(), GetParam().command, GetParam().device, GetParam().payload),
               GetParam());
    handle.reset();
}

// Reply payload for rows that answer only with a code, giving a length byte of 8.
const std::vector<uint8_t> kNone;

// Map 0 of device 1 is "Settings": start 0x1000, page size 0x100, size 0x800. That makes eight
// pages numbered 0x10 to 0x17. So page 0x18 is past the region, and offset 0xFC plus 8 bytes
// crosses the end of page 0x10. 56 bytes cannot fit after the nine leading bytes of a 64-byte
// input report, which leave 55. A 2-byte write is not a whole 4-byte word. Map index 4 is past the
// last map on both devices.
const std::vector<CommandCase> kCommandCases = {
    CommandCase{"QueryStatusIdle", 0x10, 1, {}, 0x11, Be32(0)},
    CommandCase{"QueryProtocol", 0x12, 1, {}, 0x13, Be32(0)},
    CommandCase{"QueryDeviceNameQ5", 0x14, 1, {}, 0x15, Text32("Q5")},
    CommandCase{"QueryDeviceNameG8", 0x14, 2, {}, 0x15, Text32("G8")},
    CommandCase{"QueryNumDevices", 0x16, 1, {}, 0x17, Be32(2)},
    CommandCase{"QueryNVMemMap", 0x30, 1, Be32(0), 0x31,
                Cat({{0x01, 0x0C, 0x01, 0x01},
                     Be32(0x1000),
                     Be32(0x100),
                     Be32(0x800),
                     Text32("Settings")})},
    CommandCase{"QueryNVMemMapPastLastMap", 0x30, 1, Be32(4), 0x05, kNone},
    CommandCase{"QueryNVMemMapVersion", 0x3C, 2, Be32(0), 0x3D, Text32("3.01")},
    CommandCase{"QueryNVMemMapVersionPastLastMap", 0x3C, 2, Be32(4), 0x05, kNone},
    CommandCase{"NVMemBackupPastLastMap", 0x34, 1, Be32(99), 0x05, kNone},
    CommandCase{"SetMode1", 0x50, 1, Be32(1), 0x00, kNone},
    CommandCase{"SetModeUnknown", 0x50, 1, Be32(3), 0x06, kNone},
    CommandCase{"NVMemEraseBackupWithoutBackup", 0x3A, 2, {}, 0x01, kNone},
    CommandCase{"DeviceNumberZero", 0x12, 0, {}, 0x06, kNone},
    CommandCase{"DeviceNumberPastLast", 0x12, 3, {}, 0x06, kNone},
    CommandCase{"UnknownCommand", 0x20, 1, {}, 0x07, kNone},
    CommandCase{"MapQueryWithoutPayload", 0x30, 1, {}, 0x06, kNone},
    CommandCase{"ReadAcrossPageEnd", 0x32, 1, Cat({Be32(0x10), Be32(0xFC), Be32(8)}), 0x06, kNone},
    CommandCase{"ReadPastRegion", 0x32, 1, Cat({Be32(0x18), Be32(0), Be32(4)}), 0x06, kNone},
    CommandCase{"ReadLongerThanAFrame", 0x32, 1, Cat({Be32(0x20), Be32(0), Be32(56)}), 0x06, kNone},
    CommandCase{"WriteOfPartialWord", 0x38, 1, Cat({Be32(0x10), Be32(0), {1, 2}}), 0x06, kNone}};

// Both suites share the table, so the socket transport must give byte-identical replies to the
// in-process product.
INSTANTIATE_TEST_SUITE_P(DefaultProduct, CommandReplies, ::testing::ValuesIn(kCommandCases),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(DefaultProduct, CommandRepliesOverSocket,
                         ::testing::ValuesIn(kCommandCases), CaseName());

// A report with the wrong id gets no reply at all, so the read times out. The frames with a wrong
// magic or a length byte below the 8-byte header get code 0x08. Only those two count as frames and
// reach the log.
TEST_F(ProductTest, FramesThatAreNotRequestsAreRefusedOrIgnored) {
    std::vector<uint8_t> report(64, 0);
    report[0] = 0x03;  // not the output report id
    Exchange x = SendReport(report);
    EXPECT_EQ(x.read, hid::IoResult::TimedOut);

    report = {0x02, 0x2B, 0x94, 0xE1, 0x3F, 0x12, 8, 0, 1};  // magic off by one
    report.resize(64);
    x = SendReport(report);
    EXPECT_EQ(x.code(), 0x08);

    report = {0x02, 0x2B, 0x94, 0xE1, 0x3E, 0x12, 7, 0, 1};  // length byte below the header
    report.resize(64);
    EXPECT_EQ(SendReport(report).code(), 0x08);
    EXPECT_EQ(product->Log().size(), 2u) << "only frames are logged";
}

// Page 0x11 begins 0x100 bytes into "Settings" (0x1100 - 0x1000), which is why the bytes are
// planted at memory[0x100]. The stored bytes 00 00 01 02 come back unchanged and read as the
// big-endian word 0x102.
TEST_F(ProductTest, ReadReturnsMemoryBigEndianWordsAsStored) {
    std::vector<uint8_t>& memory = *product->Memory(1, 0);
    memory[0x100] = 0x00;
    memory[0x101] = 0x00;
    memory[0x102] = 0x01;
    memory[0x103] = 0x02;
    // Second page (0x11) of "Settings", 44 bytes from offset 0.
    const Exchange x = Send(0x32, 1, Cat({Be32(0x11), Be32(0), Be32(44)}));
    ASSERT_EQ(x.code(), 0x33);
    ASSERT_EQ(x.payload().size(), 44u);
    EXPECT_EQ(GetBe32(x.payload(), 0), 0x102u);
    EXPECT_EQ(x.payload(),
              std::vector<uint8_t>(memory.begin() + 0x100, memory.begin() + 0x100 + 44));
}

// Enumerates every map of both devices until code 0x05 ends the list. It collects the flag bits
// p[1] & 0x1C, the file type in p[2..3], and the start, page size and region size. Each map must
// also answer the version query with 0x3D.
TEST_F(ProductTest, DefaultMapsCoverFlagsFileTypesPagesAndStarts) {
    std::set<int> flagSets;
    std::set<uint32_t> pageSizes;
    bool fixedType = false, anyType = false, nonZeroAlignedStart = false, region64k = false;
    for (uint8_t device = 1; device <= 2; ++device) {
        int maps = 0;
        for (uint32_t index = 0;; ++index) {
            const Exchange x = Send(0x30, device, Be32(index));
            if (x.code() == 0x05) {
                break;
            }
            ASSERT_EQ(x.code(), 0x31);
            const std::vector<uint8_t> p = x.payload();
            ++maps;
            flagSets.insert(p[1] & 0x1C);
            const uint16_t fileType = static_cast<uint16_t>((p[2] << 8) | p[3]);
            (fileType == 0xFFFF ? anyType : fixedType) = true;
            const uint32_t start = GetBe32(p, 4), page = GetBe32(p, 8), size = GetBe32(p, 12);
            pageSizes.insert(page);
            // Example: "Settings" starts at 0x1000 with pages of 0x100, and 0x1000 % 0x100 == 0,
            // so that map alone sets the flag.
            nonZeroAlignedStart |= start != 0 && start % page == 0;
            region64k |= size == 0x10000;
            EXPECT_EQ(Send(0x3C, device, Be32(index)).code(), 0x3D);
        }
        EXPECT_GE(maps, 3);
    }
    // The mask 0x1C covers three bits, so these eight values are every combination of them.
    EXPECT_EQ(flagSets, (std::set<int>{0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C}));
    EXPECT_TRUE(fixedType && anyType && nonZeroAlignedStart && region64k);
    EXPECT_TRUE(pageSizes.count(64));
    EXPECT_GE(pageSizes.size(), 3u);
}

// A backup replies 0x01 and leaves only that device busy for two status polls. In a write payload,
// the top byte of the page word is the "more" flag. A chunk with more set replies 0x00 and does
// not go busy. The final chunk replies 0x01 and goes busy for two polls. Offset 0xF8 plus 8 bytes
// ends exactly at the page end 0x100, and the bytes between the two chunks must keep their
// original values.
TEST_F(ProductTest, BackupWriteVerifyEraseWithBusyPolls) {
    const std::vector<uint8_t> original = *product->Memory(1, 0);
    EXPECT_EQ(Send(0x50, 1, Be32(1)).code(), 0x00);
    EXPECT_EQ(Send(0x34, 1, Be32(0)).code(), 0x01);
    EXPECT_TRUE(product->HasBackup(1));
    EXPECT_EQ(Status(), 1u);
    EXPECT_EQ(Status(2), 0u) << "busy is per device";
    EXPECT_EQ(Status(), 1u);
    EXPECT_EQ(Status(), 0u);

    // Page 0x10 (offset 0 of "Settings"): a chunk with more set (page byte 0 carries the flag),
    // then the last chunk of the page.
    const std::vector<uint8_t> words = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(Send(0x38, 1, Cat({{0x01, 0x00, 0x00, 0x10}, Be32(0), words})).code(), 0x00);
    EXPECT_EQ(Status(), 0u) << "a chunk with more set does not make it busy";
    EXPECT_EQ(Send(0x38, 1, Cat({{0x00, 0x00, 0x00, 0x10}, Be32(0xF8), words})).code(), 0x01);
    EXPECT_EQ(Status(), 1u);
    EXPECT_EQ(Status(), 1u);
    EXPECT_EQ(Status(), 0u);

    const std::vector<uint8_t>& memory = *product->Memory(1, 0);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + 8), words);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0xF8, memory.begin() + 0x100), words);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 8, memory.begin() + 0xF8),
              std::vector<uint8_t>(original.begin() + 8, original.begin() + 0xF8));
    EXPECT_EQ(Send(0x32, 1, Cat({Be32(0x10), Be32(0), Be32(8)})).payload(), words);
    EXPECT_TRUE(product->HasBackup(1)) << "kept until erased";

    // Erasing the backup is also a busy operation lasting two polls.
    EXPECT_EQ(Send(0x3A, 1).code(), 0x01);
    EXPECT_FALSE(product->HasBackup(1));
    EXPECT_EQ(Status(), 1u);
    EXPECT_EQ(Status(), 1u);
    EXPECT_EQ(Status(), 0u);
}

// Pumping and clearing first leaves only the reset's own changes in `changes`. The product stays
// off the bus for the full 1500 ms of simulated time: reopening at 1499 ms fails and reopening at
// 1500 ms succeeds. Afterwards the mode is back to 0, and the bus reports one removal and then one
// arrival at the same port path.
TEST_F(ProductTest, SetMode2ResetsOffTheBusForTheResetTime) {
    bus.Pump();
    changes.clear();
    product->SetResetTime(1500);
    const Exchange x = Send(0x50, 1, Be32(2));
    EXPECT_EQ(x.code(), 0x00) << "the reply comes before the reset";
    EXPECT_EQ(product->Resets(), 1);

    EXPECT_EQ(Send(0x12, 1).write, hid::IoResult::NotConnected);
    std::vector<std::string> paths;
    ASSERT_TRUE(bus.Enumerate(paths));
    EXPECT_TRUE(paths.empty());
    clock.Advance(1499);
    Reopen();
    EXPECT_EQ(handle, nullptr);

    clock.Advance(1);
    Reopen();
    ASSERT_NE(handle, nullptr) << "back at the same path";
    EXPECT_EQ(Send(0x12, 1).code(), 0x13);
    EXPECT_EQ(product->Mode(1), 0u);
    bus.Pump();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, hid::ChangeKind::Removal);
    EXPECT_EQ(changes[1].kind, hid::ChangeKind::Arrival);
    EXPECT_EQ(changes[1].path, hid::SimulatedBackend::PathOf(port));
}

// The backup is taken on device 2, but SetMode 2 is sent to device 1. The reset still restores
// device 2's region and drops its backup, so a reset acts on the whole product. The write's page
// word 0 has the more flag clear, so it is a final chunk and replies 0x01.
TEST_F(ProductTest, ResetWithABackupKeptRestoresTheRegion) {
    const std::vector<uint8_t> original = *product->Memory(2, 0);
    ASSERT_EQ(Send(0x34, 2, Be32(0)).code(), 0x01);
    ASSERT_EQ(Send(0x38, 2, Cat({Be32(0), Be32(0), Be32(0x11111111)})).code(), 0x01);
    EXPECT_NE(*product->Memory(2, 0), original);
    ASSERT_EQ(Send(0x50, 1, Be32(2)).code(), 0x00);
    EXPECT_EQ(*product->Memory(2, 0), original);
    EXPECT_FALSE(product->HasBackup(2));
}

// Latency is slept once for the written report and once for the read one, so 1 ms per report gives
// 2 ms on the simulated clock.
TEST_F(ProductTest, LatencyIsSleptPerReport) {
    product->SetLatency(1);
    const uint64_t start = clock.Now();
    Send(0x12, 1);
    EXPECT_EQ(clock.Now() - start, 2u);
}

// The third frame's page word 0x01000010 decodes as more=1 and page=0x10, and its two words give
// len=8. The reply is 0x00 because more is set. A record with no reply prints "-> none" instead of
// a code.
TEST_F(ProductTest, LogRecordsEveryFrameInOrder) {
    Send(0x12, 1);
    Send(0x30, 1, Be32(7));
    Send(0x38, 1, Cat({{0x01, 0x00, 0x00, 0x10}, Be32(4), Be32(1), Be32(2)}));
    EXPECT_EQ(product->Commands(), (std::vector<uint8_t>{0x12, 0x30, 0x38}));
    ASSERT_EQ(product->Log()[0].report.size(), 64u) << "the output report as written";
    EXPECT_EQ(product->Log()[0].report[6], 8);
    EXPECT_EQ(product->Count(0x30), 1);
    EXPECT_EQ(product->Log()[1].ToString(), "QueryNVMemMap dev=1 map=7 -> 0x05");
    EXPECT_EQ(product->Log()[2].ToString(),
              "NVMemWrite dev=1 more=1 page=0x10 offset=0x4 len=8 -> 0x00");
    sim::CommandRecord unanswered;  // a frame that met a fault and got no reply
    unanswered.command = sim::kSetMode;
    unanswered.device = 2;
    unanswered.payload = Be32(2);
    EXPECT_EQ(unanswered.ToString(), "SetMode dev=2 mode=2 -> none");
    product->ClearLog();
    EXPECT_TRUE(product->Log().empty());
}

// ---- faults

struct FaultCase {
    const char* name;
    sim::Fault fault;
    hid::IoResult write;
    hid::IoResult read;
    int code;        // of the faulted exchange, -1 when there is no reply
    int lengthByte;  // -1 when there is no reply
    uint64_t waitedMs;
    bool pluggedAfter;
};

class Faults : public ProductTest, public ::testing::WithParamInterface<FaultCase> {};

// Sends one status query with the fault armed. The read result is compared only when the write
// completed. The faulted frame must be the only log entry, marked faulted, and the fault must be
// used up. An unplugged port is replugged and reopened before checking that the next exchange gets
// the normal 0x11.
TEST_P(Faults, HitTheArmedExchangeOnly) {
    const FaultCase& c = GetParam();
    product->Arm(c.fault);
    const uint64_t start = clock.Now();
    const Exchange x = Send(0x10, 1);
    EXPECT_EQ(x.write, c.write);
    if (c.write == hid::IoResult::Done) {
        EXPECT_EQ(x.read, c.read);
    }
    EXPECT_EQ(x.code(), c.code);
    EXPECT_EQ(x.lengthByte(), c.lengthByte);
    EXPECT_EQ(clock.Now() - start, c.waitedMs);
    EXPECT_EQ(bus.IsPlugged(port), c.pluggedAfter);
    ASSERT_EQ(product->Log().size(), 1u);
    EXPECT_TRUE(product->Log()[0].faulted);
    EXPECT_EQ(product->ArmedFaults(), 0u);

    if (!c.pluggedAfter) {
        bus.Replug(port);
        Reopen();
    }
    EXPECT_EQ(Send(0x10, 1).code(), 0x11) << "the next exchange is clean";
}

using FK = sim::FaultKind;
constexpr auto kDone = hid::IoResult::Done;

// The timeout rows cost their full wait on the simulated clock: 1000 ms for a read and 500 ms for
// a write. CustomReply returns its report as given, so its code 0x11 and length 0x50 come from
// bytes 5 and 6. EmptyReport returns no bytes, so there is no code or length to read.
INSTANTIATE_TEST_SUITE_P(
    OneShot, Faults,
    ::testing::Values(
        FaultCase{"UnplugBeforeCommand",
                  {.kind = FK::UnplugBeforeCommand},
                  hid::IoResult::NotConnected,
                  hid::IoResult::OtherError,
                  -1,
                  -1,
                  0,
                  false},
        FaultCase{"UnplugAfterCommand",
                  {.kind = FK::UnplugAfterCommand},
                  kDone,
                  hid::IoResult::NotConnected,
                  -1,
                  -1,
                  0,
                  false},
        FaultCase{"WrongReplyCode",
                  {.kind = FK::WrongReplyCode, .replyCode = 0x42},
                  kDone,
                  kDone,
                  0x42,
                  8,
                  0,
                  true},
        FaultCase{"ZeroLengthReply", {.kind = FK::ZeroLengthReply}, kDone, kDone, 0, 0, 0, true},
        FaultCase{"EmptyReport", {.kind = FK::EmptyReport}, kDone, kDone, -1, -1, 0, true},
        FaultCase{"CustomReply",
                  {.kind = FK::CustomReply, .report = {1, 0, 0, 0, 0, 0x11, 0x50, 0xAA, 0xBB}},
                  kDone,
                  kDone,
                  0x11,
                  0x50,
                  0,
                  true},
        FaultCase{"ReadTimeout",
                  {.kind = FK::ReadTimeout},
                  kDone,
                  hid::IoResult::TimedOut,
                  -1,
                  -1,
                  1000,
                  true},
        FaultCase{"WriteTimeout",
                  {.kind = FK::WriteTimeout},
                  hid::IoResult::TimedOut,
                  hid::IoResult::OtherError,
                  -1,
                  -1,
                  500,
                  true}),
    CaseName());

// Only commands 0x12 count toward the fault. The first 0x12 is answered normally, with 4 payload
// bytes + 8 = 12. The 0x10 in between is ignored. The 2nd and 3rd 0x12 get a zero length because
// occurrence is 2 and repeat is 2. The 4th is normal again, and the fault is then gone.
TEST_F(ProductTest, FaultCountsOccurrencesOfItsCommandAndRepeats) {
    product->Arm({.kind = FK::ZeroLengthReply, .command = 0x12, .occurrence = 2, .repeat = 2});
    EXPECT_EQ(Send(0x12, 1).lengthByte(), 12);
    EXPECT_EQ(Send(0x10, 1).lengthByte(), 12) << "other commands do not count";
    EXPECT_EQ(Send(0x12, 1).lengthByte(), 0);
    EXPECT_EQ(Send(0x12, 1).lengthByte(), 0);
    EXPECT_EQ(Send(0x12, 1).lengthByte(), 12);
    EXPECT_EQ(product->ArmedFaults(), 0u);
}

// The unplug hits after the write to map 3 is taken, so the reply is never read. After 700 ms the
// product is back at the same path. The power cycle restored the backup, so the written 0xFFFFFFFF
// is not in memory, and the removal and arrival carry the same path.
TEST_F(ProductTest, UnplugAtACommandWithReplugComesBackAtTheSamePath) {
    bus.Pump();
    changes.clear();
    product->Arm({.kind = FK::UnplugAfterCommand, .command = 0x38, .delayMs = 700});
    ASSERT_EQ(Send(0x34, 1, Be32(3)).code(), 0x01);
    const Exchange x = Send(0x38, 1, Cat({Be32(0x30), Be32(0), Be32(0xFFFFFFFF)}));
    EXPECT_EQ(x.read, hid::IoResult::NotConnected);
    clock.Advance(700);
    Reopen();
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(product->HasBackup(1)) << "the power cycle restored the backup";
    EXPECT_NE(GetBe32(*product->Memory(1, 3), 0), 0xFFFFFFFFu);
    bus.Pump();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].path, changes[1].path);
}

// The fault waits for a read and flips only bit 31 of word 1 in that read's reply. Words 0 and 2,
// the next read and the stored memory are all unchanged.
TEST_F(ProductTest, CorruptedReadBackWordLeavesMemoryAlone) {
    product->Arm({.kind = FK::CorruptReadWord, .wordIndex = 1, .xorMask = 0x80000000});
    EXPECT_EQ(Send(0x12, 1).code(), 0x13) << "only reads match";
    const std::vector<uint8_t> request = Cat({Be32(0x10), Be32(0), Be32(12)});
    const std::vector<uint8_t> bad = Send(0x32, 1, request).payload();
    const std::vector<uint8_t> good = Send(0x32, 1, request).payload();
    ASSERT_EQ(bad.size(), 12u);
    EXPECT_EQ(GetBe32(bad, 0), GetBe32(good, 0));
    EXPECT_EQ(GetBe32(bad, 4), GetBe32(good, 4) ^ 0x80000000u);
    EXPECT_EQ(GetBe32(bad, 8), GetBe32(good, 8));
    EXPECT_EQ(GetBe32(good, 0), GetBe32(*product->Memory(1, 0), 0));
}

// Before the backup there is no busy state. Once the backup runs, the device reports busy on every
// poll until ClearFaults removes the armed fault.
TEST_F(ProductTest, BusyForeverUntilCleared) {
    product->Arm({.kind = FK::BusyForever, .command = 0x34});
    EXPECT_EQ(Status(), 0u);
    ASSERT_EQ(Send(0x34, 1, Be32(0)).code(), 0x01);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Status(), 1u);
    }
    product->ClearFaults();
    EXPECT_EQ(Status(), 0u);
}

// Each fault triggers on its own command and adds a device: a second product with the same vendor
// and product ids, and a foreign device with other ids. Enumeration then lists three paths. After
// 200 ms both have left, in the order they arrived, leaving only the original product.
TEST_F(ProductTest, SecondProductAndForeignDeviceArriveAndLeave) {
    bus.Pump();
    changes.clear();
    product->Arm({.kind = FK::SecondProduct, .command = 0x12, .delayMs = 100});
    product->Arm({.kind = FK::ForeignDevice, .command = 0x16, .delayMs = 200});
    EXPECT_EQ(Send(0x12, 1).code(), 0x13);
    EXPECT_EQ(Send(0x16, 1).code(), 0x17);

    std::vector<std::string> paths;
    ASSERT_TRUE(bus.Enumerate(paths));
    ASSERT_EQ(paths.size(), 3u);
    int error = 0;
    hid::Attributes second, mouse;
    ASSERT_TRUE(bus.Open(paths[1], hid::Access::Probe, error)->GetAttributes(second));
    ASSERT_TRUE(bus.Open(paths[2], hid::Access::Probe, error)->GetAttributes(mouse));
    EXPECT_EQ(second.vendorId, 0x2B94);
    EXPECT_EQ(second.productId, 0x5105);
    EXPECT_EQ(mouse.vendorId, hid::ForeignDevice::kVendorId);
    EXPECT_NE(mouse.productId, 0x5105);

    clock.Advance(200);
    bus.Pump();
    ASSERT_TRUE(bus.Enumerate(paths));
    EXPECT_EQ(paths.size(), 1u);
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[2].kind, hid::ChangeKind::Removal);
    EXPECT_EQ(changes[2].path, changes[0].path) << "the second product leaves first";
    EXPECT_EQ(changes[3].path, changes[1].path);
}

}  // namespace
