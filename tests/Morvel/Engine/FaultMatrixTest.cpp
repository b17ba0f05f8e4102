// Every fault of the product at every state of both machines that talks to it: the machine ends
// with 2 in that state with its trace, sends nothing more, and a backup leaves no partial file and
// the old file as it was. A device busy forever holds the machine in its state.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineTestSupport.h"
#include "Morvel/Engine/Transfer.h"
#include "Platform/Os/Trace.h"
#include "ProductFixture.h"

namespace {

enum class Kind { Unplug, WrongReply, ZeroLength, ReadTimeout, WriteTimeout, CorruptWord };

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Unplug:
            return "unplug";
        case Kind::WrongReply:
            return "wrongReply";
        case Kind::ZeroLength:
            return "zeroLength";
        case Kind::ReadTimeout:
            return "readTimeout";
        case Kind::WriteTimeout:
            return "writeTimeout";
        case Kind::CorruptWord:
            return "corruptWord";
    }
    return "?";
}

struct StatePoint {
    const char* name;
    int mode;
    int state;
    int arrival;     // which entry into the state (1: the first)
    int extraTicks;  // steps taken in the state before the fault
    uint8_t command;
    // The failure line without its "CActionDialog::OnTimer: " prefix; %x takes the result code.
    const char* failure;
};

const StatePoint kPoints[] = {
    {"w0backup", TRANSFER_MODE_WRITE, 0, 1, 0, sim::kNVMemBackup,
     "state 0: NVMemBackup failed, hr = 0x%08x"},
    {"w1status", TRANSFER_MODE_WRITE, 1, 1, 1, sim::kQueryStatus, "state 1: QueryStatus failed"},
    {"w5firstWrite", TRANSFER_MODE_WRITE, 5, 1, 0, sim::kNVMemWrite,
     "state 5: NVMemWrite failed, hr = 0x%8x"},
    {"w5lastWrite", TRANSFER_MODE_WRITE, 5, 13, 0, sim::kNVMemWrite,
     "state 5: NVMemWrite failed, hr = 0x%8x"},
    {"w6status", TRANSFER_MODE_WRITE, 6, 4, 1, sim::kQueryStatus, "QueryStatus failed"},
    {"w8firstRead", TRANSFER_MODE_WRITE, 8, 1, 0, sim::kNVMemRead,
     "state 8: NVMemRead failed, hr = 0x%8x"},
    {"w8midRead", TRANSFER_MODE_WRITE, 8, 1, 6, sim::kNVMemRead,
     "state 8: NVMemRead failed, hr = 0x%8x"},
    {"w9erase", TRANSFER_MODE_WRITE, 9, 1, 0, sim::kNVMemEraseBackup,
     "state 9: NVMemEraseBackup failed, hr = 0x%8x"},
    {"w10status", TRANSFER_MODE_WRITE, 10, 1, 1, sim::kQueryStatus, "state 10: QueryStatus failed"},
    {"r1firstRead", TRANSFER_MODE_READ, 1, 1, 0, sim::kNVMemRead, "NVMemRead failed, hr = 0x%8x"},
    {"r1midRead", TRANSFER_MODE_READ, 1, 1, 6, sim::kNVMemRead, "NVMemRead failed, hr = 0x%8x"},
    {"r1lastRead", TRANSFER_MODE_READ, 1, 1, 12, sim::kNVMemRead, "NVMemRead failed, hr = 0x%8x"},
};

struct MatrixCase {
    StatePoint point;
    Kind kind;
};

std::vector<MatrixCase> AllCases() {
    std::vector<MatrixCase> cases;
    for (const StatePoint& point : kPoints) {
        for (const Kind kind : {Kind::Unplug, Kind::WrongReply, Kind::ZeroLength, Kind::ReadTimeout,
                                Kind::WriteTimeout, Kind::CorruptWord}) {
            // A corrupted word can only be noticed where words are compared: the verify pass.
            // A backup's read has nothing to compare with (see the report).
            if (kind == Kind::CorruptWord &&
                !(point.mode == TRANSFER_MODE_WRITE && point.command == sim::kNVMemRead)) {
                continue;
            }
            cases.push_back({point, kind});
        }
    }
    return cases;
}

