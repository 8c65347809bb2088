// The machine the player runs on: console, buffered output, files, directory search, timer
// and printer port. The core calls only the free functions of the headers below; each one is
// served by an object installed with the matching set_...() call, so tests can put in a
// scripted console, directory or files, a manual tick source or an emulated port.
#pragma once

#include "platform/console.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/print.h"
#include "platform/timer.h"
