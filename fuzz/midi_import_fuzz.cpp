// mus-midi's importer from a file's raw bytes: an answer every time; a refusal of the data
// names an offset within it and gives no music file; an accepted file is one the player
// builds without a word and that fits the format's limits.
#include "builder/music_format.h"
#include "fuzz/fuzz_support.h"
#include "tools/midi/midi_import.h"
#include "tools/midi/midi_score.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exact size, so that a read behind the data shows.
    std::vector<std::uint8_t> file(data, data + size);
    midi::Import r = midi::import_midi(file.data(), file.size());
    if (!r.ok) {
        FUZZ_CHECK(r.music.empty());
        FUZZ_CHECK(!r.error.empty());
        FUZZ_CHECK(!r.bad_data || r.error_offset <= size);
        return 0;
    }
    FUZZ_CHECK(r.music.size() <= static_cast<std::size_t>(core::MAX_MUSIC_BYTES));
    midi::Build b = midi::build_piece(r.music);
    FUZZ_CHECK(b.rc == 0);
    FUZZ_CHECK(b.messages.empty());
    return 0;
}
