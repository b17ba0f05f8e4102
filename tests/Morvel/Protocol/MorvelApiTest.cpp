/*
 * Checks MorvelApi against a scripted HID product: each test queues reply reports with Reply,
 * calls one API method, then inspects the reports the product received, the values handed back,
 * the HRESULT and the trace lines. The fixture answers each written report with the front of the
 * queue, so replies are used in the order they were queued. WireTest pins every command's request
 * frame and the reply code it accepts. The other tests cover field decoding, wrong codes, wrong
 * reply lengths, resending after a zero-length reply, the frame size limit and a missing device.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CaseName.h"
#include "ProtocolFixture.h"

using Bytes = std::vector<uint8_t>;

// ---- The request on the wire, command by command -------------------------------------------

struct WireCase {
    const char* name;
    // Runs one API method with fixed arguments and returns its HRESULT; any outputs land in locals
    // and are dropped.
    std::function<HRESULT(MorvelApi&)> call;
    // The code the command accepts in its reply; FrameAndReport answers with it, so the call must
    // return S_OK.
    uint8_t replyCode;
    // Zeros of the length the command reads, or empty where the reply carries no payload.
    Bytes replyPayload;
    // Traced from the cases: four magic bytes, the command byte, a length byte counting the eight
    // header bytes plus the payload (0x0C = 8 + 4), a zero byte, the device number, then payload
    // fields big-endian.
    Bytes frame;  // the frame after the report id
};

class WireTest : public ProtocolTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireTest, FrameAndReport) {
    const WireCase& c = GetParam();
    MorvelApi api;
    Reply(c.replyCode, c.replyPayload);
    EXPECT_EQ(c.call(api), S_OK);
    ASSERT_EQ(m_product->written.size(), 1u);
    const fake::Report& report = m_product->written[0];
    ASSERT_EQ(report.size(), 64u) << "written with the output report length";
    EXPECT_EQ(report[0], 2) << "output report id";
    // The frame must start right after the report id, and every byte after it up to the 64th must
    // be zero.
    EXPECT_EQ(Bytes(report.begin() + 1, report.begin() + 1 + c.frame.size()), c.frame);
    for (size_t i = 1 + c.frame.size(); i < report.size(); ++i) {
        EXPECT_EQ(report[i], 0) << "padding at " << i;
    }
}

// A reply code of 0 is the code of success for some commands only: to any other it is a failure,
// with the code in the result, however well the rest of the reply looks.
TEST_P(WireTest, ReplyCodeZeroIsSuccessOnlyWhereItIsTheCommandsCode) {
    const WireCase& c = GetParam();
    MorvelApi api;
    Reply(0, c.replyPayload);
    // A failure result is 0x80000000 with the received code in its low bits, as 0x80000005 for
    // code 5 below, so code 0 gives exactly 0x80000000.
    EXPECT_EQ(c.call(api), c.replyCode == 0 ? S_OK : static_cast<HRESULT>(0x80000000u));
}

// Sent big-endian: the NVMemWrite cases expect 01 02 03 04 and A0 B0 C0 D0 in the frame.
const uint32_t kWords[2] = {0x01020304, 0xA0B0C0D0};

INSTANTIATE_TEST_SUITE_P(
    Commands, WireTest,
    ::testing::Values(WireCase{"QueryStatus",
                               [](MorvelApi& a) {
                                   uint32_t s;
                                   return a.QueryStatus(1, s);
                               },
                               0x11,
                               Bytes(4),
                               {0x2B, 0x94, 0xE1, 0x3E, 0x10, 0x08, 0x00, 0x01}},
                      WireCase{"QueryProtocol",
                               [](MorvelApi& a) {
                                   uint32_t p;
                                   return a.QueryProtocol(1, p);
                               },
                               0x13,
                               Bytes(4),
                               {0x2B, 0x94, 0xE1, 0x3E, 0x12, 0x08, 0x00, 0x01}},
                      WireCase{"QueryDeviceName",
                               [](MorvelApi& a) {
                                   std::string n;
                                   return a.QueryDeviceName(2, n);
                               },
                               0x15,
                               Bytes(32),
                               {0x2B, 0x94, 0xE1, 0x3E, 0x14, 0x08, 0x00, 0x02}},
                      WireCase{"QueryNumDevices",
                               [](MorvelApi& a) {
                                   uint32_t n;
                                   return a.QueryNumDevices(1, n);
                               },
                               0x17,
                               Bytes(4),
                               {0x2B, 0x94, 0xE1, 0x3E, 0x16, 0x08, 0x00, 0x01}},
                      WireCase{"QueryNVMemMap",
                               [](MorvelApi& a) {
                                   uint8_t t, f;
                                   uint16_t ft;
                                   uint32_t s, p, m;
                                   std::string n;
                                   // Map index 3 goes out as the big-endian word 0, 0, 0, 3 after
                                   // the device number.
                                   return a.QueryNVMemMap(1, 3, t, f, ft, s, p, m, n);
                               },
                               0x31,
                               Bytes(48),
                               {0x2B, 0x94, 0xE1, 0x3E, 0x30, 0x0C, 0x00, 0x01, 0, 0, 0, 3}},
                      WireCase{"NVMemRead",
                               [](MorvelApi& a) {
                                   uint32_t w[11];
                                   // Both 0x2C and 44 are 44, so the last two frame words each
                                   // read 0x2C; the length byte is 0x14 = 8 + 12.
                                   return a.NVMemRead(1, 0x10, 0x2C, w, 44);
                               },
                               0x33,
                               Bytes(44),
                               {0x2B, 0x94, 0xE1, 0x3E, 0x32, 0x14, 0x00, 0x01, 0, 0,
                                0,    0x10, 0,    0,    0,    0x2C, 0,    0,    0, 0x2C}},
                      WireCase{"NVMemBackup",
                               [](MorvelApi& a) { return a.NVMemBackup(2, 1); },
                               0x01,
                               {},
                               {0x2B, 0x94, 0xE1, 0x3E, 0x34, 0x0C, 0x00, 0x02, 0, 0, 0, 1}},
                      WireCase{
                          "NVMemWriteMore",
                          [](MorvelApi& a) {
                              uint8_t code;
                              // The more flag takes the address's top byte, so 0x00123456 goes out
                              // as 01 12 34 56. The 8 is a word of its own before the 8 bytes of
                              // kWords, so the length byte is 0x18 = 8 + 4 + 4 + 8. A chunk with
                              // more data accepts reply code 0x00.
                              return a.NVMemWrite(1, true, 0x00123456, 8, code, kWords, 8);
                          },
                          0x00,
                          {},
                          {0x2B, 0x94, 0xE1, 0x3E, 0x38, 0x18, 0x00, 0x01, 0x01, 0x12, 0x34, 0x56,
                           0,    0,    0,    8,    0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0}},
                      WireCase{"NVMemWriteLast",
                               [](MorvelApi& a) {
                                   uint8_t code;
                                   // With more false the top byte is 00, so 0xAB000010 goes out as
                                   // 00 00 00 10. Only kWords[0] is sent, giving 0x14 = 8 + 4 + 4
                                   // + 4, and this last chunk accepts 0x01.
                                   return a.NVMemWrite(1, false, 0xAB000010, 0, code, kWords, 4);
                               },
                               0x01,
                               {},
                               {0x2B, 0x94, 0xE1, 0x3E, 0x38, 0x14, 0x00, 0x01, 0x00, 0x00,
                                0x00, 0x10, 0,    0,    0,    0,    0x01, 0x02, 0x03, 0x04}},
                      WireCase{"NVMemEraseBackup",
                               [](MorvelApi& a) { return a.NVMemEraseBackup(1); },
                               0x01,
                               {},
                               {0x2B, 0x94, 0xE1, 0x3E, 0x3A, 0x08, 0x00, 0x01}},
                      WireCase{"QueryNVMemMapVersion",
                               [](MorvelApi& a) {
                                   std::string v;
                                   return a.QueryNVMemMapVersion(1, 2, v);
                               },
                               0x3D,
                               Bytes(32),
                               {0x2B, 0x94, 0xE1, 0x3E, 0x3C, 0x0C, 0x00, 0x01, 0, 0, 0, 2}},
                      WireCase{"SetMode",
                               [](MorvelApi& a) { return a.SetMode(1, 2); },
                               0x00,
                               {},
                               {0x2B, 0x94, 0xE1, 0x3E, 0x50, 0x0C, 0x00, 0x01, 0, 0, 0, 2}}),
    CaseName());

// ---- Decoding and traces ---------------------------------------------------------------------

TEST_F(ProtocolTest, MapQueryDecodesFieldsAndTracesThem) {
    MorvelApi api;
    // Layout traced from the expectations: byte 0 memType, byte 1 flags, bytes 2-3 fileType
    // big-endian, then start, page size and max size as big-endian words at 4, 8 and 12, and the
    // name from byte 16 to 47.
    Bytes payload = {0x02, 0x1C, 0x12, 0x34, 0x00, 0x00, 0x10, 0x80,
                     0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    const std::string name = "User Scenes";
    payload.insert(payload.end(), name.begin(), name.end());
    payload.resize(48, 0);
    Reply(0x31, payload);
    uint8_t memType = 0, flags = 0;
    uint16_t fileType = 0;
    uint32_t start = 0, page = 0, max = 0;
    std::string got;
    os::TraceCapture trace;
    ASSERT_EQ(api.QueryNVMemMap(1, 0, memType, flags, fileType, start, page, max, got), S_OK);
    EXPECT_EQ(memType, 2);
    EXPECT_EQ(flags, 0x1C);
    EXPECT_EQ(fileType, 0x1234);
    EXPECT_EQ(start, 0x1080u);
    EXPECT_EQ(page, 0x100u);
    EXPECT_EQ(max, 0x10000u);
    EXPECT_EQ(got, name);
    // fileType is traced in decimal (4660 is 0x1234), while flags and the three sizes are traced
    // in hex.
    EXPECT_EQ(trace.Lines().back(),
              "MorvelApi::QueryNVMemMap OK: memType=2, flags=0x1c, fileType=4660, "
              "startAddress=0x1080, pageSize=0x100, maxSize=0x10000, name='User Scenes'");
}

TEST_F(ProtocolTest, StringFieldsWithoutZeroTakeAll32Bytes) {
    MorvelApi api;
    // 32 bytes fill the whole string field, so with no zero byte the name ends only at the field's
    // end.
    Reply(0x15, Bytes(32, 'N'));
    std::string name;
    ASSERT_EQ(api.QueryDeviceName(1, name), S_OK);
    EXPECT_EQ(name, std::string(32, 'N'));
}

TEST_F(ProtocolTest, ReadHandsBackHostOrderWords) {
    MorvelApi api;
    Bytes payload(44, 0);
    // Bytes 0-3 read big-endian give words[0] = 0x00000102, and bytes 40-43 give words[10] =
    // 0xDE0000EF.
    payload[2] = 0x01;
    payload[3] = 0x02;
    payload[40] = 0xDE;
    payload[43] = 0xEF;
    Reply(0x33, payload);
    uint32_t words[11] = {};
    os::TraceCapture trace;
    ASSERT_EQ(api.NVMemRead(1, 0, 0, words, 44), S_OK);
    EXPECT_EQ(words[0], 0x102u);
    EXPECT_EQ(words[10], 0xDE0000EFu);
    EXPECT_TRUE(trace.Contains("MorvelApi::NVMemRead OK: read 44 bytes\n"));
}

TEST_F(ProtocolTest, StatusTraceShowsReplyCodeNotDeviceStatus) {
    MorvelApi api;
    // The payload carries the device status 3, while 0x11 is the reply code; the trace prints the
    // reply code in decimal as 17.
    Reply(0x11, {0, 0, 0, 3});
    uint32_t status = 0;
    os::TraceCapture trace;
    ASSERT_EQ(api.QueryStatus(1, status), S_OK);
    EXPECT_EQ(status, 3u);
    EXPECT_TRUE(trace.Contains("MorvelApi::QueryStatus OK, status = 17\n"));
}

// ---- Reply checks ------------------------------------------------------------------------------

TEST_F(ProtocolTest, NoSuchMapKeepsOutputsAndTraces) {
    MorvelApi api;
    // Code 5 is the one refusal the map queries trace themselves; the outputs preset to 7 and
    // "kept" show that nothing is written back on it.
    Reply(5);
    uint8_t memType = 7, flags = 7;
    uint16_t fileType = 7;
    uint32_t start = 7, page = 7, max = 7;
    std::string name = "kept";
    os::TraceCapture trace;
    EXPECT_EQ(api.QueryNVMemMap(1, 9, memType, flags, fileType, start, page, max, name),
              static_cast<HRESULT>(0x80000005u));
    EXPECT_EQ(trace.Lines().back(), "MorvelApi::QueryNVMemMap failed: no such map");
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(max, 7u);

    std::string version = "kept";
    Reply(5);
    trace.Clear();
    EXPECT_EQ(api.QueryNVMemMapVersion(1, 9, version), static_cast<HRESULT>(0x80000005u));
    EXPECT_EQ(trace.Lines().back(), "MorvelApi::QueryNVMemMapVersion failed: no such map");
    EXPECT_EQ(version, "kept");

    // Any other refusal of a map query is not traced by the query.
    Reply(0x44);
    trace.Clear();
    EXPECT_EQ(api.QueryNVMemMap(1, 0, memType, flags, fileType, start, page, max, name),
              static_cast<HRESULT>(0x80000044u));
    EXPECT_FALSE(trace.Contains("QueryNVMemMap"));
    Reply(0x44);
    EXPECT_EQ(api.QueryNVMemMapVersion(1, 0, version), static_cast<HRESULT>(0x80000044u));
    EXPECT_FALSE(trace.Contains("QueryNVMemMap"));
}

TEST_F(ProtocolTest, SendKeepsReceivedCodeInStatus) {
    MorvelApi api;
    // Status is in and out: 0x11 goes in as the expected code and the received 5 comes back, while
    // out keeps its 9s.
    Reply(5, {1, 2, 3, 4});
    uint8_t status = 0x11;
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(api.Send(CMD_QUERY_STATUS, 1, status, nullptr, 0, out, 4),
              static_cast<HRESULT>(0x80000005u));
    EXPECT_EQ(status, 5);
    EXPECT_EQ(out[0], 9) << "no payload copied on a wrong code";
}

TEST_F(ProtocolTest, WriteWithMoreExpectsZeroAndAlwaysHandsBackTheCode) {
    MorvelApi api;
    // 0x01 is the code a last chunk accepts; with more set the call wants 0x00, so it fails with
    // 0x80000001 yet still stores the code.
    Reply(0x01);
    uint8_t code = 0xEE;
    os::TraceCapture trace;
    EXPECT_EQ(api.NVMemWrite(1, true, 0x10, 0, code, kWords, 4), static_cast<HRESULT>(0x80000001u));
    EXPECT_EQ(code, 0x01);
    EXPECT_EQ(trace.Lines().back(), "MorvelApi::NVMemWrite failed: 0x01");
}

struct LengthCase {
    const char* name;
    int lengthByte;
    std::string trace;  // empty: no length trace
    Bytes expected;     // the four status bytes seen by the caller
};

class ReplyLengthTest : public ProtocolTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ReplyLengthTest, LengthMismatchIsTracedNotFailed) {
    const LengthCase& c = GetParam();
    MorvelApi api;
    // The length byte counts the eight header bytes too, so 12 announces the four payload bytes
    // and each case traces lengthByte - 8.
    Reply(0x11, {0x0A, 0x0B, 0x0C, 0x0D}, c.lengthByte);
    uint8_t status = 0x11;
    uint8_t out[4] = {};
    os::TraceCapture trace;
    // A length mismatch still returns S_OK, because the reply code 0x11 matches the one passed in
    // status.
    EXPECT_EQ(api.Send(CMD_QUERY_STATUS, 1, status, nullptr, 0, out, 4), S_OK);
    EXPECT_EQ(Bytes(out, out + 4), c.expected);
    if (c.trace.empty()) {
        EXPECT_FALSE(trace.Contains("reply length was"));
    } else {
        EXPECT_TRUE(trace.Contains(c.trace)) << trace.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyLengthTest,
    ::testing::Values(
        LengthCase{"Exact", 12, "", {0x0A, 0x0B, 0x0C, 0x0D}},
        // Fewer bytes announced: what lies beyond them is copied as zeros.
        LengthCase{
            "Short", 10, "MorvelApi::Send: reply length was 2, expected 4\n", {0x0A, 0x0B, 0, 0}},
        LengthCase{"Long",
                   20,
                   "MorvelApi::Send: reply length was 12, expected 4\n",
                   {0x0A, 0x0B, 0x0C, 0x0D}},
        // Beyond the report: only the 63 frame bytes are copied.
        LengthCase{"AboveReport",
                   200,
                   "MorvelApi::Send: reply length was 192, expected 4\n",
                   {0x0A, 0x0B, 0x0C, 0x0D}},
        // Below the header: even the length byte is not copied, so the payload length reads -8.
        LengthCase{
            "BelowHeader", 5, "MorvelApi::Send: reply length was -8, expected 4\n", {0, 0, 0, 0}}),
    CaseName());

TEST_F(ProtocolTest, ZeroLengthReplySendsAgainThenGivesUp) {
    MorvelApi api;
    // A length byte of 0 makes the call write the request again; the second reply is then read and
    // decoded as usual.
    Reply(0x13, Bytes(4), 0);
    Reply(0x13, {0, 0, 0, 0});
    uint32_t protocol = 9;
    EXPECT_EQ(api.QueryProtocol(1, protocol), S_OK);
    EXPECT_EQ(protocol, 0u);
    EXPECT_EQ(m_product->written.size(), 2u);

    // Two zero-length replies in a row end the call with E_FAIL after two writes, so the third
    // queued reply is never used.
    Reply(0x13, Bytes(4), 0);
    Reply(0x13, Bytes(4), 0);
    Reply(0x13, Bytes(4));  // never asked for
    os::TraceCapture trace;
    EXPECT_EQ(api.QueryProtocol(1, protocol), E_FAIL);
    EXPECT_EQ(m_product->written.size(), 4u);
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"Trying USB command", "Trying USB command",
                                                       "USBSendCommand: Can't talk to USB",
                                                       "MorvelApi::QueryProtocol failed: 0x00"}));
}

TEST_F(ProtocolTest, FrameOf64BytesIsRefusedByTheTransport) {
    MorvelApi api;
    uint8_t status = 0;
    Bytes payload(56, 0x11);  // 64-byte frame: 65 bytes with the report id
    os::TraceCapture trace;
    // Send refuses before writing anything: status keeps its 0 and the product sees no report.
    EXPECT_EQ(api.Send(0x77, 1, status, payload.data(), payload.size(), nullptr, 0), E_FAIL);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(
        trace.Contains("ERROR: nByteCount exceeds mad HID report size\n"
                       "USBSendCommand: Send command to USB device failed\n"));
    EXPECT_TRUE(m_product->written.empty());

    // 63 bytes still fit.
    Reply(0x78);
    // Send takes status as the expected code, so it is set to the queued reply's 0x78; 55 bytes
    // plus the 8-byte header make a 63-byte frame.
    status = 0x78;
    payload.resize(55);
    EXPECT_EQ(api.Send(0x77, 1, status, payload.data(), payload.size(), nullptr, 0), S_OK);
}

TEST_F(ProtocolTest, NoDeviceFailsEveryCommandAtOpen) {
    // With the product absent, opening fails before any report is written, and the traced failure
    // code is 0x00.
    m_product->present = false;
    MorvelApi api;
    os::TraceCapture trace;
    uint32_t status = 0;
    EXPECT_EQ(api.QueryStatus(1, status), E_FAIL);
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"Looking for the 1 USB Device",
                                                       "USBSendCommand: USBOpen failed",
                                                       "MorvelApi::QueryStatus failed: 0x00"}));
    // A failed open leaves the api unopened.
    EXPECT_FALSE(api.IsOpened());
}
