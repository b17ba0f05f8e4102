/*
 * Runs a session through RecordingBackend wrapped around a SimulatedBackend and checks both that
 * each result comes back as the wrapped backend gives it and that the JSON-lines file holds
 * exactly the expected events in order. A virtual clock is installed for the whole test so read
 * and write time-outs pass without real waiting. MirrorDevice gives each write a known reply, so
 * the recorded read data can be checked byte for byte.
 */
#include "Platform/Hid/Recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "TempFolder.h"

namespace {

using hid::IoResult;

// Answers each output report with its bytes in reverse order.
class MirrorDevice final : public hid::VirtualDevice {
  public:
    hid::Attributes GetAttributes() const override { return {0x2B94, 0x5105}; }
    hid::Capabilities GetCapabilities() const override { return {4, 4}; }
    void OnAttached(hid::SimulatedBackend& bus, int port) override {
        m_bus = &bus;
        m_port = port;
    }
    // The reply goes to the port the bus gave in OnAttached, so the device must be attached before
    // any write reaches it.
    IoResult OnOutputReport(const uint8_t* data, size_t length) override {
        std::vector<uint8_t> reply(data, data + length);
        std::reverse(reply.begin(), reply.end());
        m_bus->QueueInput(m_port, reply.data(), reply.size());
        return IoResult::Done;
    }

  private:
    hid::SimulatedBackend* m_bus = nullptr;
    int m_port = 0;
};

// A session through the recording backend gets the wrapped backend's results unchanged, and the
// file holds one line per call and one per bus event however many listeners hear it.
TEST(RecordingBackend, PassesEveryCallThroughAndWritesEachOnce) {
    TempFolder folder;
    os::VirtualClock clock;
    os::ScopedClock useClock(clock);
    hid::SimulatedBackend bus;
    const int port = bus.Plug(std::make_shared<MirrorDevice>());
    const std::string file = folder.Path("r.jsonl");
    std::vector<std::string> failures;
    // The header argument holds a quote to show it survives JSON escaping; the callback gathers
    // any reported failures, and none are expected.
    hid::RecordingBackend recorder(bus, file, {"test", {"a\"b"}},
                                   [&](const std::string& why) { failures.push_back(why); });

    std::vector<std::string> paths;
    ASSERT_TRUE(recorder.Enumerate(paths));
    ASSERT_EQ(paths, std::vector<std::string>{hid::SimulatedBackend::PathOf(port)});
    int heard = 0;
    const int first = recorder.RegisterNotification([&](const hid::DeviceChange&) { ++heard; });
    const int second = recorder.RegisterNotification([&](const hid::DeviceChange&) { ++heard; });
    int error = 0;
    std::unique_ptr<hid::Handle> handle = recorder.Open(paths[0], hid::Access::ReadWrite, error);
    ASSERT_TRUE(handle);
    EXPECT_EQ(recorder.Open("nowhere", hid::Access::Probe, error), nullptr);
    EXPECT_EQ(error, ENOENT);

    const uint8_t request[] = {2, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(handle->Write(request, sizeof request, 500), IoResult::Done);
    uint8_t reply[4] = {};
    size_t got = 0;
    // The one reply queued by the write comes back reversed; the next read finds nothing and times
    // out.
    EXPECT_EQ(handle->Read(reply, sizeof reply, got, 1000), IoResult::Done);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + got),
              (std::vector<uint8_t>{0xEF, 0xCD, 0xAB, 2}));
    EXPECT_EQ(handle->Read(reply, sizeof reply, got, 1000), IoResult::TimedOut);
    bus.Unplug(port);
    EXPECT_EQ(handle->Write(request, sizeof request, 500), IoResult::NotConnected);
    // The arrival from the plug and the removal from the unplug both reach the two listeners here,
    // so heard is 2 times 2, yet each event is written once.
    recorder.Pump();
    EXPECT_EQ(heard, 4);
    handle.reset();
    EXPECT_TRUE(recorder.UnregisterNotification(first));
    EXPECT_TRUE(recorder.UnregisterNotification(second));
    EXPECT_FALSE(recorder.UnregisterNotification(second));
    EXPECT_TRUE(failures.empty());

    struct Line {
        const char* ev;
        const char* result;  // "" when the line has none
        const char* data;
    };
    // The device line follows the first open and carries the ids; the close line comes from
    // releasing the handle, and unregistering adds no line.
    const Line expected[] = {
        {"header", "", ""},
        {"enumerate", "", ""},
        {"open", "", ""},
        {"device", "", ""},
        {"open", "", ""},  // nowhere
        {"write", "done", "02abcdef"},
        {"read", "done", "efcdab02"},
        {"read", "timed-out", ""},
        {"write", "not-connected", "02abcdef"},
        {"arrival", "", ""},  // queued when plugged, delivered at the first pump
        {"removal", "", ""},
        {"close", "", ""},
    };
    std::ifstream in(file);
    std::vector<nlohmann::json> lines;
    for (std::string text; std::getline(in, text);) {
        // Parsing without exceptions gives a discarded value on bad text, which is not an object,
        // so the assert reports the offending line.
        lines.push_back(nlohmann::json::parse(text, nullptr, false));
        ASSERT_TRUE(lines.back().is_object()) << text;
    }
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        // value with a default turns a missing key into empty text, matching the empty fields of
        // lines that have none.
        EXPECT_EQ(lines[i].value("ev", ""), expected[i].ev) << i;
        EXPECT_EQ(lines[i].value("result", ""), expected[i].result) << i;
        EXPECT_EQ(lines[i].value("data", ""), expected[i].data) << i;
    }
    EXPECT_EQ(lines[0]["arguments"], nlohmann::json::array({"a\"b"}));
    // Ids are written as lower-case hex text.
    EXPECT_EQ(lines[3].value("vendor", ""), "2b94");
    EXPECT_EQ(lines[4].value("error", 0), ENOENT);
    EXPECT_EQ(lines[10].value("product", ""), "5105");
}

}  // namespace
