/* qv_samples FILE.MUS RATE FRAMES: the first FRAMES frames of the piece at RATE, as the
   library renders them natively, on standard output as 16-bit little-endian samples
   (fewer when the piece is shorter). The web tests hold the browser's sound against it.
   A refused piece: the player's message on standard error, exit status 1. */
#include "quorvelandine.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The player reads at most 10,000 bytes and refuses a file that fills them; one byte
   more is enough to tell. */
#define READ_LIMIT 10001

static int fail(const char* what, const char* name) {
    fprintf(stderr, "qv_samples: %s %s: %s\n", what, name, strerror(errno));
    return 2;
}

int main(int argc, char** argv) {
    static unsigned char bytes[READ_LIMIT];
    static int16_t samples[4096];
    char message[256];
    FILE* f;
    size_t size, left;
    long rate, frames;
    qv_piece* piece;

    if (argc != 4) {
        fputs("usage: qv_samples FILE.MUS RATE FRAMES\n", stderr);
        return 2;
    }
    rate = strtol(argv[2], NULL, 10);
    frames = strtol(argv[3], NULL, 10);
    if (frames < 0) {
        fputs("qv_samples: FRAMES must not be negative\n", stderr);
        return 2;
    }
    f = fopen(argv[1], "rb");
    if (!f) return fail("cannot open", argv[1]);
    size = fread(bytes, 1, sizeof bytes, f);
    if (ferror(f)) return fail("cannot read", argv[1]);
    fclose(f);

    piece = qv_open(bytes, size, message, sizeof message);
    if (!piece) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    if (qv_set_rate(piece, (int)rate) != 0) {
        fprintf(stderr, "qv_samples: the library does not render at %ld Hz\n", rate);
        qv_close(piece);
        return 2;
    }
    for (left = (size_t)frames; left > 0;) {
        size_t want = left < 4096 ? left : 4096;
        size_t n = qv_render(piece, samples, want), i;
        unsigned char out[2 * 4096];
        if (n == 0) break;
        for (i = 0; i < n; i++) {
            out[2 * i] = (unsigned char)(samples[i] & 0xFF);
            out[2 * i + 1] = (unsigned char)((uint16_t)samples[i] >> 8);
        }
        if (fwrite(out, 2, n, stdout) != n) {
            qv_close(piece);
            return fail("cannot write", "standard output");
        }
        left -= n;
    }
    qv_close(piece);
    if (fflush(stdout) != 0) return fail("cannot write", "standard output");
    return 0;
}
