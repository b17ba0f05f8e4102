/*
 * Builds the request frames of the device commands, runs each exchange through Send and decodes
 * the big-endian replies into host values. Each command method loads the reply code it expects
 * into a status byte, Send swaps it for the code the device gave and fails when the two differ,
 * recording a one-line failure text. Memory reads and writes cut their lengths to whole words of
 * at most one chunk. The map queries decode from static reply buffers, so exchanges must not run
 * concurrently.
 */
#include "Morvel/Protocol/MorvelApi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Baselib/Endian.h"
#include "Platform/Os/Trace.h"

namespace {

// The size of the request and answer buffers of one exchange; the payload gets what the frame
// header leaves.
constexpr size_t kBufferSize = 256;

// Replies of the map queries land in these; the queries are not re-entrant, like every exchange.
uint8_t s_mapReply[48];
uint8_t s_versionReply[32];

// A string field of 32 bytes ends at its first zero byte, or holds all 32 bytes.
std::string FieldString(const uint8_t* field, size_t width) {
    // Example: "abc" followed by a zero gives "abc"; a field with no zero byte gives all `width`
    // bytes.
    const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, width));
    return std::string(reinterpret_cast<const char*>(field),
                       end != nullptr ? static_cast<size_t>(end - field) : width);
}

// Memory data lengths are whole words of at most one chunk; anything else is cut to that.
uint32_t ChunkLength(uint32_t length) {
    // The length is capped at one chunk, then its low two bits are cleared, e.g. 10 bytes become 8
    // when the chunk limit is above 10.
    return std::min(length, MORVEL_MAX_CHUNK_BYTES) & ~3u;
}

}  // namespace

const char* MorvelApi::CommandName(uint8_t command) {
    switch (command) {
        case CMD_QUERY_STATUS:
            return "QueryStatus";
        case CMD_QUERY_PROTOCOL:
            return "QueryProtocol";
        case CMD_QUERY_DEVICE_NAME:
            return "QueryDeviceName";
        case CMD_QUERY_NUM_DEVICES:
            return "QueryNumDevices";
        case CMD_QUERY_NVMEM_MAP:
            return "QueryNVMemMap";
        case CMD_NVMEM_READ:
            return "NVMemRead";
        case CMD_NVMEM_BACKUP:
            return "NVMemBackup";
        case CMD_NVMEM_WRITE:
            return "NVMemWrite";
        case CMD_NVMEM_ERASE_BACKUP:
            return "NVMemEraseBackup";
        case CMD_QUERY_NVMEM_MAP_VERSION:
            return "QueryNVMemMapVersion";
        case CMD_SET_MODE:
            return "SetMode";
        default:
            // Unknown codes get a generic word so failure texts still read as a sentence.
            return "command";
    }
}

HRESULT MorvelApi::Send(uint8_t command, uint8_t device, uint8_t& status, const uint8_t* payload,
                        size_t payloadLength, uint8_t* reply, size_t expectedReplySize) {
    // `status` comes in as the reply code this command expects and goes out as the code the device
    // gave, or 0 when no answer came.
    const uint8_t expected = status;
    uint8_t request[kBufferSize] = {};
    uint8_t answer[kBufferSize] = {};
    status = 0;

    // The length byte counts the whole frame; a payload that cannot be counted in it is cut so the
    // frame stays inside the buffer (the transport then refuses the oversized frame).
    payloadLength = std::min(payloadLength, kBufferSize - MORVEL_FRAME_HEADER);
    // Frame layout: the magic big-endian at 0, the command at 4, the whole frame's length at 5, a
    // zero byte at 6, the device at 7, then the payload.
    PutBE32(request, MORVEL_FRAME_MAGIC);
    request[4] = command;
    request[5] = static_cast<uint8_t>(payloadLength + MORVEL_FRAME_HEADER);
    request[6] = 0;
    request[7] = device;
    if (payloadLength > 0) {
        std::memcpy(request + MORVEL_FRAME_HEADER, payload, payloadLength);
    }
    if (!USBSendCommand(request, payloadLength + MORVEL_FRAME_HEADER, answer)) {
        // The failure text starts with the command's name, e.g. "NVMemWrite: " followed by what
        // the transport reported.
        m_failure = std::string(CommandName(command)) + ": " + LastFailure();
        return E_FAIL;
    }
    status = answer[4];
    if (status != expected) {
        char text[96];
        std::snprintf(text, sizeof text, "%s: the device answered 0x%02x, not 0x%02x",
                      CommandName(command), status, expected);
        m_failure = text;
        // A reply with the wrong code is turned into an HRESULT from that code, so callers can
        // tell device answers from transport failures.
        return HResultFromReplyCode(status);
    }
    const int announced = static_cast<int>(answer[5]) - static_cast<int>(MORVEL_FRAME_HEADER);
    // A reply of unexpected length is only traced; the exchange still counts as a success.
    if (announced != static_cast<int>(expectedReplySize)) {
        Trace("MorvelApi::Send: reply length was %d, expected %d\n", announced,
              static_cast<int>(expectedReplySize));
    }
    if (reply != nullptr && expectedReplySize > 0) {
        // The copy never reads past the answer buffer, even when the expected size is larger than
        // a frame can hold.
        std::memcpy(reply, answer + MORVEL_FRAME_HEADER,
                    std::min(expectedReplySize, kBufferSize - MORVEL_FRAME_HEADER));
    }
    return S_OK;
}

