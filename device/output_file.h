// Output files that the user names (the WAV file, the device log), opened so that the
// start can never hang on them: a FIFO or a device is not waited for.
#pragma once

#include <string>

namespace device {

enum class OutputUse {
    replace, // created or emptied; must be a regular file (it is written back and forth)
    append,  // appended to; a regular file or a character device such as /dev/null
};

// The open descriptor (blocking, close-on-exec), or -1 with error set to one line's
// reason, such as "No such file or directory" or "not a regular file".
int open_output(const std::string& path, OutputUse use, std::string& error);

} // namespace device
