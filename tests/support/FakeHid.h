// A scripted HID backend for tests that need to see or shape single reports: every written report
// is recorded, and each interface answers through a function the test sets. Arrivals and removals
// are queued by Plug/Unplug and delivered by Pump(), like a real backend. A transfer that times out
// sleeps its time-out on the installed clock (a test's virtual clock), as a real one waits.
#pragma once

#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Hid/Hid.h"

namespace fake {

using Report = std::vector<uint8_t>;

struct Interface {
    std::string path;
    hid::Attributes attributes;
    hid::Capabilities caps{64, 64};
    bool present = true;
    bool probeFails = false;
    bool attributesFail = false;
    bool capsFail = false;
    int openError = 0;   // errno for ReadWrite opens, 0 = opens
    int generation = 0;  // bumped at each plug; handles of older generations are dead
    // Result forced on the next writes/reads (front first), Done when empty.
    std::deque<hid::IoResult> writeResults;
    std::deque<hid::IoResult> readResults;
    // Called for every written report; returns the input reports it queues.
    std::function<std::vector<Report>(const Report&)> answer;
    std::deque<Report> queue;
    std::vector<Report> written;
};

class Backend : public hid::Backend {
  public:
    Interface& Add(const std::string& path, uint16_t vid, uint16_t pid) {
        auto& slot = m_interfaces[path];
        slot = std::make_unique<Interface>();
        slot->path = path;
        slot->attributes = {vid, pid};
        m_order.push_back(path);
        return *slot;
    }
    Interface& Get(const std::string& path) { return *m_interfaces.at(path); }

    void Plug(const std::string& path) {
        auto& i = Get(path);
        i.present = true;
        ++i.generation;
        i.queue.clear();
        m_events.push_back({hid::ChangeKind::Arrival, true, path});
    }
    void Unplug(const std::string& path) {
        Get(path).present = false;
        m_events.push_back({hid::ChangeKind::Removal, true, path});
    }
    void QueueEvent(const hid::DeviceChange& change) { m_events.push_back(change); }

    bool enumerateFails = false;
    bool registerFails = false;
    int enumerations = 0;
    std::vector<std::string> opens;  // "probe:PATH" or "rw:PATH"

    bool Enumerate(std::vector<std::string>& paths) override {
        ++enumerations;
        if (enumerateFails) {
            return false;
        }
        paths.clear();
        for (const auto& p : m_order) {
            if (m_interfaces.at(p)->present) {
                paths.push_back(p);
            }
        }
        return true;
    }

    std::unique_ptr<hid::Handle> Open(const std::string& path, hid::Access access,
                                      int& error) override;

    int RegisterNotification(hid::ChangeListener listener) override {
        if (registerFails) {
            return 0;
        }
        m_listeners[++m_nextId] = std::move(listener);
        return m_nextId;
    }
    bool UnregisterNotification(int id) override { return m_listeners.erase(id) == 1; }
    int EventFd() const override { return -1; }
    void Pump() override {
        while (!m_events.empty()) {
            const auto change = m_events.front();
            m_events.pop_front();
            auto listeners = m_listeners;
            for (auto& [id, listener] : listeners) {
                listener(change);
            }
        }
    }
    size_t ListenerCount() const { return m_listeners.size(); }

  private:
    std::map<std::string, std::unique_ptr<Interface>> m_interfaces;
    std::vector<std::string> m_order;
    std::deque<hid::DeviceChange> m_events;
    std::map<int, hid::ChangeListener> m_listeners;
    int m_nextId = 0;
};

}  // namespace fake
