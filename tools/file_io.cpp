// Reading and writing whole files for the music tools.
#include "tools/file_io.h"

#include "builder/music_format.h"
#include "host/host_directory.h"
#include "output/safe_output.h"
#include "platform/tell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace musictext {

// The header declares these three extern, which gives them external linkage here; a const at
// namespace scope would otherwise be private to this file.
const InputLimit MUSIC_INPUT{core::MAX_MUSIC_BYTES, "a music file"};
// 1 << 20 is 1,048,576 bytes, and 8 << 20 below is 8,388,608.
const InputLimit TEXT_INPUT{1 << 20, "a music text"};
const InputLimit MIDI_INPUT{8 << 20, "a MIDI file"};

std::string shown_input(const std::string& path) {
    return path == "-" ? "<stdin>" : platform::quote_for_message(path);
}

std::string shown_output(const std::string& path) {
    return path == "-" ? "standard output" : platform::quote_for_message(path);
}

std::string location_name(const std::string& path) {
    return path == "-" ? "<stdin>" : platform::escape_for_message(path);
}

namespace {

// Expects `name` already quoted or escaped by the caller. The texts are passed as arguments, not
// as the format, so a percent sign in a file name is printed as it is.
void report(const std::string& tool, const std::string& what, const std::string& name,
            const std::string& why) {
    platform::tell_as(tool.c_str(), "%s %s: %s", what.c_str(), name.c_str(), why.c_str());
}

} // namespace

std::optional<std::vector<std::uint8_t>> read_all(const std::string& tool, const std::string& path,
                                                  const InputLimit& limit) {
    const bool stdin_path = path == "-";
    int fd = stdin_path ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(tool, "cannot open", shown_input(path), std::strerror(errno));
        return std::nullopt;
    }
    // Ends the use of the descriptor on each way out after the open. Standard input is left open,
    // and a failed close is reported only when nothing else was, which keeps a failure to one
    // line.
    auto done = [&](bool ok) {
        if (!stdin_path && ::close(fd) != 0 && ok) {
            report(tool, "cannot close", shown_input(path), std::strerror(errno));
            ok = false;
        }
        return ok;
    };
    // One byte past the limit is enough to know the input is too large.
    std::vector<std::uint8_t> data(limit.bytes + 1);
    std::size_t have = 0;
    // A pipe or terminal may hand over less than was asked for, so reading goes on until the end
    // or a full buffer. With TEXT_INPUT the buffer is 1,048,577 bytes: a text of 1,048,576 still
    // passes, one byte more fills it and is refused.
    while (have < data.size()) {
        ssize_t r = ::read(fd, data.data() + have, data.size() - have);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            report(tool, "cannot read", shown_input(path), std::strerror(errno));
            done(false);
            return std::nullopt;
        }
        // The loop condition keeps the requested size above zero, so 0 can only mean the end of
        // the input.
        if (r == 0) break;
        have += static_cast<std::size_t>(r);
    }
    if (have > limit.bytes) {
        platform::tell_as(tool.c_str(), "%s is larger than %zu bytes, the most %s holds",
                          shown_input(path).c_str(), limit.bytes, limit.what);
        done(false);
        return std::nullopt;
    }
    if (!done(true)) return std::nullopt;
    // An empty input gives an empty vector, which callers can tell from the nullopt of a failure.
    data.resize(have);
    return data;
}

bool output_is_an_input(const std::string& tool, const std::string& output,
                        const std::vector<std::string>& inputs) {
    // The returned text is both answer and reason: empty means no conflict.
    const std::string why = output::replaces_input(output, inputs);
    if (why.empty()) return false;
    report(tool, "cannot write", shown_output(output), why);
    return true;
}

bool write_all(const std::string& tool, const std::string& path,
               const std::vector<std::uint8_t>& bytes) {
    const std::string name = shown_output(path);
    output::SafeOutput out;
    std::string why;
    if (!out.open(path, {}, why)) {
        report(tool, "cannot write", name, why);
        return false;
    }
    // A write may take only part of the bytes, so each round resumes after those already taken.
    // With no bytes the loop is skipped and the output is still committed.
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t w = ::write(out.fd(), bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        // A result of 0 must end the loop too, since `done` would never advance; it sets no errno,
        // hence the separate wording.
        if (w <= 0) {
            report(tool, "cannot write", name, w < 0 ? std::strerror(errno) : "nothing written");
            return false; // the output is dropped with nothing of it left
        }
        done += static_cast<std::size_t>(w);
    }
    if (!out.commit(why)) {
        report(tool, "cannot write", name, why);
        return false;
    }
    return true;
}

void warn_if_unlisted(const std::string& tool, const std::string& path) {
    if (path == "-") return;
    const std::size_t slash = path.find_last_of('/');
    // "songs/A.MUS" gives "A.MUS"; a path ending in a slash gives an empty name and no warning.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st;
    if (name.empty() || host::is_music_name(name)) return;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return; // a device, a FIFO
    platform::tell_as(tool.c_str(),
                      "warning: the menu will not list %s: it lists names of 1 to 8 characters "
                      "without blanks, and .MUS; %s would be listed",
                      shown_output(path).c_str(),
                      platform::quote_for_message(host::music_name_like(name)).c_str());
}

} // namespace musictext
