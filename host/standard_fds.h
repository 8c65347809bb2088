// Standard input, output and error closed at start (quorvelandine <&- >&-) must not be
// taken by the first descriptors the program opens for itself.
#pragma once

namespace host {

// Holds descriptors 0 to 2 before anything else is opened: a closed standard input reads
// as an empty one; a closed standard output or error is held by a descriptor that cannot
// be written, so writing to it fails and is reported as for any output. false when a
// descriptor could not be held (then nothing may be opened safely).
bool hold_standard_descriptors();

} // namespace host
