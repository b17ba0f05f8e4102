// q5cli as a process of its own, for the tests that need its real descriptors, signals and exit
// status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"

class CliProcess {
  public:
    // Starts q5cli with `args`, its runtime folder (and so its lock) in `runtime`. Standard output
    // comes through a pipe; standard error goes to a file read by Error(). `setUp` runs in the
    // child just before q5cli starts (to change folder, close or move descriptors).
    CliProcess(const std::vector<std::string>& args, const std::string& runtime,
               const std::function<void()>& setUp = nullptr) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        m_errPath = runtime + "/stderr.txt";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            if (setUp) {
                setUp();
            }
            std::vector<char*> argv = {const_cast<char*>("q5cli")};
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(Q5CLI_PATH, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = ::fdopen(out[0], "r");
    }
    ~CliProcess() {
        CloseOutput();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // One line of standard output, "" at its end.
    std::string ReadLine() {
        char line[4096];
        return m_out != nullptr && std::fgets(line, sizeof line, m_out) != nullptr ? line : "";
    }
    // Reads lines until one holds `text`; false at the end of the output.
    bool ReadUntil(const std::string& text) {
        for (std::string line; !(line = ReadLine()).empty();) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string ReadAll() {
        std::string text;
        for (std::string line; !(line = ReadLine()).empty();) {
            text += line;
        }
        return text;
    }
    // The reader goes away, as `head -1` does after its line.
    void CloseOutput() {
        if (m_out != nullptr) {
            std::fclose(m_out);
            m_out = nullptr;
        }
    }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // The exit status, or 128 + the signal that ended it.
    int Wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) {
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Error() const {
        const std::vector<uint8_t> bytes = ReadBytes(m_errPath);
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    std::string m_errPath;
};
