// Runs q5sim as a child process serving the default product (no latency, 100 ms resets, plus any
// further options) for tests that reach the product over its socket. Its standard error goes to
// `errorFile` when one is given.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace simtest {

class Q5simProcess {
  public:
    // Starts q5sim and waits for its "serving" line.
    explicit Q5simProcess(const std::string& socketPath,
                          const std::vector<std::string>& options = {},
                          const std::string& errorFile = "") {
        std::vector<std::string> args = {"q5sim", "--latency", "0", "--reset-ms", "100"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(socketPath);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            if (!errorFile.empty()) {
                const int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, STDERR_FILENO);
            }
            execv(Q5SIM_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        char line[256] = {};
        if (stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr) {
            m_banner = line;
        }
        if (stream != nullptr) {
            std::fclose(stream);
        }
    }
    ~Q5simProcess() { Stop(); }

    const std::string& Banner() const { return m_banner; }

    // SIGTERM, then the exit status (or -1).
    int Stop() {
        if (m_pid <= 0) {
            return -1;
        }
        kill(m_pid, SIGTERM);
        return Wait();
    }

    // Waits for q5sim to end by itself; its exit status (or -1).
    int Wait() {
        if (m_pid <= 0) {
            return -1;
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits up to `ms` for q5sim to end by itself, then stops it: its exit status, -1 when it
    // had to be stopped.
    int WaitAtMost(int ms) {
        for (int waited = 0; m_pid > 0 && waited < ms; waited += 10) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        Stop();
        return -1;
    }

  private:
    pid_t m_pid = -1;
    std::string m_banner;
};

}  // namespace simtest
