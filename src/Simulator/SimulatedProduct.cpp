/*
 * Emulates the product's command protocol in process. Output reports arriving from the bus in
 * OnOutputReport are decoded into a CommandRecord, matched against armed faults, run by Execute
 * against per-device state and the map contents held in the description, and answered by
 * SendReply, which queues an input report on the bus at the attached port. Faults can replace or
 * drop the reply, time out, unplug the product or plug other devices. PowerCycle unplugs, rolls
 * back any uncommitted backup and may schedule a replug; a SetMode to mode 2 triggers it after the
 * reply. Latency paces every report, and the command log is readable through Commands and Count.
 */
#include "Simulator/SimulatedProduct.h"

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "Platform/Os/Clock.h"

namespace sim {

// Names a command code for log lines; any unlisted code gives "Unknown".
const char* CommandName(uint8_t command) {
    switch (command) {
        case kQueryStatus:
            return "QueryStatus";
        case kQueryProtocol:
            return "QueryProtocol";
        case kQueryDeviceName:
            return "QueryDeviceName";
        case kQueryNumDevices:
            return "QueryNumDevices";
        case kQueryNVMemMap:
            return "QueryNVMemMap";
        case kNVMemRead:
            return "NVMemRead";
        case kNVMemBackup:
            return "NVMemBackup";
        case kNVMemWrite:
            return "NVMemWrite";
        case kNVMemEraseBackup:
            return "NVMemEraseBackup";
        case kQueryNVMemMapVersion:
            return "QueryNVMemMapVersion";
        case kSetMode:
            return "SetMode";
        default:
            return "Unknown";
    }
}

// Builds one log line in a 160-byte buffer. be32 reads a big-endian word at an offset, or 0 when
// the payload is too short. add appends only while n is still inside the buffer, so a truncated
// line stops growing instead of writing past the end. Example: NVMemRead on device 1 with page 2,
// offset 0x10, len 64 answered 0x33 gives "NVMemRead dev=1 page=0x2 offset=0x10 len=64 -> 0x33".
std::string CommandRecord::ToString() const {
    char text[160];
    int n = std::snprintf(text, sizeof text, "%s dev=%u", CommandName(command), device);
    auto be32 = [&](size_t at) {
        return at + 4 <= payload.size() ? GetBE32(payload.data() + at) : 0u;
    };
    auto add = [&](const char* format, auto... args) {
        if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), format, args...);
        }
    };
    switch (command) {
        case kQueryNVMemMap:
        case kQueryNVMemMapVersion:
        case kNVMemBackup:
            add(" map=%u", be32(0));
            break;
        case kSetMode:
            add(" mode=%u", be32(0));
            break;
        case kNVMemRead:
            add(" page=0x%x offset=0x%x len=%u", be32(0), be32(4), be32(8));
            break;
        case kNVMemWrite:
            // A write's first byte is the more flag, the low 24 bits of the first word are the
            // page, and the data is whatever follows the 8-byte header.
            add(" more=%u page=0x%x offset=0x%x len=%zu", payload.empty() ? 0u : payload[0],
                be32(0) & 0xFFFFFFu, be32(4), payload.size() >= 8 ? payload.size() - 8 : 0);
            break;
        default:
            break;
    }
    // A negative reply means the record holds no reply code, and it is printed as "none".
    if (reply >= 0) {
        add(" -> 0x%02x", static_cast<unsigned>(reply));
    } else {
        add(" -> %s", "none");
    }
    return text;
}

// One DeviceState per described device. The map contents are padded with 0xFF or cut to maxSize,
// so Locate's maxSize bounds keep every memcpy in Execute inside the content; the faults in the
// description are armed next.
SimulatedProduct::SimulatedProduct(ProductDescription description)
    : m_description(std::move(description)), m_devices(m_description.devices.size()) {
    // Every access is bounded by maxSize: make the content match it whatever the caller built.
    for (DeviceDescription& device : m_description.devices) {
        for (MapDescription& map : device.maps) {
            map.content.resize(map.maxSize, 0xFF);
        }
    }
    for (const Fault& fault : m_description.faults) {
        Arm(fault);
    }
}

hid::Attributes SimulatedProduct::GetAttributes() const {
    return {m_description.vendorId, m_description.productId};
}

