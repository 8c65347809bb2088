// The header of the render's WAV file as libsndfile lays it out: RIFF/WAVE with room kept
// (a JUNK chunk) for the 64-bit sizes of RF64, the extensible format chunk for 16-bit PCM
// mono, the fact chunk with the frame count, then the data chunk's own header.
#include "lib/include/quorvelandine.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint32_t JUNK_SIZE = 24;
constexpr std::uint32_t FORMAT_SIZE = 40;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::uint32_t FRONT_CENTRE = 4;
// KSDATAFORMAT_SUBTYPE_PCM.
constexpr unsigned char PCM_GUID[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint16_t BITS = 16;
constexpr std::uint16_t FRAME_BYTES = BITS / 8;

struct Writer {
    unsigned char* at;
    void bytes(const void* b, std::size_t n) {
        std::memcpy(at, b, n);
        at += n;
    }
    void tag(const char* t) { bytes(t, 4); }
    void u16(std::uint16_t v) {
        *at++ = static_cast<unsigned char>(v);
        *at++ = static_cast<unsigned char>(v >> 8);
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
};

} // namespace

extern "C" size_t qv_wav_header(uint64_t frames, int rate, void* header, size_t header_size) {
    if (rate < QV_RATE_MIN || rate > QV_RATE_MAX) return 0;
    const std::uint64_t data = frames * FRAME_BYTES;
    if (data > 0xFFFFFFFFull - (QV_WAV_HEADER_SIZE - 8)) return 0;
    if (!header || header_size < QV_WAV_HEADER_SIZE) return QV_WAV_HEADER_SIZE;
    Writer w{static_cast<unsigned char*>(header)};
    w.tag("RIFF");
    w.u32(static_cast<std::uint32_t>(QV_WAV_HEADER_SIZE - 8 + data));
    w.tag("WAVE");
    w.tag("JUNK");
    w.u32(JUNK_SIZE);
    std::memset(w.at, 0, JUNK_SIZE);
    w.at += JUNK_SIZE;
    w.tag("fmt ");
    w.u32(FORMAT_SIZE);
    w.u16(FORMAT_EXTENSIBLE);
    w.u16(1); // channels
    w.u32(static_cast<std::uint32_t>(rate));
    w.u32(static_cast<std::uint32_t>(rate) * FRAME_BYTES);
    w.u16(FRAME_BYTES);
    w.u16(BITS);
    w.u16(FORMAT_SIZE - 18); // the extension's size
    w.u16(BITS);             // valid bits
    w.u32(FRONT_CENTRE);
    w.bytes(PCM_GUID, sizeof PCM_GUID);
    w.tag("fact");
    w.u32(4);
    w.u32(static_cast<std::uint32_t>(frames));
    w.tag("data");
    w.u32(static_cast<std::uint32_t>(data));
    return QV_WAV_HEADER_SIZE;
}