HRESULT MorvelApi::QueryStatus(uint8_t device, uint32_t& status) {
    uint8_t code = 0x11;
    uint8_t reply[4] = {};
    const HRESULT hr = Send(CMD_QUERY_STATUS, device, code, nullptr, 0, reply, sizeof reply);
    if (SUCCEEDED(hr)) {
        // The four reply bytes are big-endian on the wire and come out as a host-order value.
        status = GetBE32(reply);
        Trace("MorvelApi::QueryStatus OK, status = %d\n", code);
    } else {
        Trace("MorvelApi::QueryStatus failed: 0x%02x\n", code);
    }
    return hr;
}

HRESULT MorvelApi::QueryProtocol(uint8_t device, uint32_t& protocol) {
    uint8_t code = 0x13;
    uint8_t reply[4] = {};
    const HRESULT hr = Send(CMD_QUERY_PROTOCOL, device, code, nullptr, 0, reply, sizeof reply);
    if (SUCCEEDED(hr)) {
        protocol = GetBE32(reply);
        Trace("MorvelApi::QueryProtocol OK\n");
    } else {
        Trace("MorvelApi::QueryProtocol failed: 0x%02x\n", code);
    }
    return hr;
}

HRESULT MorvelApi::QueryDeviceName(uint8_t device, std::string& name) {
    uint8_t code = 0x15;
    uint8_t reply[32] = {};
    const HRESULT hr = Send(CMD_QUERY_DEVICE_NAME, device, code, nullptr, 0, reply, sizeof reply);
    if (SUCCEEDED(hr)) {
        // The name ends at its first zero byte or fills all 32 bytes.
        name = FieldString(reply, sizeof reply);
        Trace("MorvelApi::QueryDeviceName OK\n");
    } else {
        Trace("MorvelApi::QueryDeviceName failed: 0x%02x\n", code);
    }
    return hr;
}

HRESULT MorvelApi::QueryNumDevices(uint8_t device, uint32_t& count) {
    uint8_t code = 0x17;
    uint8_t reply[4] = {};
    const HRESULT hr = Send(CMD_QUERY_NUM_DEVICES, device, code, nullptr, 0, reply, sizeof reply);
    if (SUCCEEDED(hr)) {
        count = GetBE32(reply);
        Trace("MorvelApi::QueryNumDevices OK\n");
    } else {
        Trace("MorvelApi::QueryNumDevices failed: 0x%02x\n", code);
    }
    return hr;
}

HRESULT MorvelApi::QueryNVMemMap(uint8_t device, int32_t mapIndex, uint8_t& memType, uint8_t& flags,
                                 uint16_t& fileType, uint32_t& startAddress, uint32_t& pageSize,
                                 uint32_t& maxSize, std::string& name) {
    uint8_t code = 0x31;
    uint8_t payload[4];
    // The map index goes out as its two's-complement bits, big-endian.
    PutBE32(payload, static_cast<uint32_t>(mapIndex));
    const HRESULT hr = Send(CMD_QUERY_NVMEM_MAP, device, code, payload, sizeof payload, s_mapReply,
                            sizeof s_mapReply);
    if (SUCCEEDED(hr)) {
        // Reply layout: memory type at 0, flags at 1, file type at 2, start address at 4, page
        // size at 8, maximum size at 12, then a 32-byte name from 16, filling all 48 bytes.
        memType = s_mapReply[0];
        flags = s_mapReply[1];
        fileType = GetBE16(s_mapReply + 2);
        startAddress = GetBE32(s_mapReply + 4);
        pageSize = GetBE32(s_mapReply + 8);
        maxSize = GetBE32(s_mapReply + 12);
        name = FieldString(s_mapReply + 16, 32);
        Trace(
            "MorvelApi::QueryNVMemMap OK: memType=%d, flags=0x%02x, fileType=%d, "
            "startAddress=0x%x, pageSize=0x%x, maxSize=0x%x, name='%s'\n",
            memType, flags, fileType, startAddress, pageSize, maxSize, name.c_str());
    } else if (code == MORVEL_REPLY_NO_SUCH_MAP) {
        Trace("MorvelApi::QueryNVMemMap failed: no such map\n");
    }
    return hr;
}

