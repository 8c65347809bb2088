// A host program with globals and functions of its own under the names the player's core
// uses inside the library. Linked against the static or the shared library, it must link,
// keep its own data and functions, and still play a piece: embed_host FILE.MUS.
#include <quorvelandine.h>

#include <cstdio>
#include <cstring>

// Checks for symbol clashes in both directions: these globals have external linkage, so the linker
// could bind the library's same-named symbols to them. main fills the arrays with marker bytes,
// renders a piece to its end, then calls its own two functions and compares all this state. It
// exits with 0 on success, 1 when the library fails and 2 for bad usage or an unopenable file.
char notes[64];
int hs_error = 7;
unsigned char score[16];
int voices[4] = {1, 2, 3, 4};
unsigned char packet[4] = {9, 9, 9, 9};
unsigned char music_buf[32];
int music_p = 11;
int debugging = 5;
int play_file_calls = 0;
int menu_calls = 0;

void menu() {
    ++menu_calls;
}
void play_file(const char*) {
    ++play_file_calls;
}

namespace {

// Holds only after main's fills and once both call counters are back at 0.
bool host_untouched() {
    for (char c : notes)
        if (c != 'n') return false;
    for (unsigned char b : score)
        if (b != 's') return false;
    for (unsigned char b : music_buf)
        if (b != 'm') return false;
    return hs_error == 7 && voices[0] == 1 && voices[3] == 4 && packet[0] == 9 && packet[3] == 9 &&
           music_p == 11 && debugging == 5 && play_file_calls == 0 && menu_calls == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: embed_host FILE.MUS\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "embed_host: cannot open %s\n", argv[1]);
        return 2;
    }
    static unsigned char bytes[65536];
    const std::size_t size = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);

    // Filled before qv_open, so writes while building, rendering or closing all show; nonzero
    // markers also reveal clearing.
    std::memset(notes, 'n', sizeof notes);
    std::memset(score, 's', sizeof score);
    std::memset(music_buf, 'm', sizeof music_buf);
    char message[256];
    qv_piece* piece = qv_open(bytes, size, message, sizeof message);
    if (!piece) {
        std::fprintf(stderr, "embed_host: %s refused: %s\n", argv[1], message);
        return 1;
    }
    short samples[4096];
    std::size_t frames = 0;
    while (std::size_t n = qv_render(piece, samples, 4096))
        frames += n;
    // Must precede qv_close, which ends the piece's life; frames > 0 rejects an empty render,
    // where 0 == 0 would pass.
    const bool whole = frames == qv_length_frames(piece) && frames > 0;
    qv_close(piece);
    menu();
    play_file("x");
    // A library call landing in the host's function would make its count 2.
    const bool own_functions = menu_calls == 1 && play_file_calls == 1;
    menu_calls = play_file_calls = 0;
    if (!whole || !own_functions || !host_untouched()) {
        std::fprintf(stderr, "embed_host: the library %s\n",
                     !whole           ? "did not render the whole piece"
                     : !own_functions ? "replaced the host's functions"
                                      : "wrote over the host's data");
        return 1;
    }
    std::printf("embed_host: %zu frames, the host's names its own\n", frames);
    return 0;
}
