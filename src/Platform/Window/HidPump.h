// The event-loop side of the HID platform: the backend's arrivals and removals are delivered
// (Backend::Pump) on the GUI thread between other events, also inside modal loops and message
// boxes. The backend's event fd is watched; a backend without one is pumped from a short timer.
#pragma once

#include <memory>

namespace hid {
class Backend;
}

namespace win {

class HidEventPump {
  public:
    // The backend must outlive the pump. `fallbackPeriodMs`: the timer used when EventFd() is -1.
    explicit HidEventPump(hid::Backend& backend, int fallbackPeriodMs = 20);
    ~HidEventPump();
    HidEventPump(const HidEventPump&) = delete;
    HidEventPump& operator=(const HidEventPump&) = delete;

    bool WatchesFd() const;
    // Number of Pump() calls made so far.
    int PumpCount() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace win
