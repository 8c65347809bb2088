// libquorvelandine's C API on any bytes: an answer every time, never a crash or a word
// printed; an opened piece's notes are its device's note-ons, its render ends where its
// length says and a seek lands where rendering from the start would have got to.
#include "fuzz/fuzz_support.h"
#include "lib/include/quorvelandine.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Enough sound to pass a few of the piece's commands without making each input slow.
constexpr std::size_t RENDERED = 20000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char message[128];
    std::memset(message, 'x', sizeof message);
    qv_piece* p = qv_open(data, size, message, sizeof message);
    FUZZ_CHECK(std::memchr(message, '\0', sizeof message) != nullptr);
    if (!p) {
        FUZZ_CHECK(message[0] != '\0'); // a refusal always says why
        return 0;
    }

    std::vector<qv_command> cmds(qv_commands(p, nullptr, 0));
    FUZZ_CHECK(qv_commands(p, cmds.data(), cmds.size()) == cmds.size());
    FUZZ_CHECK(cmds.size() >= 128); // the switch-off at the end
    std::vector<qv_note> notes(qv_notes(p, nullptr, 0));
    qv_notes(p, notes.data(), notes.size());
    std::size_t ons = 0;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        ons += cmds[i].on;
        FUZZ_CHECK(i == 0 || cmds[i - 1].tick <= cmds[i].tick);
    }
    FUZZ_CHECK(notes.size() == ons);
    for (const qv_note& n : notes)
        FUZZ_CHECK(n.voice < 4 && n.tick + n.length <= cmds.back().tick);

    const std::uint64_t length = qv_length_frames(p);
    std::vector<std::int16_t> from_start(RENDERED), after_seek(RENDERED);
    const std::size_t got = qv_render(p, from_start.data(), RENDERED);
    FUZZ_CHECK(got == std::min<std::uint64_t>(RENDERED, length));
    // A tick within what was rendered: from there on the same samples.
    const std::uint32_t tick = size > 0 ? data[0] % 16 : 0;
    FUZZ_CHECK(qv_seek(p, tick) == 0);
    const std::uint64_t at = qv_position_frames(p);
    FUZZ_CHECK(at <= length);
    if (at < got) {
        const std::size_t n = qv_render(p, after_seek.data(), got - at);
        FUZZ_CHECK(n == got - at);
        FUZZ_CHECK(std::equal(after_seek.begin(), after_seek.begin() + static_cast<long>(n),
                              from_start.begin() + static_cast<long>(at)));
    }
    // The end is the end.
    FUZZ_CHECK(qv_seek(p, UINT32_MAX) == 0 && qv_position_frames(p) == length);
    FUZZ_CHECK(qv_render(p, from_start.data(), 1) == 0);

    char text[64];
    qv_warnings(p, text, sizeof text);
    FUZZ_CHECK(std::memchr(text, '\0', sizeof text) != nullptr);
    qv_close(p);
    return 0;
}
