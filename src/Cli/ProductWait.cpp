/*
 * Polls for a product that is resetting, and keeps a file mark so that later runs know a reset is
 * under way. WaitForProduct and WaitForDeparture share one loop: pump the HID backend's events,
 * test the device count, then give up on the time limit or the stop callback, pausing kPollPauseMs
 * between tries. MarkResetPending, ClearResetPending and ResetPendingMs use the same file in the
 * runtime folder. The mark's modification time is its only content, and ResetPendingMs turns its
 * age into what is left of RESET_WAIT_MS.
 */
#include "Cli/ProductWait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "Morvel/Usb/USBDevice.h"
#include "Platform/Hid/Hid.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/InstanceLock.h"

namespace {

// Between tries: long enough not to keep a core busy, short against a reset of a second or more.
constexpr uint32_t kPollPauseMs = 100;

const char kResetMarkName[] = "q5cli-reset-pending";

// Empty when there is no runtime folder, which makes every mark function do nothing.
std::string ResetMarkPath() {
    const std::string folder = os::GetRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + kResetMarkName;
}

void PumpEvents() {
    if (hid::HasBackend()) {
        hid::CurrentBackend().Pump();
    }
}

bool Stopped(const std::function<bool()>& stop) {
    return stop && stop();
}

}  // namespace

RegionReadResult WaitForProduct(MorvelApi& api, RegionList& regions, uint32_t limitMs,
                                const std::function<bool()>& stop) {
    const uint32_t start = GetTickCount();
    RegionReadResult result = RegionReadResult::NoAnswer;
    for (;;) {
        PumpEvents();
        // Regions are read only with exactly one device; none or several keep the loop waiting.
        if (api.USBCountDevices() == 1) {
            result = ReadRegions(api, regions);
            // Any answer, good or bad, ends the wait; only NoAnswer is retried.
            if (result != RegionReadResult::NoAnswer) {
                return result;
            }
        }
        // The limit is tested after a try, so a limit of 0 still makes one try.
        if (GetTickCount() - start >= limitMs || Stopped(stop)) {
            return result;
        }
        Sleep(kPollPauseMs);
    }
}

void WaitForDeparture(MorvelApi& api, uint32_t limitMs, const std::function<bool()>& stop) {
    const uint32_t start = GetTickCount();
    for (;;) {
        PumpEvents();
        // A closed handle counts as the device having gone.
        if (api.USBCountDevices() == 0 || !api.Device().IsHandleOpen()) {
            return;
        }
        if (GetTickCount() - start >= limitMs || Stopped(stop)) {
            return;
        }
        Sleep(kPollPauseMs);
    }
}

void MarkResetPending() {
    const std::string path = ResetMarkPath();
    if (path.empty()) {
        return;
    }
    // O_NOFOLLOW: the mark is never written through a link someone left at its name.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // futimens with null sets the times to now, so re-marking refreshes the age even when
    // truncating an already empty file changes nothing.
    if (fd >= 0) {
        ::futimens(fd, nullptr);
        ::close(fd);
    }
}

void ClearResetPending() {
    const std::string path = ResetMarkPath();
    if (!path.empty()) {
        ::unlink(path.c_str());
    }
}

uint32_t ResetPendingMs() {
    const std::string path = ResetMarkPath();
    struct stat info {};
    // lstat with S_ISREG means a link or a non-regular file at the name counts as no mark.
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A mark 12.5 s old gives ageMs 12500 and leaves 17500 ms. A negative age (clock set back) or
    // one of 30000 or more gives 0.
    const long long ageMs = (static_cast<long long>(now.tv_sec) - info.st_mtim.tv_sec) * 1000 +
                            (now.tv_nsec - info.st_mtim.tv_nsec) / 1000000;
    if (ageMs < 0 || ageMs >= RESET_WAIT_MS) {
        return 0;
    }
    return RESET_WAIT_MS - static_cast<uint32_t>(ageMs);
}
