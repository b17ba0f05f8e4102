// The faults the simulated product can be armed with, from C++ (SimulatedProduct::Arm), from the
// "faults" of a description file or from q5sim's --fault option (docs/simulator.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind {
    // The product leaves the bus as the command is written: the write gives NotConnected and the
    // command is lost. With delayMs > 0 it plugs back in (same path) delayMs later.
    UnplugBeforeCommand,
    // The product carries out the command, then leaves the bus before replying: the read gives
    // NotConnected. Replug as above.
    UnplugAfterCommand,
    // The reply carries `replyCode` instead of the expected code; the command is not carried out.
    WrongReplyCode,
    // The reply's length byte is 0 ("no reply yet"); the command is not carried out.
    ZeroLengthReply,
    // The command is not taken and no reply comes: the read times out.
    ReadTimeout,
    // The write of the command times out; the product never sees it.
    WriteTimeout,
    // Only matches NVMemRead: word `wordIndex` of the reply is XORed with `xorMask`; memory is
    // unchanged.
    CorruptReadWord,
    // From this command on, QueryStatus answers busy until ClearFaults().
    BusyForever,
    // A second product (the default one) is plugged in at the next free port; with delayMs > 0 it
    // is removed again delayMs later. The command itself is answered normally.
    SecondProduct,
    // An input report of 0 bytes comes back; the command is not carried out.
    EmptyReport,
    // `report` is sent as the input report as it stands (byte 0 is the report id, at most 64
    // bytes): any reply code, length byte or payload. The command is not carried out.
    CustomReply,
    // A HID mouse (other ids) is plugged in at the next free port and removed delayMs later
    // (stays when delayMs is 0). The command itself is answered normally.
    ForeignDevice,
};

inline constexpr int kAnyCommand = -1;

struct Fault {
    FaultKind kind = FaultKind::ReadTimeout;
    // Command code that triggers it (e.g. kNVMemWrite), or kAnyCommand for any frame.
    int command = kAnyCommand;
    // Triggers at the occurrence-th matching frame counted from Arm() (1: the next one)...
    int occurrence = 1;
    // ...and for that many consecutive matching frames (below 1: every one until ClearFaults).
    int repeat = 1;
    uint32_t delayMs = 0;
    uint8_t replyCode = 0x7F;
    int wordIndex = 0;
    uint32_t xorMask = 0x00000001;
    // The unit (from 1) of a product with several units that the fault is armed on; 0: every one.
    int unit = 0;
    // Initialised here so that designated initializers may leave it out without a warning.
    std::vector<uint8_t> report = {};
};

// The kind's name as written in description files and --fault ("UnplugAfterCommand", ...).
const char* FaultKindName(FaultKind kind);
bool FaultKindFromName(const std::string& name, FaultKind& kind);

}  // namespace sim
