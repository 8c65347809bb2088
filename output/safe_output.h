// Every output a user names (a WAV file, a tool's result), reached as a shell redirection
// would reach it, and only that, but never seen half made:
// - "-" is standard output;
// - symbolic links are followed, and what they lead to is written (a link is never
//   replaced by a file);
// - a device or a FIFO is written where it stands, as a stream; a socket is refused;
// - a file that is there is opened for writing as a redirection opens it, so whatever a
//   shell would refuse ("Permission denied": a read-only file, another user's) is refused;
// - a regular file, or a name still free, is written as an unnamed file in the same
//   directory that takes the name, replacing what had it in one step, only once it is
//   whole, with the old file's owner, group and mode. Where the file system has no
//   unnamed files, a hidden name that no pattern such as *.wav matches stands in, and a
//   break takes it away. (Over a file that is there, the unnamed file takes a hidden name
//   for the moment of the rename too: no call links an unnamed file over another.)
// - a file that cannot be replaced that way without changing what it is (one with several
//   hard links, one whose owner or group cannot be given to a new file, one in a directory
//   that cannot be written) is written in place instead, as a redirection writes it, but
//   only at the commit, once the whole output is ready: until then it is as it was.
// So nothing is left of an output that was not finished, whatever ends the program, but
// for SIGKILL (which nothing catches) in the moment a hidden name stands: such a part
// file stays locked by its writer for as long as the writer lives, and the next output
// opened in that directory removes every part file that nobody holds.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace output {

class SafeOutput {
  public:
    struct Options {
        // The writer goes back and forth (a WAV file's header): a stream is then written
        // to a scratch file first and sent on whole by commit().
        bool seekable = false;
        // A FIFO that nobody reads yet is waited for, as a shell's redirection waits;
        // false refuses it at once, so that a start never hangs.
        bool wait_for_reader = true;
        // false: the hidden name even where unnamed files can be had (for tests).
        bool unnamed = true;
    };

    SafeOutput() = default;
    ~SafeOutput(); // what was never committed is dropped
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // False with error set to one line's reason, such as "No such file or directory".
    bool open(const std::string& path, Options options, std::string& error);
    // Where to write, from open() until commit() or abandon().
    int fd() const { return fd_; }
    // A device, a FIFO or standard output: written in place, not replaced.
    bool is_stream() const { return stream_fd_ >= 0; }
    // Puts what was written in place: the file takes its name, or the stream is sent
    // what was written. False with error set; a file that was there is then as it was.
    bool commit(std::string& error);
    // Drops what was written: nothing of it is left.
    void abandon();

  private:
    bool open_file(const std::string& target, const struct stat* old, int old_fd,
                   std::string& error);
    bool make_beside(int& e);
    bool keep_owner(const struct stat& old, std::string& error);
    bool open_scratch(std::string& error);
    bool send_scratch(int to, off_t& sent, std::string& error);
    void drop_new();
    void forget_part();

    Options options_;
    int fd_ = -1;          // what is written
    int stream_fd_ = -1;   // the device, FIFO or standard output, when that is the output
    int in_place_fd_ = -1; // the file written in place at the commit, when it is
    std::string target_;   // the file's name, when a file is the output
    int part_slot_ = -1;   // the hidden name's place among the parts a break takes away
    std::string part_;     // the hidden name, when there is one
};

// An output that grows line by line as the program goes (the device log): opened for
// appending where it stands, through links; a regular file, a device, or a FIFO that
// somebody reads (opening never waits). The descriptor (blocking, close-on-exec), or -1
// with error set to one line's reason.
int open_appending(const std::string& path, std::string& error);

// Where a name leads, to tell names that reach one file apart from names that do not: a
// file that is there by its device and inode (through links), a name still free by its
// directory's and its own last part.
struct Place {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string free_name; // empty for a file that is there
    bool operator==(const Place&) const = default;
};
// Where open() would write; nullopt for standard output and a name that cannot be
// followed (open() then says why).
std::optional<Place> output_place(const std::string& path);
// The regular file an input names ("-": standard input), read through links; nullopt for
// anything else.
std::optional<Place> input_place(const std::string& path);

// Why out cannot be written when it would replace one of the run's own inputs, such as
// "it is the input \"SCALE.MUS\"", or "" when it is none of them.
std::string replaces_input(const std::string& out, const std::vector<std::string>& inputs);

// Takes away the hidden part files of every output still unfinished: for a break, from
// any thread but not from a signal handler.
void remove_unfinished_outputs();

// Whether path is "-" while standard output is a terminal: a binary output (a WAV, MIDI or
// music file) is refused there with TERMINAL_REFUSAL, since the screen would only show it
// as noise and might act on its bytes.
bool is_terminal_output(const std::string& path);
inline constexpr const char* TERMINAL_REFUSAL =
    "standard output is a terminal; name a file with -o FILE, or send it to a pipe or a file";

} // namespace output
