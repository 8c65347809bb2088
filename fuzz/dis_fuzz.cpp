// The disassembler on any bytes: its verdict is the player's (the parser's result and
// message), and for a file the player accepts, assembling its text gives the file back.
#include "builder/builder.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/verdict.h"
#include "tools/text/music_text.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    musictext::Disassembly d = musictext::disassemble(file);
    std::string verdict = player_verdict(file);
    FUZZ_CHECK(d.accepted == verdict.empty());
    FUZZ_CHECK(d.reason == verdict);

    if (size <= musictext::MAX_FILE_BYTES) {
        auto& core = fakes::counting<core::Builder>();
        core.reset();
        std::int16_t rc = core.parse_music(file.data(), static_cast<std::int16_t>(size), 0);
        FUZZ_CHECK((rc == 0) == d.accepted);
        // A refusal prints its message and nothing else.
        if (rc != 0)
            FUZZ_CHECK(core.total() == d.reason.size() + 1 && core.console.head == d.reason + "\n");
    } else {
        FUZZ_CHECK(!d.accepted);
    }

    if (d.accepted) {
        musictext::Assembly a = musictext::assemble(d.text);
        FUZZ_CHECK(a.errors.empty());
        FUZZ_CHECK(a.bytes == file);
    }
    return 0;
}
