/*
 * Implements the handles that the fake backend opens, which read and write straight into the
 * shared Interface record the test scripts. Backend::Open logs every open request and refuses an
 * absent or failing interface with an errno. Otherwise it returns a Handle bound to that interface
 * and to the generation current at open. A handle works only while its interface is present and no
 * later plug has bumped the generation. Probe handles refuse every transfer. Writes use up
 * scripted results, record the report and queue the answer's replies, and Read hands those out
 * front first.
 */
#include "FakeHid.h"

#include <algorithm>
#include <cstring>

#include "Platform/Os/Clock.h"

namespace fake {
namespace {

class Handle : public hid::Handle {
  public:
    // The generation is captured at open: a later Plug increments the interface's counter, so this
    // handle keeps returning NotConnected even after the device comes back.
    Handle(Interface& i, bool probe) : m_i(i), m_generation(i.generation), m_probe(probe) {}

    bool GetAttributes(hid::Attributes& out) override {
        if (m_i.attributesFail) {
            return false;
        }
        out = m_i.attributes;
        return true;
    }
    bool GetCapabilities(hid::Capabilities& out) override {
        if (m_i.capsFail) {
            return false;
        }
        out = m_i.caps;
        return true;
    }
    bool SetNumInputBuffers(int) override { return true; }
    // A stale handle's flush still succeeds but leaves the replugged interface's queue alone.
    bool FlushQueue() override {
        if (Alive()) {
            m_i.queue.clear();
        }
        return true;
    }
    hid::IoResult Write(const uint8_t* data, size_t length, uint32_t timeoutMs) override {
        if (m_probe) {
            return hid::IoResult::InvalidHandle;
        }
        if (!Alive()) {
            return hid::IoResult::NotConnected;
        }
        // A forced failure returns before the report is recorded. A forced Done is used up and the
        // write goes on. For example, with writeResults {TimedOut, Done}, the first write sleeps
        // timeoutMs and records nothing, and the second records.
        if (!m_i.writeResults.empty()) {
            const auto r = m_i.writeResults.front();
            m_i.writeResults.pop_front();
            if (r != hid::IoResult::Done) {
                return Waited(r, timeoutMs);
            }
        }
        Report report(data, data + length);
        m_i.written.push_back(report);
        // Replies go behind any reports already queued, so Read returns them in the order they
        // were produced.
        if (m_i.answer) {
            for (auto& reply : m_i.answer(report)) {
                m_i.queue.push_back(std::move(reply));
            }
        }
        return hid::IoResult::Done;
    }
    hid::IoResult Read(uint8_t* buffer, size_t capacity, size_t& bytesRead,
                       uint32_t timeoutMs) override {
        if (m_probe) {
            return hid::IoResult::InvalidHandle;
        }
        if (!Alive()) {
            return hid::IoResult::NotConnected;
        }
        if (!m_i.readResults.empty()) {
            const auto r = m_i.readResults.front();
            m_i.readResults.pop_front();
            if (r != hid::IoResult::Done) {
                return Waited(r, timeoutMs);
            }
        }
        // With nothing queued, the read behaves like a real time-out, sleeping on the installed
        // clock.
        if (m_i.queue.empty()) {
            return Waited(hid::IoResult::TimedOut, timeoutMs);
        }
        const Report report = m_i.queue.front();
        m_i.queue.pop_front();
        // A report longer than the buffer is cut to capacity and the rest is dropped with it: a
        // 65-byte report read into 64 bytes yields 64.
        bytesRead = std::min(capacity, report.size());
        if (bytesRead > 0) {
            std::memcpy(buffer, report.data(), bytesRead);
        }
        return hid::IoResult::Done;
    }

  private:
    // A transfer that times out has waited its whole time-out, on whatever clock is installed.
    static hid::IoResult Waited(hid::IoResult result, uint32_t timeoutMs) {
        if (result == hid::IoResult::TimedOut) {
            os::CurrentClock().Sleep(timeoutMs);
        }
        return result;
    }

    bool Alive() const { return m_i.present && m_i.generation == m_generation; }

    Interface& m_i;
    int m_generation;
    bool m_probe;
};

}  // namespace

std::unique_ptr<hid::Handle> Backend::Open(const std::string& path, hid::Access access,
                                           int& error) {
    const bool probe = access == hid::Access::Probe;
    opens.push_back((probe ? "probe:" : "rw:") + path);
    auto it = m_interfaces.find(path);
    // An absent interface gives ENOENT before either failure flag is looked at. probeFails affects
    // only probe opens, and openError only read-write opens.
    if (it == m_interfaces.end() || !it->second->present) {
        error = ENOENT;
        return nullptr;
    }
    Interface& i = *it->second;
    if (probe && i.probeFails) {
        error = EIO;
        return nullptr;
    }
    if (!probe && i.openError != 0) {
        error = i.openError;
        return nullptr;
    }
    error = 0;
    return std::make_unique<Handle>(i, probe);
}

}  // namespace fake
