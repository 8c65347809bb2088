// Shared by the fuzz targets: the check that stops a run with the input that broke it, and
// the console that counts the core's output.
#pragma once

#include "testing/counting_console.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken promise is a crash for the fuzzer and a failed replay for the tests.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
