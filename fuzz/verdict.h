// The player's verdict on a file's framing, worked out apart from the tools that report
// it, for the fuzz targets that hold them to it: empty when it is accepted, else the
// parser's message without its newline, from the same walk over the records (a file over
// MAX_FILE_BYTES gets the loader's message, as loading refuses it first).
#pragma once

#include "builder/music_format.h"
#include "tools/text/music_text.h"
#include "tools/text/music_text_names.h"

#include <cstdint>
#include <span>
#include <string>

inline std::string player_verdict(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > musictext::MAX_FILE_BYTES) return core::TOO_LARGE_MESSAGE;
    core::RecordWalk walk(bytes.data(), musictext::walk_length(bytes.size()));
    for (core::Record r; walk.next(r);)
        if (r.refusal != core::Refusal::none) return musictext::refusal_text(r);
    return {};
}