// While m_bus is null, SendReply, PowerCycle and AddOtherDevice do nothing.
void SimulatedProduct::OnAttached(hid::SimulatedBackend& bus, int port) {
    m_bus = &bus;
    m_port = port;
}

void SimulatedProduct::OnDetached() {
    m_bus = nullptr;
    m_port = 0;
}

// An armed fault starts with seen and hits at zero; MatchFault advances both.
void SimulatedProduct::Arm(const Fault& fault) {
    m_faults.push_back({fault, 0, 0});
}

// Also ends a busy state left on by a BusyForever fault.
void SimulatedProduct::ClearFaults() {
    m_faults.clear();
    m_busyForever = false;
}

std::vector<uint8_t> SimulatedProduct::Commands() const {
    std::vector<uint8_t> codes;
    for (const CommandRecord& record : m_log) {
        codes.push_back(record.command);
    }
    return codes;
}

int SimulatedProduct::Count(uint8_t command) const {
    return static_cast<int>(std::count_if(m_log.begin(), m_log.end(),
                                          [&](const auto& r) { return r.command == command; }));
}

// deviceIndex is 1-based like the device byte of a command, mapIndex is 0-based; out-of-range
// indices give null.
std::vector<uint8_t>* SimulatedProduct::Memory(int deviceIndex, int mapIndex) {
    if (deviceIndex < 1 || static_cast<size_t>(deviceIndex) > m_description.devices.size()) {
        return nullptr;
    }
    auto& maps = m_description.devices[static_cast<size_t>(deviceIndex) - 1].maps;
    if (mapIndex < 0 || static_cast<size_t>(mapIndex) >= maps.size()) {
        return nullptr;
    }
    return &maps[static_cast<size_t>(mapIndex)].content;
}

bool SimulatedProduct::HasBackup(int deviceIndex) const {
    return deviceIndex >= 1 && static_cast<size_t>(deviceIndex) <= m_devices.size() &&
           m_devices[static_cast<size_t>(deviceIndex) - 1].hasBackup;
}

uint32_t SimulatedProduct::Mode(int deviceIndex) const {
    if (deviceIndex < 1 || static_cast<size_t>(deviceIndex) > m_devices.size()) {
        return 0;
    }
    return m_devices[static_cast<size_t>(deviceIndex) - 1].mode;
}

