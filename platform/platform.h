// The machine the player runs on: console, buffered output, files, directory search, timer
// and printer port. The core calls only the member functions of platform::Machine
// (machine.h); each is served by the object put in the machine's matching member, so tests
// can put in a scripted console, directory or files, a manual tick source or an emulated
// port, and every player has a machine of its own.
#pragma once

#include "platform/machine.h"
