// The whole score builder from a file's raw bytes, with debugging off and on: the same
// result and the same score either way, a score that ends inside the table and plays to
// its end mark, and work and listing that stay bounded.
#include "builder/builder.h"
#include "builder/score.h"
#include "builder/work.h"
#include "fuzz/fuzz_support.h"
#include "testing/score_walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace core;

namespace {

// The longest listing line a step can give is about 70 bytes ("Play phrase" of an
// undefined phrase at an extreme transposition); the raw dump and the score listing add
// well under 100 KB.
constexpr std::size_t LISTING_BOUND = 70u * MAX_BUILD_STEPS + 200'000u;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& con = fakes::counting<core::Builder>();
    // Loading refuses what does not fit; the copy is exact-size so that a read behind the
    // data shows.
    std::vector<std::uint8_t> file(data, data + std::min<std::size_t>(size, MAX_MUSIC_BYTES));
    const auto len = static_cast<std::int16_t>(file.size());

    con.reset();
    std::int16_t quiet = con.parse_music(file.data(), len, 0);
    std::vector<std::uint8_t> quiet_score(con.score, con.score + SCORE_SIZE);
    FUZZ_CHECK(quiet == 0 || quiet == -1);
    FUZZ_CHECK(con.build_steps <= MAX_BUILD_STEPS);

    // With debugging, space to every prompt: the raw dump, then the score listing.
    con.reset();
    std::int16_t listed = con.parse_music(file.data(), len, 1);
    FUZZ_CHECK(listed == quiet);
    if (listed != 0) return 0;
    con.show_score();
    FUZZ_CHECK(con.total() <= LISTING_BOUND);
    FUZZ_CHECK(std::memcmp(quiet_score.data(), con.score, SCORE_SIZE) == 0);

    fakes::Walk w = fakes::walk_score(con.score);
    FUZZ_CHECK(w.reached_end);
    FUZZ_CHECK(w.end_index >= 0 && w.end_index < SCORE_SIZE);
    for (const auto& s : w.sent)
        FUZZ_CHECK(s.tag == EVENT_TAG);
    return 0;
}
