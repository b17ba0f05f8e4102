// Who holds a flock: read from the kernel's table of locks, so that a program refused a lock can
// name the process that has it, whatever user or runtime folder that process runs with.
#pragma once

#include <sys/types.h>

#include <string>

namespace os {

// The process holding a flock on the file `path` ("q5updater (process 1234)"), or "" when none
// is listed or the table cannot be read. `exceptPid` is passed over (our own, when asking why a
// second open of ours was refused).
std::string FlockHolder(const std::string& path, pid_t exceptPid = 0);

// The same for an open descriptor.
std::string FlockHolderOfFd(int fd, pid_t exceptPid = 0);

// FlockHolder's parse of one line of /proc/locks: whether it is a flock on the file with the
// device numbers and inode given, and then its process id in `pid`.
bool ParseLocksLine(const std::string& line, unsigned major, unsigned minor, unsigned long inode,
                    pid_t& pid);

}  // namespace os