HRESULT MorvelApi::NVMemRead(uint8_t device, uint32_t page, uint32_t offset, uint32_t* words,
                             uint32_t length) {
    length = ChunkLength(length);
    uint8_t code = 0x33;
    uint8_t payload[12];
    PutBE32(payload, page);
    PutBE32(payload + 4, offset);
    PutBE32(payload + 8, length);
    // The reply is at most one chunk, the limit ChunkLength just applied, and `words` must hold
    // length / 4 words.
    uint8_t reply[MORVEL_MAX_CHUNK_BYTES] = {};
    const HRESULT hr = Send(CMD_NVMEM_READ, device, code, payload, sizeof payload, reply, length);
    if (SUCCEEDED(hr)) {
        for (uint32_t at = 0; at < length; at += 4) {
            // Each big-endian word of the reply becomes a host-order word.
            words[at / 4] = GetBE32(reply + at);
        }
        Trace("MorvelApi::NVMemRead OK: read %d bytes\n", static_cast<int>(length));
    } else {
        Trace("MorvelApi::NVMemRead failed: 0x%02x\n", code);
    }
    return hr;
}

HRESULT MorvelApi::NVMemBackup(uint8_t device, int32_t mapIndex) {
    uint8_t code = 0x01;
    uint8_t payload[4];
    PutBE32(payload, static_cast<uint32_t>(mapIndex));
    const HRESULT hr = Send(CMD_NVMEM_BACKUP, device, code, payload, sizeof payload, nullptr, 0);
    if (SUCCEEDED(hr)) {
        Trace("MorvelApi::NVMemBackup OK\n");
    } else {
        Trace("MorvelApi::NVMemBackup failed: 0x%02x\n", code);
    }
    return hr;
}

HRESULT MorvelApi::NVMemWrite(uint8_t device, bool more, uint32_t page, uint32_t offset,
                              uint8_t& replyCode, const uint32_t* words, uint32_t length) {
    length = ChunkLength(length);
    // The device is expected to answer 0x00 to a chunk with more to follow and 0x01 to the last
    // one.
    uint8_t code = more ? 0x00 : 0x01;
    uint8_t payload[8 + MORVEL_MAX_CHUNK_BYTES];
    PutBE32(payload, page);
    payload[0] = more ? 1 : 0;
    PutBE32(payload + 4, offset);
    for (uint32_t at = 0; at < length; at += 4) {
        // Data words follow the page and offset, each written big-endian.
        PutBE32(payload + 8 + at, words[at / 4]);
    }
    const HRESULT hr = Send(CMD_NVMEM_WRITE, device, code, payload, 8 + length, nullptr, 0);
    // The code the device gave is passed back whether or not the exchange succeeded; 0 when no
    // answer came.
    replyCode = code;
    if (SUCCEEDED(hr)) {
        Trace("MorvelApi::NVMemWrite OK\n");
    } else {
        Trace("MorvelApi::NVMemWrite failed: 0x%02x\n", code);
    }
    return hr;
}

HRESULT MorvelApi::NVMemEraseBackup(uint8_t device) {
    uint8_t code = 0x01;
    const HRESULT hr = Send(CMD_NVMEM_ERASE_BACKUP, device, code, nullptr, 0, nullptr, 0);
    if (SUCCEEDED(hr)) {
        Trace("MorvelApi::NVMemEraseBackup OK\n");
    } else {
        Trace("MorvelApi::NVMemEraseBackup failed: 0x%02x\n", code);
    }
    return hr;
}

HRESULT MorvelApi::QueryNVMemMapVersion(uint8_t device, int32_t mapIndex, std::string& version) {
    uint8_t code = 0x3D;
    uint8_t payload[4];
    PutBE32(payload, static_cast<uint32_t>(mapIndex));
    const HRESULT hr = Send(CMD_QUERY_NVMEM_MAP_VERSION, device, code, payload, sizeof payload,
                            s_versionReply, sizeof s_versionReply);
    if (SUCCEEDED(hr)) {
        // The version ends at its first zero byte or fills all 32 bytes.
        version = FieldString(s_versionReply, sizeof s_versionReply);
        Trace("MorvelApi::QueryNVMemMapVersion OK: version='%s'\n", version.c_str());
    } else if (code == MORVEL_REPLY_NO_SUCH_MAP) {
        Trace("MorvelApi::QueryNVMemMapVersion failed: no such map\n");
    }
    return hr;
}

HRESULT MorvelApi::SetMode(uint8_t device, uint32_t mode) {
    uint8_t code = 0x00;
    uint8_t payload[4];
    // The mode goes out big-endian; this command expects reply code 0x00 and no reply data.
    PutBE32(payload, mode);
    const HRESULT hr = Send(CMD_SET_MODE, device, code, payload, sizeof payload, nullptr, 0);
    if (SUCCEEDED(hr)) {
        Trace("MorvelApi::SetMode OK\n");
    } else {
        Trace("MorvelApi::SetMode failed: 0x%02x\n", code);
    }
    return hr;
}
