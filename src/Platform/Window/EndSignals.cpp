/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls from the event loop through a self-pipe. The signal
 * handler writes the signal number as one byte into a non-blocking pipe, and a socket notifier on
 * the read end drains it and calls the stored handler. The global write descriptor lets only one
 * instance own the signals; the destructor restores the earlier actions before closing the pipe.
 */
#include "Platform/Window/EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace win {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The write end of the pipe the handler writes the signal's number to; -1 when none.
volatile sig_atomic_t g_writeFd = -1;

void OnSignal(int signal) {
    // errno is saved and restored because write can change it under the interrupted code.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (g_writeFd >= 0) {
        // A full pipe drops the byte: signals already queued will end the program anyway.
        [[maybe_unused]] const ssize_t n = ::write(g_writeFd, &number, 1);
    }
    errno = saved;
}

}  // namespace

struct EndSignals::State {
    int fds[2] = {-1, -1};
    struct sigaction previous[3] = {};
    bool installed = false;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(int)> handler;
};

EndSignals::EndSignals(std::function<void(int)> handler) : m_state(std::make_unique<State>()) {
    m_state->handler = std::move(handler);
    // A second instance, or a failed pipe, leaves installed false and the signals untouched.
    if (g_writeFd >= 0 || ::pipe2(m_state->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    g_writeFd = m_state->fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kSignals[i], &action, &m_state->previous[i]);
    }
    m_state->installed = true;
    State* state = m_state.get();
    m_state->notifier = std::make_unique<QSocketNotifier>(m_state->fds[0], QSocketNotifier::Read);
    QObject::connect(m_state->notifier.get(), &QSocketNotifier::activated, [state] {
        unsigned char number = 0;
        // The read end is non-blocking, so the loop stops once the pipe is empty, handling several
        // queued signals in one wake-up.
        while (::read(state->fds[0], &number, 1) == 1) {
            if (state->handler) {
                state->handler(number);
            }
        }
    });
}

EndSignals::~EndSignals() {
    if (m_state->installed) {
        for (int i = 0; i < 3; ++i) {
            ::sigaction(kSignals[i], &m_state->previous[i], nullptr);
        }
        g_writeFd = -1;
    }
    m_state->notifier.reset();
    for (int fd : m_state->fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool EndSignals::IsActive() const {
    return m_state->installed;
}

}  // namespace win
