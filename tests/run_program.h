// Runs the built player in a directory of its own, with keys on standard input, and
// collects what it wrote.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qvtest {

struct Run {
    std::string out, err;
    int status = -1; // exit status, or 128 + signal
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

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
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.status = 128 + WTERMSIG(st);
    std::filesystem::remove(keys_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return r;
}

} // namespace qvtest
