/*
 * Tests that drive the CTransfer state machine one tick at a time against the simulated product,
 * then check the device command log, the machine's trace lines, the device memory, the backup file
 * and the progress values. SetUpWrite and SetUpRead replace the fixture's job with a write or a
 * read of one region. Run calls OnTick and advances the fixture's clock by 10 ms between ticks,
 * until the job ends or the tick bound is reached. MachineLines narrows a trace to the machine's
 * own prefixes, so traces from the layers below cannot change these expectations.
 */
#include "Morvel/Engine/Transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineTestSupport.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "Platform/Os/Trace.h"
#include "ProductFixture.h"

namespace {

// The machine's own trace lines, without those of the layers below it.
std::vector<std::string> MachineLines(const os::TraceCapture& trace) {
    std::vector<std::string> lines;
    for (const std::string& line : trace.Lines()) {
        // rfind with position 0 only looks at the start, so each test is a starts-with match on
        // one of the four machine prefixes.
        if (line.rfind("CActionDialog::", 0) == 0 || line.rfind("write pos", 0) == 0 ||
            line.rfind("verify pos", 0) == 0 || line.rfind("predict", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

class TransferTest : public ProductTest {
  protected:
    TransferTest() {
        for (uint32_t i = 0; i < 100; ++i) {
            // Each word differs in both halves, so a misplaced or swapped word shows in a compare:
            // i = 1 gives 0xC0DE0000 + 0x10001 = 0xC0DF0001.
            m_data.push_back(0xC0DE0000u + i * 0x10001u);
        }
    }

    void SetUpWrite(CNVMemMap& map, uint32_t words) {
        // The job's length is in bytes, so 100 words are passed as 400. emplace drops any earlier
        // job.
        m_transfer.emplace(CTransfer::Write(map, *m_api, m_data.data(), 4 * words));
    }
    void SetUpWrite(const std::string& region, uint32_t words) {
        SetUpWrite(Region(region), words);
    }

    void SetUpRead(CNVMemMap& map, const std::string& path) {
        m_transfer.emplace(CTransfer::Read(map, *m_api, path));
    }
    void SetUpRead(const std::string& region, const std::string& path) {
        SetUpRead(Region(region), path);
    }

    // Ticks until the machine ends, 10 ms apart as the dialog's timer would; bounded.
    int Run(int maxTicks = 10000) {
        // The bound stops a machine that never ends from hanging the test. Result is returned
        // either way, so a job that is still running shows as such.
        for (int i = 0; i < maxTicks && !m_transfer->Ended(); ++i) {
            m_transfer->OnTick();
            m_clock.Advance(10);
        }
        return m_transfer->Result();
    }

    std::vector<uint32_t> m_data;
    // in_place builds a CTransfer with no map or API, so m_transfer is never empty and Run works
    // before any SetUp; the missing-map test relies on this.
    std::optional<CTransfer> m_transfer{std::in_place};  // no job until a SetUp
    TempFolder m_folder;
};

}  // namespace

TEST_F(TransferTest, WriteRunsBackupWriteVerifyEraseOnTheDevice) {
    // 400 bytes over 0x40-byte pages of 16 words: six full pages from 0x40 to 0x45, then 4 words
    // on page 0x46.
    SetUpWrite("Walk", 100);
    ASSERT_EQ(Run(), TRANSFER_SUCCEEDED);
    EXPECT_EQ(MemoryWords(0), m_data);
    // The backup taken before writing is erased once verify passes, so none is left on device 1.
    EXPECT_FALSE(m_product->HasBackup(1));
    EXPECT_EQ(m_transfer->TracedStep(), 11);

    // 13 writes, pages 0x40 to 0x46: 11 words with more set, then 5 without; 4 in the last.
    std::vector<std::string> writes;
    std::vector<std::string> expected;
    for (const sim::CommandRecord& record : m_product->Log()) {
        if (record.command == sim::kNVMemWrite) {
            writes.push_back(record.ToString());
        }
    }
    // Each full page goes out in two chunks, 44 bytes (11 words) with more set, then the remaining
    // 20 bytes at offset 0x2c with more clear. The last page holds only 16 bytes, so it is a
    // single chunk. The chunk that ends a page returns code 0x01 and the others return 0x00.
    for (int p = 0; p < 7; ++p) {
        char line[128];
        if (p < 6) {
            std::snprintf(line, sizeof line,
                          "NVMemWrite dev=1 more=1 page=0x%x offset=0x0 len=44 -> 0x00", 0x40 + p);
            expected.push_back(line);
            std::snprintf(line, sizeof line,
                          "NVMemWrite dev=1 more=0 page=0x%x offset=0x2c len=20 -> 0x01", 0x40 + p);
        } else {
            std::snprintf(line, sizeof line,
                          "NVMemWrite dev=1 more=0 page=0x46 offset=0x0 len=16 -> 0x01");
        }
        expected.push_back(line);
    }
    EXPECT_EQ(writes, expected);

    // Device order: mode 1, backup, status until idle, each write followed by status polls, 13
    // reads, erase, status until idle. Busy twice after the backup, each page end and the erase.
    std::vector<uint8_t> sequence = {sim::kSetMode, sim::kNVMemBackup, sim::kQueryStatus,
                                     sim::kQueryStatus, sim::kQueryStatus};
    // A page's first chunk gets one status poll. The chunk that ends the page gets three polls,
    // busy twice and then idle, before the machine moves on.
    for (int p = 0; p < 7; ++p) {
        if (p < 6) {
            sequence.insert(sequence.end(), {sim::kNVMemWrite, sim::kQueryStatus});
        }
        sequence.insert(sequence.end(), {sim::kNVMemWrite, sim::kQueryStatus, sim::kQueryStatus,
                                         sim::kQueryStatus});
    }
    // Verify reads back in the same 13 chunks that were written.
    sequence.insert(sequence.end(), 13, sim::kNVMemRead);
    sequence.insert(sequence.end(), {sim::kNVMemEraseBackup, sim::kQueryStatus, sim::kQueryStatus,
                                     sim::kQueryStatus});
    EXPECT_EQ(m_product->Commands(), sequence);
}

TEST_F(TransferTest, WriteTracesEveryStepAndEndsTheBarFull) {
    // Tiny takes 3 words, 12 bytes, on page 0x10. The bar limit of 6 counts each word once when
    // written and once when verified.
    SetUpWrite("Tiny", 3);
    os::TraceCapture trace;
    ASSERT_EQ(Run(), TRANSFER_SUCCEEDED);
    const std::vector<std::string> expected = {
        "CActionDialog::OnTimer: state 0: starting backup",
        "CActionDialog::OnTimer: state 1: QueryStatus reported busy 1",
        "CActionDialog::OnTimer: state 1: QueryStatus reported busy 1",
        "CActionDialog::OnTimer: state 1: QueryStatus reported idle",
        "CActionDialog::OnTimer: state 4: starting write page=0x10",
        "write pos = 3, limit = 6",
        "CActionDialog::OnTimer: state 5: waiting for page write",
        "CActionDialog::OnTimer: state 6: QueryStatus reported busy 1",
        "CActionDialog::OnTimer: state 6: QueryStatus reported busy 1",
        "CActionDialog::OnTimer: state 6: QueryStatus reported idle, write page complete",
        "CActionDialog::OnTimer: starting verify page = 0x10",
        "verify pos = 3, limit = 6",
        "CActionDialog::OnTimer: verify complete",
        "CActionDialog::OnTimer: state 9: starting erase backup",
        "CActionDialog::OnTimer: state 10: QueryStatus reported error",
        "CActionDialog::OnTimer: state 10: QueryStatus reported error",
        "CActionDialog::OnTimer: state 10: QueryStatus reported idle, done!",
    };
    EXPECT_EQ(MachineLines(trace), expected);
    EXPECT_EQ(m_transfer->BarPos(), 6);
    EXPECT_EQ(m_transfer->BarLimit(), 6);
    EXPECT_EQ(m_transfer->ProgressPos(), 6);
    EXPECT_EQ(m_transfer->ProgressUpper(), 6);
    // The whole run takes well under a second of 10 ms ticks, and no estimate is shown before the
    // first second has passed.
    EXPECT_EQ(m_transfer->Remaining(), "");  // all within the first second
}

TEST_F(TransferTest, DeviceIsPutInMode1AndBacksUpTheRegionsOwnMap) {
    SetUpWrite("Tiny", 3);  // map 1 of device 1
    ASSERT_EQ(Run(), TRANSFER_SUCCEEDED);
    const std::vector<sim::CommandRecord>& log = m_product->Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].command, sim::kSetMode);
    EXPECT_EQ(log[0].device, 1);
    // Both payloads carry the value 1 as four big-endian bytes: mode 1 for SetMode, and map index
    // 1 for the backup.
    EXPECT_EQ(log[0].payload, (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(log[1].command, sim::kNVMemBackup);
    EXPECT_EQ(log[1].device, 1);
    EXPECT_EQ(log[1].payload, (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST_F(TransferTest, ShortDataWritesOnlyItsOwnWords) {
    const std::vector<uint32_t> before = MemoryWords(0);
    // 20 words fill page 0x40 (16 words) and put 4 on the next page, so words from index 20 on
    // must keep their old values.
    SetUpWrite("Walk", 20);
    ASSERT_EQ(Run(), TRANSFER_SUCCEEDED);
    const std::vector<uint32_t> after = MemoryWords(0);
    EXPECT_EQ(std::vector<uint32_t>(after.begin(), after.begin() + 20),
              std::vector<uint32_t>(m_data.begin(), m_data.begin() + 20));
    EXPECT_EQ(std::vector<uint32_t>(after.begin() + 20, after.end()),
              std::vector<uint32_t>(before.begin() + 20, before.end()));
    EXPECT_EQ(m_product->Count(sim::kNVMemRead), 3);  // 11 + 5 words, then 4 on the next page
}

TEST_F(TransferTest, RemainingTimeAppearsAfterTheFirstSecond) {
    // Latency is set to zero so the chunk count, not device delay, decides how many ticks the job
    // takes.
    m_product->SetLatency(0);
    SetUpWrite("Walk", 100);
    os::TraceCapture trace;
    // Slow ticks: 100 ms each, so the estimate has something to say from the second second on.
    for (int i = 0; i < 1000 && !m_transfer->Ended(); ++i) {
        m_transfer->OnTick();
        m_clock.Advance(100);
        // Step 8 is the verify pass, the first step reached after a whole page write. Stopping
        // there leaves the rest for the second loop.
        if (m_transfer->TracedStep() == 8) {
            break;
        }
    }
    EXPECT_EQ(m_transfer->Remaining().rfind("Remaining: ", 0), 0u) << m_transfer->Remaining();
    EXPECT_TRUE(trace.Contains("predict = "));

    // The verify pass goes on estimating, with positions past the written half.
    trace.Clear();
    while (m_transfer->TracedStep() == 8) {
        m_transfer->OnTick();
        m_clock.Advance(100);
    }
    std::vector<std::string> predictions;
    for (const std::string& line : trace.Lines()) {
        if (line.rfind("predict = ", 0) == 0) {
            predictions.push_back(line);
        }
    }
    // One prediction per verify read, 13 in all. The last one is at 200 of 200, because the bar
    // counts the 100 written words and then the 100 verified ones.
    ASSERT_EQ(predictions.size(), 13u);
    EXPECT_NE(predictions.back().find(", pos = 200, limit = 200"), std::string::npos)
        << predictions.back();
}

TEST_F(TransferTest, ReadWritesASealedFileOfTheWholeRegion) {
    const std::string path = m_folder.Path("Q5_Walk_1.2.kst");
    SetUpRead("Walk", path);
    os::TraceCapture trace;
    ASSERT_EQ(Run(), TRANSFER_SUCCEEDED);
    // A read job ends at step 1. It sends only reads: no mode change, no backup, no erase.
    EXPECT_EQ(m_transfer->TracedStep(), 1);
    EXPECT_EQ(m_product->Count(sim::kNVMemRead), 13);
    EXPECT_EQ(m_product->Commands().size(), 13u);  // a backup sends nothing but reads

    std::vector<uint8_t> file = ReadBytes(path);
    // 448 bytes are the 48-byte header plus the 400 bytes of the region. The data after the header
    // must match device 1 map 0 byte for byte.
    ASSERT_EQ(file.size(), 448u);
    SettingsFileHeader header;
    ASSERT_TRUE(ParseSettingsFileHeader(file.data(), file.size(), header));
    EXPECT_EQ(header.length, 448u);
    EXPECT_EQ(header.fileType, 0xFFFFu);
    EXPECT_EQ(header.VersionText(), "1.2");
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 48, file.end()), *m_product->Memory(1, 0));
    const uint32_t crc = header.crc;
    EXPECT_TRUE(CheckSettingsImage(file.data(), file.size()).intact);
    char line[512];
    std::snprintf(line, sizeof line, "CActionDialog::OnTimer: CRC=0x%08x, wrote file %s", crc,
                  path.c_str());
    // A successful read traces only one machine line, with the CRC taken from the written header.
    EXPECT_EQ(MachineLines(trace), std::vector<std::string>{line});
    // A read counts each word once, so bar and limit both stop at 100.
    EXPECT_EQ(m_transfer->BarPos(), 100);
    EXPECT_EQ(m_transfer->BarLimit(), 100);
    EXPECT_EQ(m_transfer->Remaining(), "");
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"Q5_Walk_1.2.kst"});
}

TEST_F(TransferTest, BackupFileThatCannotBeCreatedEndsAtOnceWithNothingSent) {
    // The folder does not exist, so the file cannot be created. The job fails on its first tick,
    // sends nothing and traces no machine line.
    SetUpRead("Walk", m_folder.Path("no/such/folder.kst"));
    os::TraceCapture trace;
    m_transfer->OnTick();
    EXPECT_EQ(m_transfer->Result(), TRANSFER_FAILED);
    EXPECT_EQ(m_transfer->TracedStep(), 0);
    EXPECT_TRUE(m_product->Log().empty());
    EXPECT_TRUE(MachineLines(trace).empty());
}

struct UnwalkableCase {
    const char* name;
    int mode;
    uint32_t pageSize;
};

class UnwalkableRegion : public TransferTest, public testing::WithParamInterface<UnwalkableCase> {};

// Each table case has a page size that is zero or not a whole number of words. The job must fail
// at step 0 with nothing sent. The existing file must keep its bytes, with no other file made, and
// one line naming the page size is traced.
TEST_P(UnwalkableRegion, EndsAtStateZeroWithoutTouchingDeviceOrFile) {
    const UnwalkableCase& c = GetParam();
    const std::string path = m_folder.Path("b.kst");
    WriteBytes(path, {1, 2, 3});
    // Region returns a copy here, so changing pageSize affects only this job.
    CNVMemMap broken = Region("Walk");
    broken.pageSize = c.pageSize;
    if (c.mode == TRANSFER_MODE_WRITE) {
        SetUpWrite(broken, 100);
    } else {
        SetUpRead(broken, path);
    }
    os::TraceCapture trace;
    // 50 ticks are more than enough, since the job should fail on its first tick.
    EXPECT_EQ(Run(50), TRANSFER_FAILED);
    EXPECT_EQ(m_transfer->TracedStep(), 0);
    EXPECT_TRUE(m_product->Log().empty());
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"b.kst"});
    char line[128];
    std::snprintf(line, sizeof line,
                  "CActionDialog::OnTimer: page size %u of 'Walk' cannot be walked", c.pageSize);
    EXPECT_EQ(MachineLines(trace), std::vector<std::string>{line});
}

INSTANTIATE_TEST_SUITE_P(Table, UnwalkableRegion,
                         testing::Values(UnwalkableCase{"writeZero", TRANSFER_MODE_WRITE, 0},
                                         UnwalkableCase{"writeThree", TRANSFER_MODE_WRITE, 3},
                                         UnwalkableCase{"readZero", TRANSFER_MODE_READ, 0},
                                         UnwalkableCase{"readOne", TRANSFER_MODE_READ, 1}),
                         CaseName());

TEST_F(TransferTest, SizesThatAreNotWholeWordsStayInsideTheImage) {
    // A region record of 402 bytes: 100 words are read, the file has 450 bytes.
    const std::string path = m_folder.Path("odd.kst");
    CNVMemMap odd = Region("Walk");
    // 402 bytes hold 100 whole words and 2 more bytes. Only the 100 words are read, yet the file
    // keeps the full 402-byte length, so it is 48 + 402 = 450 bytes, ending in two zero bytes.
    odd.maxSize = 402;
    SetUpRead(odd, path);
    ASSERT_EQ(Run(), TRANSFER_SUCCEEDED);
    const std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_EQ(file.size(), 450u);
    EXPECT_EQ(file[448], 0);
    EXPECT_EQ(file[449], 0);
    EXPECT_TRUE(CheckSettingsImage(std::vector<uint8_t>(file).data(), file.size()).intact);

    // Data of 14 bytes: three words are written and verified, the two bytes never.
    const uint32_t data[4] = {1, 2, 3, 0xFFFFFFFF};
    // This job uses no clock and is built outside the fixture, so it stands apart from m_transfer.
    // Of the 14 bytes, 12 form three words. The fourth word, 0xFFFFFFFF, lies past the data and
    // must not reach the device.
    CTransfer write(CTransfer::Write(Region("Tiny"), *m_api, data, 14));
    for (int i = 0; i < 100 && !write.Ended(); ++i) {
        write.OnTick();
    }
    EXPECT_EQ(write.Result(), TRANSFER_SUCCEEDED);
    EXPECT_EQ(MemoryWords(1), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(TransferTest, MissingMapOrApiEndsWithFailureAndOtherModesDoNothing) {
    // The fixture's job was never set up, so it has no map or API and must fail within five ticks.
    EXPECT_EQ(Run(5), TRANSFER_FAILED);
    TransferJob job = CTransfer::Write(Region("Walk"), *m_api, m_data.data(), 400);
    // Mode 3 is neither read nor write. The job stays running and never touches the device.
    job.mode = 3;
    CTransfer idle(job);
    for (int i = 0; i < 5; ++i) {
        idle.OnTick();
    }
    EXPECT_EQ(idle.Result(), TRANSFER_RUNNING);
    EXPECT_TRUE(m_product->Log().empty());
}

TEST_F(TransferTest, MismatchInTheLastWordOfAChunkNamesIndexTen) {
    SetUpWrite("Walk", 100);
    // Runs up to the start of verify, so the armed fault hits the first verify read and no write.
    while (m_transfer->TracedStep() != 8 && !m_transfer->Ended()) {
        m_transfer->OnTick();
    }
    sim::Fault fault;
    fault.kind = sim::FaultKind::CorruptReadWord;
    fault.command = sim::kNVMemRead;
    // Word 10 is the last word of the first 11-word chunk of page 0x40. Flipping bit 0x100 must
    // fail the job on that tick. The trace gives the index within the page, the expected word and
    // the word read back.
    fault.wordIndex = 10;
    fault.xorMask = 0x100;
    m_product->Arm(fault);
    os::TraceCapture trace;
    m_transfer->OnTick();
    ASSERT_EQ(m_transfer->Result(), TRANSFER_FAILED);
    char line[160];
    std::snprintf(line, sizeof line,
                  "CActionDialog::OnTimer: state 8 verify failed page 0x40 [10] 0x%08x != 0x%08x",
                  m_data[10], m_data[10] ^ 0x100);
    EXPECT_EQ(MachineLines(trace), std::vector<std::string>{line});
}
