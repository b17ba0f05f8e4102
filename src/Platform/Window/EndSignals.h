// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, kill, Ctrl-C in the starting terminal) as
// events of the GUI thread, so that the program can end the way Exit ends it, or finish a
// transfer first, instead of dying where the signal found it.
#pragma once

#include <functional>
#include <memory>

namespace win {

class EndSignals {
  public:
    // From now on each of the three signals calls `handler` with its number, from the event loop
    // (any loop, modal ones included), never from inside the signal.
    explicit EndSignals(std::function<void(int)> handler);
    // Puts the signals' earlier handling back.
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False when the signals could not be taken over (they then keep their default action).
    bool IsActive() const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace win
