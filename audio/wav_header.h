// The header of every WAV file the player writes: 16-bit mono PCM with a 16-byte format
// chunk (format tag 1), which every reader takes. A file that fits in 4 GiB is RIFF/WAVE
// with a JUNK chunk held in reserve before the format; past that the same bytes become
// RF64, the JUNK chunk its ds64 chunk with the true sizes (EBU Tech 3306). The header is
// always the same length, so the samples never move.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace audio {

constexpr std::size_t WAV_HEADER_BYTES = 80;

// The largest data that a plain RIFF/WAVE file of this layout can hold: its RIFF size,
// the file's length less 8, must fit in 32 bits.
constexpr std::uint64_t WAV_RIFF_LIMIT = 0xFFFFFFFFull - (WAV_HEADER_BYTES - 8);

// The header for data_bytes of samples (an even number) at rate samples a second.
std::array<unsigned char, WAV_HEADER_BYTES> wav_header(int rate, std::uint64_t data_bytes);

} // namespace audio
