// Any bytes from the device: the input is cut into input reports that answer the commands of a
// region reading and a page read-back in turn. Nothing may read or write outside its buffers, and
// every call must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/RegionReader.h"
#include "Platform/Hid/Hid.h"
#include "Platform/Os/Clock.h"

namespace {

using Report = std::vector<uint8_t>;

// One product interface whose every read hands out the next piece of the input.
class ReplyBackend final : public hid::Backend {
  public:
    explicit ReplyBackend(std::deque<Report> replies) : m_replies(std::move(replies)) {}

    class Handle final : public hid::Handle {
      public:
        explicit Handle(ReplyBackend& owner) : m_owner(owner) {}
        bool GetAttributes(hid::Attributes& out) override {
            out = {Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID};
            return true;
        }
        bool GetCapabilities(hid::Capabilities& out) override {
            out = {64, 64};
            return true;
        }
        bool SetNumInputBuffers(int) override { return true; }
        bool FlushQueue() override { return true; }
        hid::IoResult Write(const uint8_t*, size_t length, uint32_t) override {
            return length <= 64 ? hid::IoResult::Done : hid::IoResult::OtherError;
        }
        hid::IoResult Read(uint8_t* buffer, size_t capacity, size_t& bytesRead, uint32_t) override {
            if (m_owner.m_replies.empty()) {
                return hid::IoResult::TimedOut;
            }
            const Report report = std::move(m_owner.m_replies.front());
            m_owner.m_replies.pop_front();
            bytesRead = report.size() < capacity ? report.size() : capacity;
            if (bytesRead > 0) {
                std::memcpy(buffer, report.data(), bytesRead);
            }
            return hid::IoResult::Done;
        }

      private:
        ReplyBackend& m_owner;
    };

    bool Enumerate(std::vector<std::string>& paths) override {
        paths = {"usb-fuzz-1/input0"};
        return true;
    }
    std::unique_ptr<hid::Handle> Open(const std::string&, hid::Access, int& error) override {
        error = 0;
        return std::make_unique<Handle>(*this);
    }
    int RegisterNotification(hid::ChangeListener) override { return 1; }
    bool UnregisterNotification(int) override { return true; }
    int EventFd() const override { return -1; }
    void Pump() override {}

  private:
    std::deque<Report> m_replies;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each report: one length byte (taken modulo 80, so over-long reports occur), then its bytes.
    std::deque<Report> replies;
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++] % 80;
        const size_t take = length < size - at ? length : size - at;
        replies.emplace_back(data + at, data + at + take);
        at += take;
    }
    os::VirtualClock clock;
    os::ScopedClock useClock(clock);
    ReplyBackend backend(std::move(replies));
    hid::ScopedBackend useBackend(backend);
    {
        MorvelApi api;
        RegionList regions;
        ReadRegions(api, regions);
        uint32_t words[11];
        api.NVMemRead(1, 0x10, 0, words, 44);
        uint32_t status = 0;
        api.QueryStatus(1, status);
    }
    return 0;
}
