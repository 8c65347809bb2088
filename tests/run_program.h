// Runs the built player in a directory of its own, with keys on standard input, and
// collects what it wrote.
#pragma once

#include "testing/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qvtest {

// What the player writes as a piece starts, and the end of its menu.
inline const std::string PLAYING = "Playing the music now. (any key will stop it)\r\n";
inline const std::string MENU_END = "or ESC to quit.";

struct Run {
    std::string out, err;
    int status = -1; // exit status, or 128 + signal
};

inline std::filesystem::path program() {
    const char* b = std::getenv("QV_BINARY_DIR");
    return std::filesystem::path(b ? b : ".") / "quorvelandine";
}

// A fresh, empty directory for one test.
inline std::filesystem::path scratch_dir(const std::string& name) {
    auto d = std::filesystem::temp_directory_path() /
             ("qv_e2e_" + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// env: extra "NAME=value" settings; the run starts from a clean environment with
// silent sound, so tests never reach a sound card. args: the command line after the
// program's name; prog: another program of the build.
inline Run run_program(const std::filesystem::path& dir, const std::string& keys,
                       const std::vector<std::string>& env = {},
                       const std::vector<std::string>& args = {},
                       const std::filesystem::path& prog = program()) {
    auto keys_file = dir / ".keys", out_file = dir / ".out", err_file = dir / ".err";
    std::ofstream(keys_file, std::ios::binary) << keys;
    std::string cmd =
        "cd '" + dir.string() + "' && env -i PATH=/usr/bin:/bin QUORVELANDINE_AUDIO=off";
    for (const auto& e : env)
        cmd += " '" + e + "'";
    cmd += " '" + prog.string() + "'";
    for (const auto& a : args)
        cmd += " '" + a + "'";
    cmd += " < .keys > .out 2> .err";
    int st = std::system(cmd.c_str());
    Run r;
    r.out = fakes::read_file(out_file);
    r.err = fakes::read_file(err_file);
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.status = 128 + WTERMSIG(st);
    std::filesystem::remove(keys_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return r;
}

// A test with a fresh directory of its own, named after the test and removed after it.
class ScratchTest : public ::testing::Test {
  protected:
    std::filesystem::path dir =
        scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Copies the named example piece into the directory; returns where it is now.
    std::filesystem::path example(const std::string& name) {
        std::filesystem::copy_file(fakes::examples_dir() / name, dir / name,
                                   std::filesystem::copy_options::overwrite_existing);
        return dir / name;
    }
};

} // namespace qvtest

// ---------------------------------------------------------------- a program to talk to

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>

namespace qvtest {

// How often text contains s, the finds not overlapping.
inline int count_in(const std::string& text, const std::string& s) {
    int n = 0;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + s.size()))
        ++n;
    return n;
}

// The built player started in dir, to be driven while it runs: keys, signals, what it
// has written so far. Standard error goes to a file unless it shares the terminal; the
// run starts from a clean environment with silent sound unless env says otherwise (a
// setting given later replaces one given earlier).
class Spawned {
  public:
    struct Options {
        std::vector<std::string> env;
        bool terminal = false;           // standard input and output on a pseudo-terminal
        bool stderr_terminal = false;    // standard error on that terminal too
        bool close_stdin = false;        // started with <&-
        bool close_stdout = false;       // started with >&-
        bool close_stderr = false;       // started with 2>&-
        std::string stdout_path;         // standard output to this file instead
        bool stdout_reader_gone = false; // standard output a pipe nobody reads any more
        bool stdout_stalled = false;     // standard output a pipe nobody reads yet
        long file_size_limit = -1;       // RLIMIT_FSIZE in bytes
        std::vector<std::string> args;   // the command line after the program's name

        Options& with(std::vector<std::string> e) {
            env.insert(env.end(), e.begin(), e.end());
            return *this;
        }
        Options& on_terminal() { return set(terminal); }
        // The whole screen of a person at a terminal: every message on it.
        Options& errors_on_terminal() { return set(stderr_terminal); }
        Options& without_stdin() { return set(close_stdin); }
        Options& without_stdout() { return set(close_stdout); }
        Options& without_stderr() { return set(close_stderr); }
        Options& stdout_to(std::string p) {
            stdout_path = std::move(p);
            return *this;
        }
        Options& stdout_unread() { return set(stdout_reader_gone); }
        Options& stdout_stall() { return set(stdout_stalled); }
        Options& size_limit(long bytes) {
            file_size_limit = bytes;
            return *this;
        }
        Options& command_line(std::vector<std::string> a) {
            args = std::move(a);
            return *this;
        }

      private:
        Options& set(bool& b) {
            b = true;
            return *this;
        }
    };

    Spawned(const std::filesystem::path& dir, Options o) : dir_(dir) {
        int in[2] = {-1, -1}, out[2] = {-1, -1}, slave = -1;
        if (o.terminal) {
            winsize ws{};
            ws.ws_row = 40;
            ws.ws_col = 100;
            if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
            tcgetattr(master_, &initial_mode_);
        } else {
            if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        }
        std::signal(SIGPIPE, SIG_IGN); // keys for a program that has ended are an error, no more
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QUORVELANDINE_AUDIO=off"};
        for (const auto& e : o.env) {
            std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
            env.push_back(e);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string prog = program().string();
        std::string err = (dir / ".err").string();
        pid_ = fork();
        if (pid_ == 0) {
            // Its own process group, so a stop by SIGTSTP is not discarded as it would be
            // in an orphaned one, and signals reach only it.
            setpgid(0, 0);
            if (chdir(dir.c_str()) != 0) _exit(127);
            if (o.terminal && o.stderr_terminal) {
                dup2(slave, 2);
            } else {
                int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(e, 2);
            }
            if (o.terminal) {
                dup2(slave, 0);
                dup2(slave, 1);
                close(slave);
                close(master_);
            } else {
                dup2(in[0], 0);
                dup2(out[1], 1);
            }
            if (!o.stdout_path.empty()) {
                int f = open(o.stdout_path.c_str(), O_WRONLY);
                dup2(f, 1);
            }
            if (o.close_stdin) close(0);
            if (o.close_stdout) close(1);
            if (o.close_stderr) close(2);
            if (o.file_size_limit >= 0) {
                rlimit r{static_cast<rlim_t>(o.file_size_limit),
                         static_cast<rlim_t>(o.file_size_limit)};
                setrlimit(RLIMIT_FSIZE, &r);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            std::vector<char*> argv{prog.data()};
            for (auto& a : o.args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execve(prog.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (o.terminal) {
            close(slave);
            keys_fd_ = master_;
            out_fd_ = master_;
        } else {
            close(in[0]);
            close(out[1]);
            keys_fd_ = in[1];
            out_fd_ = out[0];
            if (o.stdout_reader_gone) {
                close(out_fd_);
                out_fd_ = -1;
            }
        }
        if (out_fd_ >= 0 && !o.stdout_stalled) reader_ = std::thread([this] { read_output(); });
    }

    ~Spawned() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close_keys();
        if (reader_.joinable()) reader_.join(); // the program is gone: its output has ended
        if (out_fd_ >= 0) close(out_fd_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // False when the keys could not all be written (the program has ended, say).
    bool keys(const std::string& k) {
        return keys_fd_ >= 0 &&
               write(keys_fd_, k.data(), k.size()) == static_cast<ssize_t>(k.size());
    }
    // End of the keys (on a pipe).
    void close_keys() {
        if (keys_fd_ >= 0 && keys_fd_ != master_) close(keys_fd_);
        if (keys_fd_ != master_) keys_fd_ = -1;
    }
    void signal(int sig) { kill(pid_, sig); }

    // Waits until what the program wrote contains s, n times; false after the timeout.
    bool wait_for_output(const std::string& s, double seconds = 20, int n = 1) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return count_in(out_, s) >= n; });
    }
    std::string output() {
        std::lock_guard<std::mutex> lock(mu_);
        return out_;
    }
    // How often what the program wrote so far contains s.
    int count(const std::string& s) {
        std::lock_guard<std::mutex> lock(mu_);
        return count_in(out_, s);
    }

    // Waits for the program to stop (Ctrl-Z) rather than end; false after the timeout.
    bool wait_stopped(double seconds = 20) {
        return wait_state(seconds, WUNTRACED, [](int st) { return WIFSTOPPED(st); });
    }
    // Waits for it to go on after SIGCONT.
    bool wait_continued(double seconds = 20) {
        return wait_state(seconds, WCONTINUED, [](int st) { return WIFCONTINUED(st); });
    }

    // The terminal's mode before the program was started (terminal runs only).
    termios initial_mode() const { return initial_mode_; }
    // The terminal's mode as the program left it (terminal runs only).
    termios mode() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

    // Waits for the end: the exit status or 128 + signal, and -1 when it had not ended
    // after the timeout (it is killed then).
    Run finish(double seconds = 30) {
        Run r;
        if (pid_ <= 0) return r;
        int st = 0;
        bool ended = wait_state(
            seconds, 0, [](int s) { return WIFEXITED(s) || WIFSIGNALED(s); }, &st);
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            r.status = -1;
        } else {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        reaped_ = true;
        close_keys();
        if (reader_.joinable()) reader_.join();
        r.out = output();
        r.err = fakes::read_file(dir_ / ".err");
        std::filesystem::remove(dir_ / ".err");
        return r;
    }

  private:
    template <class Pred>
    bool wait_state(double seconds, int flags, Pred done, int* status = nullptr) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG | flags);
            if (r == pid_ && done(st)) {
                if (status) *status = st;
                return true;
            }
            if (r < 0 && errno != EINTR) return false;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void read_output() {
        char buf[4096];
        for (;;) {
            ssize_t n = read(out_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; // end of the pipe, or EIO once the terminal's last user is gone
            std::lock_guard<std::mutex> lock(mu_);
            out_.append(buf, static_cast<std::size_t>(n));
            cv_.notify_all();
        }
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int master_ = -1, keys_fd_ = -1, out_fd_ = -1;
    termios initial_mode_{};
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;
};

} // namespace qvtest