class MachineOnProduct : public ProductTest {
  protected:
    MachineOnProduct() {
        for (uint32_t i = 0; i < 100; ++i) {
            m_data.push_back(0x5A000000u + i);
        }
    }

    sim::Fault FaultFor(Kind kind, uint8_t command) {
        sim::Fault fault;
        fault.command = command;
        switch (kind) {
            case Kind::Unplug:
                fault.kind = sim::FaultKind::UnplugBeforeCommand;
                break;
            case Kind::WrongReply:
                fault.kind = sim::FaultKind::WrongReplyCode;
                fault.replyCode = 0x7F;
                break;
            case Kind::ZeroLength:
                // The exchange asks once more after a reply of no length; both come back empty.
                fault.kind = sim::FaultKind::ZeroLengthReply;
                fault.repeat = 2;
                break;
            case Kind::ReadTimeout:
                fault.kind = sim::FaultKind::ReadTimeout;
                break;
            case Kind::WriteTimeout:
                fault.kind = sim::FaultKind::WriteTimeout;
                break;
            case Kind::CorruptWord:
                fault.kind = sim::FaultKind::CorruptReadWord;
                fault.wordIndex = 3;
                fault.xorMask = 0x80000000u;
                break;
        }
        return fault;
    }

    // Ticks until the machine is about to take step `extraTicks` in its `arrival`-th stay in the
    // state; false when it never gets there.
    bool RunTo(const StatePoint& point) {
        int arrivals = point.state == 0 ? 1 : 0;
        int previous = m_transfer->TracedStep();
        for (int i = 0; i < 10000 && !m_transfer->Ended(); ++i) {
            if (arrivals == point.arrival && m_transfer->TracedStep() == point.state) {
                break;
            }
            m_transfer->OnTick();
            if (m_transfer->TracedStep() == point.state && previous != point.state) {
                ++arrivals;
            }
            previous = m_transfer->TracedStep();
        }
        for (int i = 0; i < point.extraTicks; ++i) {
            m_transfer->OnTick();
        }
        return !m_transfer->Ended() && m_transfer->TracedStep() == point.state;
    }

    // Starts the machine on "Walk" in `mode`: a write of the test's 100 words, or a backup into
    // `path`.
    void SetUp(int mode, const std::string& path = std::string()) {
        CNVMemMap& walk = Region("Walk");
        m_transfer.emplace(mode == TRANSFER_MODE_READ
                               ? CTransfer::Read(walk, *m_api, path)
                               : CTransfer::Write(walk, *m_api, m_data.data(), 400, path));
    }

    std::vector<uint32_t> m_data;
    std::optional<CTransfer> m_transfer;
    TempFolder m_folder;
};

class FaultMatrix : public MachineOnProduct, public testing::WithParamInterface<MatrixCase> {};

}  // namespace

