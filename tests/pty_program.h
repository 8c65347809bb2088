// Runs the built player on a pseudo-terminal, as a person at a terminal would: keys typed
// when the screen shows what they answer, and every byte the terminal received.
#pragma once

#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <vector>

namespace qvtest {

class PtyRun {
  public:
    std::string screen; // every byte so far, standard output and standard error together

    // env: extra "NAME=value" settings on top of silent sound and LANG=C.
    PtyRun(const std::filesystem::path& dir, const std::vector<std::string>& env = {},
           const std::vector<std::string>& args = {}) {
        winsize ws{};
        ws.ws_row = 40;
        ws.ws_col = 100;
        std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "QUORVELANDINE_AUDIO=off", "LANG=C",
                                         "TERM=xterm"};
        for (const auto& e : env) { // a setting given replaces the default one
            std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(envs, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
            envs.push_back(e);
        }
        std::string prog = program().string();
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> argv{prog.data()}, envp;
            std::vector<std::string> a(args);
            for (auto& s : a)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            for (auto& e : envs)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            execve(prog.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }
    ~PtyRun() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }
    void signal(int sig) { kill(pid_, sig); }

    // Reads until the screen holds what, n times in all; false after timeout_ms.
    bool wait_for(const std::string& what, int n = 1, int timeout_ms = 10000) {
        std::int64_t end = now_ms() + timeout_ms;
        while (count(what) < n) {
            std::int64_t left = end - now_ms();
            if (left <= 0 || !read_some(static_cast<int>(left))) return count(what) >= n;
        }
        return true;
    }
    // Reads whatever comes within ms.
    void settle(int ms) {
        std::int64_t end = now_ms() + ms;
        for (std::int64_t left; (left = end - now_ms()) > 0;)
            if (!read_some(static_cast<int>(left))) break;
    }
    void type(const std::string& keys) {
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            ADD_FAILURE() << "cannot type on the terminal";
    }
    // Reads to the end of the output and waits for the program; its exit status, or
    // 128 + signal, or -1 when it does not end in time.
    int finish(int timeout_ms = 10000) {
        std::int64_t end = now_ms() + timeout_ms;
        for (std::int64_t left; (left = end - now_ms()) > 0;)
            if (!read_some(static_cast<int>(left))) break;
        for (std::int64_t left; status_ < 0 && (left = end - now_ms()) > 0;) {
            int st;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else
                usleep(10000);
        }
        return status_;
    }
    int count(const std::string& what) const {
        int n = 0;
        for (std::size_t at = screen.find(what); at != std::string::npos;
             at = screen.find(what, at + what.size()))
            ++n;
        return n;
    }

  private:
    static std::int64_t now_ms() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    // False at the end of the output (the program has gone) or after timeout_ms.
    bool read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false; // EIO once the program's side has closed
        screen.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
};

// The terminal's additions taken out again: what a pipe would have received (with
// debugging off, where the pause is the terminal's own).
inline std::string without_additions(std::string s) {
    static const std::regex progress(
        "\r(  [0-9]+:[0-9]{2} / [0-9]+:[0-9]{2}  \\[[#.]+\\])?\x1b\\[K");
    s = std::regex_replace(s, progress, "");
    for (const std::string& add :
         {std::string("\x1b[H"), std::string("Type space bar to go on.\r\n")})
        for (std::size_t at; (at = s.find(add)) != std::string::npos;)
            s.erase(at, add.size());
    return s;
}

} // namespace qvtest