// Scans armed faults in arm order and fires the first one that is due. CorruptReadWord matches
// only NVMemRead, whatever its command field. seen counts matching commands; the fault fires from
// its occurrence-th match on, and hits counts firings. repeat of 1 or more removes it after that
// many hits; below 1 it stays armed. Faults after the one that fires are not counted for this
// command. Example: occurrence 3, repeat 1 fires on the third matching command, then is gone.
std::optional<Fault> SimulatedProduct::MatchFault(uint8_t command) {
    for (size_t i = 0; i < m_faults.size(); ++i) {
        ArmedFault& armed = m_faults[i];
        const Fault& f = armed.fault;
        const bool matches = f.kind == FaultKind::CorruptReadWord
                                 ? command == kNVMemRead
                                 : (f.command == kAnyCommand || f.command == command);
        if (!matches) {
            continue;
        }
        ++armed.seen;
        if (armed.seen < f.occurrence) {
            continue;
        }
        ++armed.hits;
        const Fault hit = f;
        if (hit.repeat >= 1 && armed.hits >= hit.repeat) {
            m_faults.erase(m_faults.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return hit;
    }
    return std::nullopt;
}

// Maps a page, offset and length to a map and byte offset. A map's pages start at startAddress /
// pageSize and number ceil(maxSize / pageSize). Example: start 0x4000, page size 0x400, max 0x1000
// covers pages 16 to 19; page 17 offset 0x10 gives byte 0x410. The first map whose page range
// holds the page decides: an access crossing the page end or the map end fails rather than trying
// later maps. Maps with page size 0 are skipped.
bool SimulatedProduct::Locate(DeviceState&, size_t deviceIndex, uint32_t page, uint32_t offset,
                              uint32_t length, size_t& mapIndex, size_t& byteOffset) const {
    const auto& maps = m_description.devices[deviceIndex].maps;
    for (size_t i = 0; i < maps.size(); ++i) {
        const MapDescription& map = maps[i];
        if (map.pageSize == 0) {
            continue;
        }
        const uint64_t first = map.startAddress / map.pageSize;
        const uint64_t pages = (uint64_t{map.maxSize} + map.pageSize - 1) / map.pageSize;
        if (page < first || page >= first + pages) {
            continue;
        }
        const uint64_t at = (page - first) * map.pageSize + offset;
        if (uint64_t{offset} + length > map.pageSize || at + length > map.maxSize) {
            return false;
        }
        mapIndex = i;
        byteOffset = static_cast<size_t>(at);
        return true;
    }
    return false;
}

// device is 1-based. Each case sets reply.code and, for data replies, the payload and length;
// error replies set only the code. needs rejects payloads shorter than a command requires. putName
// copies at most kNameField bytes and adds no terminator.
void SimulatedProduct::Execute(uint8_t command, uint8_t device, const uint8_t* payload,
                               size_t length, Reply& reply) {
    if (device < 1 || device > m_devices.size()) {
        reply.code = kBadArgument;
        return;
    }
    const size_t index = device - 1u;
    DeviceState& state = m_devices[index];
    DeviceDescription& desc = m_description.devices[index];
    auto needs = [&](size_t bytes) {
        if (length < bytes) {
            reply.code = kBadArgument;
            return false;
        }
        return true;
    };
    auto putName = [&](const std::string& text, uint8_t* field) {
        std::memcpy(field, text.data(), std::min(text.size(), kNameField));
    };

    switch (command) {
        case kQueryStatus: {
            // A BusyForever fault keeps every status busy; otherwise busyPolls counts down one per
            // status query after a backup, final write or erase.
            uint32_t status = m_busyForever ? kBusyStatus : 0;
            if (state.busyPolls > 0) {
                --state.busyPolls;
                status = kBusyStatus;
            }
            reply.code = 0x11;
            PutBE32(reply.payload, status);
            reply.length = 4;
            return;
        }
        case kQueryProtocol:
            reply.code = 0x13;
            PutBE32(reply.payload, m_description.protocol);
            reply.length = 4;
            return;
        case kQueryDeviceName:
            reply.code = 0x15;
            putName(desc.name, reply.payload);
            reply.length = kNameField;
            return;
        case kQueryNumDevices:
            reply.code = 0x17;
            PutBE32(reply.payload, static_cast<uint32_t>(m_devices.size()));
            reply.length = 4;
            return;
        case kQueryNVMemMap:
        case kQueryNVMemMapVersion: {
            if (!needs(4)) {
                return;
            }
            const uint32_t mapIndex = GetBE32(payload);
            // The map index is unsigned, so this single comparison rejects every bad index.
            if (mapIndex >= desc.maps.size()) {
                reply.code = kNoSuchMap;
                return;
            }
            const MapDescription& map = desc.maps[mapIndex];
            if (command == kQueryNVMemMapVersion) {
                reply.code = 0x3D;
                putName(map.version, reply.payload);
                reply.length = kNameField;
                return;
            }
            // The 48-byte map record holds type, flags, a big-endian 16-bit file type, then start
            // address, page size and max size as big-endian words, then the name from byte 16.
            reply.code = 0x31;
            reply.payload[0] = map.memType;
            reply.payload[1] = map.flags;
            PutBE16(reply.payload + 2, map.fileType);
            PutBE32(reply.payload + 4, map.startAddress);
            PutBE32(reply.payload + 8, map.pageSize);
            PutBE32(reply.payload + 12, map.maxSize);
            putName(map.name, reply.payload + 16);
            reply.length = 48;
            return;
        }
        case kNVMemRead: {
            if (!needs(12)) {
                return;
            }
            const uint32_t readLength = GetBE32(payload + 8);
            size_t mapIndex = 0;
            size_t at = 0;
            // Capping at kMaxPayload keeps the copy inside reply.payload; Locate keeps it inside
            // the map.
            if (readLength > kMaxPayload ||
                !Locate(state, index, GetBE32(payload), GetBE32(payload + 4), readLength, mapIndex,
                        at)) {
                reply.code = kBadArgument;
                return;
            }
            std::memcpy(reply.payload, desc.maps[mapIndex].content.data() + at, readLength);
            reply.code = 0x33;
            reply.length = readLength;
            return;
        }
        case kNVMemBackup: {
            if (!needs(4)) {
                return;
            }
            const uint32_t mapIndex = GetBE32(payload);
            if (mapIndex >= desc.maps.size()) {
                reply.code = kNoSuchMap;
                return;
            }
            // Each device keeps a single backup, of one map; another backup replaces it.
            state.hasBackup = true;
            state.backupMap = mapIndex;
            state.backup = desc.maps[mapIndex].content;
            state.busyPolls = m_description.busyPolls;
            reply.code = kReplyDone;
            return;
        }
        case kNVMemWrite: {
            if (!needs(8)) {
                return;
            }
            const bool more = payload[0] != 0;
            // The page shares its word with the more flag, so only its low 24 bits count. The data
            // must be whole 4-byte words. A chunk with more set gets an ack and no busy time; the
            // last one gets done and busy polls.
            const uint32_t page = GetBE32(payload) & 0xFFFFFFu;
            const uint32_t dataLength = static_cast<uint32_t>(length - 8);
            size_t mapIndex = 0;
            size_t at = 0;
            if (dataLength % 4 != 0 ||
                !Locate(state, index, page, GetBE32(payload + 4), dataLength, mapIndex, at)) {
                reply.code = kBadArgument;
                return;
            }
            std::memcpy(desc.maps[mapIndex].content.data() + at, payload + 8, dataLength);
            if (more) {
                reply.code = kReplyAck;
            } else {
                reply.code = kReplyDone;
                state.busyPolls = m_description.busyPolls;
            }
            return;
        }
        // Erasing the backup commits the update, so a later PowerCycle has nothing to roll back;
        // Persist writes the maps to their files when persistence is on. This command reads no
        // payload.
        case kNVMemEraseBackup:
            state.hasBackup = false;
            state.backup.clear();
            state.backup.shrink_to_fit();
            state.busyPolls = m_description.busyPolls;
            Persist(index);
            reply.code = kReplyDone;
            return;
        case kSetMode: {
            if (!needs(4)) {
                return;
            }
            const uint32_t mode = GetBE32(payload);
            // Only modes 0 to 2 are accepted; mode 2 causes a reset in OnOutputReport after the
            // ack.
            if (mode > 2) {
                reply.code = kBadArgument;
                return;
            }
            state.mode = mode;
            reply.code = kReplyAck;
            return;
        }
        default:
            reply.code = kUnknownCommand;
            return;
    }
}

// Under a clock that is not the real one, the wait goes through that clock's Sleep.
void SimulatedProduct::Latency() {
    // Even a zero-length nanosleep costs tens of microseconds: skip it.
    const uint32_t latency = m_description.latencyMs;
    if (latency == 0) {
        return;
    }
    if (dynamic_cast<os::RealClock*>(&os::CurrentClock()) == nullptr) {
        os::CurrentClock().Sleep(latency);
        return;
    }
    // On real time a report takes the next slot of a frame clock, as on the bus itself: waiting
    // for absolute slot ends keeps the sleeps' own overshoot from adding up report after report.
    const auto slot = std::chrono::milliseconds(latency);
    const auto now = std::chrono::steady_clock::now();
    // Example with 1 ms slots: a report at t + 1.2 ms after a slot that ended at t + 1 keeps the
    // clock and waits until t + 2; a report arriving after t + 2 restarts the clock from its own
    // time.
    if (m_slotEnd + slot < now) {
        m_slotEnd = now;  // idle for more than a slot: the clock starts afresh
    }
    m_slotEnd += slot;
    std::this_thread::sleep_until(m_slotEnd);
}

// Report layout: byte 0 is the input report id, the magic word follows, then the reply code at
// byte 5 and the frame length at byte 6, which is the header plus the payload length, or 0 for a
// zero-length fault reply; the payload follows the header. Latency runs before the report is
// queued.
void SimulatedProduct::SendReply(const Reply& reply, bool zeroLength) {
    if (m_bus == nullptr) {
        return;
    }
    Latency();
    uint8_t report[kReportSize] = {};
    report[0] = kInputReportId;
    PutBE32(report + 1, kFrameMagic);
    report[5] = reply.code;
    report[6] = zeroLength ? 0 : static_cast<uint8_t>(kFrameHeader + reply.length);
    std::memcpy(report + 1 + kFrameHeader, reply.payload, reply.length);
    m_bus->QueueInput(m_port, report, sizeof report);
}

// Unplugs at once and rolls back any map whose backup was never erased, clearing busy polls and
// mode. The replug runs later on the bus timer through a weak pointer, so a product already
// destroyed, or no longer attached, is left alone.
void SimulatedProduct::PowerCycle(bool replug, uint32_t offMs) {
    if (m_bus == nullptr) {
        return;
    }
    m_bus->Unplug(m_port);
    ++m_resets;
    for (size_t i = 0; i < m_devices.size(); ++i) {
        DeviceState& state = m_devices[i];
        // Booting with a backup still kept means the update never committed: take it back.
        if (state.hasBackup) {
            m_description.devices[i].maps[state.backupMap].content = state.backup;
            state.hasBackup = false;
            state.backup.clear();
        }
        state.busyPolls = 0;
        state.mode = 0;
    }
    if (replug) {
        std::weak_ptr<SimulatedProduct> weak = weak_from_this();
        m_bus->Schedule(offMs, [weak] {
            std::shared_ptr<SimulatedProduct> self = weak.lock();
            if (self && self->m_bus != nullptr) {
                self->m_bus->Replug(self->m_port);
            }
        });
    }
}

// Only when persistence is on, and only maps with a persist file are written; a failed write is
// reported on standard error and not returned.
void SimulatedProduct::Persist(size_t deviceIndex) {
    if (!m_description.persist) {
        return;
    }
    for (const MapDescription& map : m_description.devices[deviceIndex].maps) {
        if (!map.persistFile.empty() && !WriteFileAtomically(map.persistFile, map.content)) {
            std::fprintf(stderr, "q5sim: cannot write %s\n", map.persistFile.c_str());
        }
    }
}

// Plugs the device on a port the bus picks; a non-zero removeAfterMs takes it off again after that
// time, while 0 leaves it plugged.
void SimulatedProduct::AddOtherDevice(std::shared_ptr<hid::VirtualDevice> device,
                                      uint32_t removeAfterMs) {
    if (m_bus == nullptr) {
        return;
    }
    const int port = m_bus->Plug(std::move(device));
    if (port > 0 && removeAfterMs > 0) {
        hid::SimulatedBackend* bus = m_bus;
        // The timer belongs to the bus, so the bus is alive when it runs.
        bus->Schedule(removeAfterMs, [bus, port] { bus->Remove(port); });
    }
}

// Latency paces the output report itself. A null, empty or wrongly numbered report is accepted and
// ignored, with nothing logged.
hid::IoResult SimulatedProduct::OnOutputReport(const uint8_t* data, size_t length) {
    Latency();
    if (data == nullptr || length < 1 || data[0] != kOutputReportId) {
        return hid::IoResult::Done;
    }
    uint8_t frame[kMaxFrame] = {};
    // Copies at most kMaxFrame bytes after the report id into a zeroed frame, so fields beyond a
    // short report read as zero.
    const size_t frameBytes = std::min(length - 1, kMaxFrame);
    std::memcpy(frame, data + 1, frameBytes);

    CommandRecord record;
    record.command = frame[4];
    record.device = frame[7];
    const uint8_t lengthByte = frame[5];
    // A frame shorter than its header, with the wrong magic, or a length byte below the header or
    // beyond the bytes received, is bad: its payload is empty and it is answered kBadFrame, though
    // fault matching and logging still happen.
    const bool badFrame = frameBytes < kFrameHeader || GetBE32(frame) != kFrameMagic ||
                          lengthByte < kFrameHeader || lengthByte > frameBytes;
    const size_t payloadLength = badFrame ? 0 : lengthByte - kFrameHeader;
    record.payload.assign(frame + kFrameHeader, frame + kFrameHeader + payloadLength);
    record.report.assign(data, data + std::min(length, kReportSize));

    const std::optional<Fault> fault = MatchFault(record.command);
    if (fault) {
        record.faulted = true;
        record.fault = fault->kind;
    }

    Reply reply;
    bool zeroLength = false;
    bool send = true;
    if (fault) {
        // The kinds that return here never run the command. UnplugBeforeCommand power-cycles,
        // replugs only when delayMs is above 0, and fails the write as not connected; WriteTimeout
        // fails it as timed out; ReadTimeout accepts it and sends nothing back.
        switch (fault->kind) {
            case FaultKind::UnplugBeforeCommand:
                m_log.push_back(record);
                PowerCycle(fault->delayMs > 0, fault->delayMs);
                return hid::IoResult::NotConnected;
            case FaultKind::WriteTimeout:
                m_log.push_back(record);
                return hid::IoResult::TimedOut;
            case FaultKind::ReadTimeout:
                m_log.push_back(record);
                return hid::IoResult::Done;
            // WrongReplyCode sends just the fault's code with an empty payload; ZeroLengthReply
            // sends a frame whose length byte is 0; EmptyReport queues a report of no bytes;
            // CustomReply queues the fault's raw bytes, logging byte 5, the reply code position,
            // when present.
            case FaultKind::WrongReplyCode:
                reply.code = fault->replyCode;
                record.reply = reply.code;
                m_log.push_back(record);
                SendReply(reply, false);
                return hid::IoResult::Done;
            case FaultKind::ZeroLengthReply:
                record.reply = 0;
                m_log.push_back(record);
                SendReply(reply, true);
                return hid::IoResult::Done;
            case FaultKind::EmptyReport:
                m_log.push_back(record);
                if (m_bus != nullptr) {
                    Latency();
                    const uint8_t none = 0;
                    m_bus->QueueInput(m_port, &none, 0);
                }
                return hid::IoResult::Done;
            case FaultKind::CustomReply:
                record.reply = fault->report.size() > 5 ? fault->report[5] : -1;
                m_log.push_back(record);
                if (m_bus != nullptr) {
                    Latency();
                    m_bus->QueueInput(m_port, fault->report.data(),
                                      std::min(fault->report.size(), kReportSize));
                }
                return hid::IoResult::Done;
            // These kinds go on to run the command: BusyForever sets the flag first, so this very
            // status query already reports busy, and SecondProduct and ForeignDevice plug their
            // device before the reply.
            case FaultKind::UnplugAfterCommand:
                send = false;
                break;
            case FaultKind::BusyForever:
                m_busyForever = true;
                break;
            case FaultKind::SecondProduct:
                AddOtherDevice(std::make_shared<SimulatedProduct>(DefaultProduct()),
                               fault->delayMs);
                break;
            case FaultKind::ForeignDevice:
                AddOtherDevice(std::make_shared<hid::ForeignDevice>(), fault->delayMs);
                break;
            case FaultKind::CorruptReadWord:
                break;
        }
    }

    if (badFrame) {
        reply.code = kBadFrame;
    } else {
        Execute(record.command, record.device, frame + kFrameHeader, payloadLength, reply);
    }
    // Flips bits in one word of a successful read, only when the whole word lies within the reply:
    // wordIndex 2 on a 16-byte read XORs bytes 8 to 11 with the mask.
    if (fault && fault->kind == FaultKind::CorruptReadWord && reply.code == 0x33 &&
        fault->wordIndex >= 0 && static_cast<size_t>(fault->wordIndex) * 4 + 4 <= reply.length) {
        uint8_t* word = reply.payload + static_cast<size_t>(fault->wordIndex) * 4;
        PutBE32(word, GetBE32(word) ^ fault->xorMask);
    }
    // Only UnplugAfterCommand clears send, so fault is set here: the command has run, memory may
    // have changed, but no reply goes out before the power cycle.
    if (!send) {
        m_log.push_back(record);
        PowerCycle(fault->delayMs > 0, fault->delayMs);
        return hid::IoResult::Done;
    }
    record.reply = reply.code;
    m_log.push_back(record);
    SendReply(reply, zeroLength);
    // A reset answers first, then drops off the bus for resetMs.
    if (!badFrame && record.command == kSetMode && reply.code == kReplyAck &&
        m_devices[record.device - 1u].mode == 2) {
        PowerCycle(true, m_description.resetMs);
    }
    return hid::IoResult::Done;
}

}  // namespace sim