TEST_P(FaultMatrix, EndsWithFailureInItsStateAndSendsNothingMore) {
    const MatrixCase& c = GetParam();
    const std::string path = m_folder.Path("backup.kst");
    const std::vector<uint8_t> oldFile = {0x64, 0xA9, 0xCF, 0x52, 'o', 'l', 'd'};
    WriteBytes(path, oldFile);
    const std::vector<uint32_t> original = MemoryWords(0);

    SetUp(c.point.mode, path);
    ASSERT_TRUE(RunTo(c.point));

    m_product->Arm(FaultFor(c.kind, c.point.command));
    os::TraceCapture trace;
    m_transfer->OnTick();
    ASSERT_EQ(m_transfer->Result(), TRANSFER_FAILED) << trace.Text();
    EXPECT_EQ(m_transfer->TracedStep(), c.point.state);

    std::string expected = "CActionDialog::OnTimer: ";
    if (c.kind == Kind::CorruptWord) {
        expected += "state 8 verify failed page 0x";
    } else {
        const unsigned hr = c.kind == Kind::WrongReply ? 0x8000007Fu : 0x80004005u;
        char line[160];
        std::snprintf(line, sizeof line, c.point.failure, hr);
        expected += line;
        expected += "\n";
    }
    EXPECT_NE(trace.Text().find(expected), std::string::npos) << trace.Text();

    // Nothing further reaches the device, whatever the timers still deliver.
    const size_t sent = m_product->Log().size();
    for (int i = 0; i < 20; ++i) {
        m_transfer->OnTick();
    }
    EXPECT_EQ(m_product->Log().size(), sent);
    EXPECT_EQ(m_transfer->Result(), TRANSFER_FAILED);
    if (c.point.state < 9) {
        EXPECT_EQ(m_product->Count(sim::kNVMemEraseBackup), 0);
    }

    if (c.point.mode == TRANSFER_MODE_READ) {
        // No partial file; the old one is as it was.
        EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"backup.kst"});
        EXPECT_EQ(ReadBytes(path), oldFile);
        return;
    }
    // What the device is left with: its backup of the region is kept from the backup command
    // until the erase, so that a power cycle (here the unplug faults) brings the old region back;
    // a failure before the backup leaves the region untouched, one after the verify leaves the
    // new data.
    const bool unplugged = c.kind == Kind::Unplug;
    const bool backupKept = c.point.state >= 1 && c.point.state <= 9 && !unplugged;
    EXPECT_EQ(m_product->HasBackup(1), backupKept);
    if (c.point.state == 0 || (unplugged && c.point.state <= 9)) {
        EXPECT_EQ(MemoryWords(0), original);
    } else if (c.point.state >= 9) {
        EXPECT_EQ(MemoryWords(0), m_data);
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, FaultMatrix, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<MatrixCase>& info) {
                             return std::string(info.param.point.name) + "_" +
                                    KindName(info.param.kind);
                         });

struct BusyCase {
    const char* name;
    int state;
    int arrival;
    const char* line;
};

class BusyForever : public MachineOnProduct, public testing::WithParamInterface<BusyCase> {};

TEST_P(BusyForever, HoldsTheMachineInItsState) {
    const BusyCase& c = GetParam();
    SetUp(TRANSFER_MODE_WRITE);
    ASSERT_TRUE(RunTo({"", TRANSFER_MODE_WRITE, c.state, c.arrival, 0, 0, ""}));

    sim::Fault fault;
    fault.kind = sim::FaultKind::BusyForever;
    m_product->Arm(fault);
    m_product->ClearLog();
    os::TraceCapture trace;
    for (int i = 0; i < 300; ++i) {
        m_transfer->OnTick();
        m_clock.Advance(10);
    }
    EXPECT_EQ(m_transfer->Result(), TRANSFER_RUNNING);
    EXPECT_EQ(m_transfer->TracedStep(), c.state);
    EXPECT_EQ(m_product->Count(sim::kQueryStatus), 300);
    EXPECT_EQ(m_product->Log().size(), 300u);
    EXPECT_EQ(trace.Lines().back(), c.line);

    // The device comes back: the machine goes on to success.
    m_product->ClearFaults();
    for (int i = 0; i < 10000 && !m_transfer->Ended(); ++i) {
        m_transfer->OnTick();
    }
    EXPECT_EQ(m_transfer->Result(), TRANSFER_SUCCEEDED);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusyForever,
    testing::Values(BusyCase{"afterBackup", 1, 1,
                             "CActionDialog::OnTimer: state 1: QueryStatus reported busy 1"},
                    BusyCase{"afterAWrite", 6, 2,
                             "CActionDialog::OnTimer: state 6: QueryStatus reported busy 1"},
                    BusyCase{"afterErase", 10, 1,
                             "CActionDialog::OnTimer: state 10: QueryStatus reported error"}),
    CaseName());
