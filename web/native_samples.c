/* qv_samples FILE.MUS RATE FRAMES: the first FRAMES frames of the piece at RATE, as the
   library renders them natively, on standard output as 16-bit little-endian samples
   (fewer when the piece is shorter). The web tests hold the browser's sound against it.
   qv_samples --bench FILE.MUS RATE SECONDS: renders the piece again and again for about
   SECONDS, as the page's benchmark does in the browser, and writes "FRAMES MILLISECONDS".
   A refused piece: the player's message on standard error, exit status 1. */
#define _POSIX_C_SOURCE 200809L

#include "quorvelandine.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The player reads at most 10,000 bytes and refuses a file that fills them; one byte
   more is enough to tell. */
#define READ_LIMIT 10001

static int fail(const char* what, const char* name) {
    fprintf(stderr, "qv_samples: %s %s: %s\n", what, name, strerror(errno));
    return 2;
}

#define CHUNK 4096

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int bench(qv_piece* piece, int rate, double seconds) {
    static int16_t samples[CHUNK];
    unsigned long long frames = 0;
    double start = now_ms(), ms;
    while ((ms = now_ms() - start) < seconds * 1e3) {
        size_t n = qv_render(piece, samples, CHUNK);
        frames += n;
        if (n == 0) qv_set_rate(piece, rate);
    }
    printf("%llu %.3f\n", frames, ms);
    return 0;
}

static int write_samples(qv_piece* piece, size_t frames) {
    static int16_t samples[CHUNK];
    static unsigned char out[2 * CHUNK];
    size_t left;
    for (left = frames; left > 0;) {
        size_t n = qv_render(piece, samples, left < CHUNK ? left : CHUNK), i;
        if (n == 0) break;
        for (i = 0; i < n; i++) {
            out[2 * i] = (unsigned char)(samples[i] & 0xFF);
            out[2 * i + 1] = (unsigned char)((uint16_t)samples[i] >> 8);
        }
        if (fwrite(out, 2, n, stdout) != n) return fail("cannot write", "standard output");
        left -= n;
    }
    return 0;
}

int main(int argc, char** argv) {
    static unsigned char bytes[READ_LIMIT];
    char message[256];
    FILE* f;
    size_t size;
    long rate;
    double amount;
    int timing = argc == 5 && strcmp(argv[1], "--bench") == 0, status;
    qv_piece* piece;

    if (argc != 4 && !timing) {
        fputs("usage: qv_samples FILE.MUS RATE FRAMES | --bench FILE.MUS RATE SECONDS\n", stderr);
        return 2;
    }
    argv += timing;
    rate = strtol(argv[2], NULL, 10);
    amount = strtod(argv[3], NULL);
    if (amount < 0) {
        fputs("qv_samples: FRAMES and SECONDS must not be negative\n", stderr);
        return 2;
    }
    f = fopen(argv[1], "rb");
    if (!f) return fail("cannot open", argv[1]);
    size = fread(bytes, 1, sizeof bytes, f);
    if (ferror(f)) {
        fclose(f);
        return fail("cannot read", argv[1]);
    }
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
    status = timing ? bench(piece, (int)rate, amount) : write_samples(piece, (size_t)amount);
    qv_close(piece);
    if (status != 0) return status;
    if (fflush(stdout) != 0) return fail("cannot write", "standard output");
    return 0;
}
