// The assembler on any text: what it writes is a file the player's parser takes, and
// disassembling that file and assembling the text again gives the same bytes.
#include "builder/builder.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/verdict.h"
#include "tools/text/music_text.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    musictext::Assembly a = musictext::assemble(text);
    if (!a.errors.empty()) return 0;

    FUZZ_CHECK(a.bytes.size() <= musictext::MAX_FILE_BYTES);
    FUZZ_CHECK(player_verdict(a.bytes).empty());
    auto& core = fakes::counting<core::Builder>();
    core.reset();
    FUZZ_CHECK(core.parse_music(a.bytes.data(), static_cast<std::int16_t>(a.bytes.size()), 0) == 0);

    musictext::Disassembly d = musictext::disassemble(a.bytes);
    FUZZ_CHECK(d.accepted);
    musictext::Assembly again = musictext::assemble(d.text);
    FUZZ_CHECK(again.errors.empty());
    FUZZ_CHECK(again.bytes == a.bytes);
    return 0;
}
