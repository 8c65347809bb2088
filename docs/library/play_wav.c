/* A music file into a WAV file: cc play_wav.c $(pkg-config --cflags --libs quorvelandine) */
#include <quorvelandine.h>
#include <stdio.h>

/* Writes the low n bytes of v, lowest first, whatever the machine's own byte order: le(f, 0x1234,
   2) puts out 34, then 12 hex. */
static void le(FILE *f, uint32_t v, int n) { while (n--) fputc(v & 255, f), v >>= 8; }

int main(int argc, char **argv) {
    static unsigned char bytes[10000];
    char message[256];
    int16_t s[4096];
    FILE *in = argc == 3 ? fopen(argv[1], "rb") : NULL, *out;
    if (!in) return fprintf(stderr, "usage: play_wav FILE.MUS OUT.wav\n"), 2;
    size_t n = fread(bytes, 1, sizeof bytes, in);
    qv_piece *piece = qv_open(bytes, n, message, sizeof message);
    if (!piece) return fprintf(stderr, "%s: %s\n", argv[1], message), 1;
    uint32_t size = (uint32_t)qv_length_frames(piece) * 2, rate = (uint32_t)qv_rate(piece);
    if (!(out = fopen(argv[2], "wb"))) return perror(argv[2]), 1;
    /* The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
       for the data header make 36. */
    fputs("RIFF", out), le(out, 36 + size, 4), fputs("WAVEfmt ", out), le(out, 16, 4);
    le(out, 1, 2), le(out, 1, 2), le(out, rate, 4), le(out, 2 * rate, 4), le(out, 2, 2);
    le(out, 16, 2), fputs("data", out), le(out, size, 4);
    while ((n = qv_render(piece, s, 4096)) > 0)
        for (size_t i = 0; i < n; ++i) le(out, (uint16_t)s[i], 2);
    qv_close(piece);
    /* The single | makes both closes run even when the first one fails. */
    return fclose(in) | fclose(out) ? 1 : 0;
}
