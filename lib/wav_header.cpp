// The header of the render's WAV file: the player's own, for a file that fits in 4 GiB.
#include "lib/include/quorvelandine.h"

#include "audio/wav_header.h"

#include <cstring>

static_assert(QV_WAV_HEADER_SIZE == audio::WAV_HEADER_BYTES);

extern "C" size_t qv_wav_header(uint64_t frames, int rate, void* header, size_t header_size) {
    if (rate < QV_RATE_MIN || rate > QV_RATE_MAX) return 0;
    const std::uint64_t data = frames * 2;
    if (frames > audio::WAV_RIFF_LIMIT / 2) return 0;
    if (!header || header_size < QV_WAV_HEADER_SIZE) return QV_WAV_HEADER_SIZE;
    const auto h = audio::wav_header(rate, data);
    std::memcpy(header, h.data(), h.size());
    return QV_WAV_HEADER_SIZE;
}
