/*
 * Builds the fixed 80-byte WAV header in memory, choosing between plain RIFF and RF64 by the size
 * of the data. A small cursor class lays the fields down in file order, so the order of the calls
 * is the layout.
 */
#include "audio/wav_header.h"

#include <cstring>

namespace audio {

namespace {

constexpr std::uint32_t DS64_BYTES = 28; // three sizes of 8 bytes and an empty table's count
constexpr std::uint32_t FORMAT_BYTES = 16;
constexpr std::uint32_t SIZE_IN_DS64 = 0xFFFFFFFFu;

// Moves on past each field and checks no bounds: the fields written must add up to the 80 bytes of
// the array.
class Writer {
  public:
    explicit Writer(unsigned char* to) : p_(to) {}
    void tag(const char* t) {
        std::memcpy(p_, t, 4);
        p_ += 4;
    }
    void u16(std::uint32_t v) { le(v, 2); }
    void u32(std::uint32_t v) { le(v, 4); }
    void u64(std::uint64_t v) { le(v, 8); }

  private:
    void le(std::uint64_t v, int bytes) {
        // Lowest byte first on any processor: 16 as a u32 becomes 10 00 00 00.
        for (int i = 0; i < bytes; ++i) {
            *p_++ = static_cast<unsigned char>(v >> (8 * i));
        }
    }
    unsigned char* p_;
};

} // namespace

std::array<unsigned char, WAV_HEADER_BYTES> wav_header(int rate, std::uint64_t data_bytes) {
    constexpr std::uint32_t channels = 1, bits = 16, block = channels * bits / 8;
    const bool big = data_bytes > WAV_RIFF_LIMIT;
    // Leaves out the 8 bytes of the first tag and size: 1000 data bytes give 1072.
    const std::uint64_t riff = WAV_HEADER_BYTES - 8 + data_bytes;
    std::array<unsigned char, WAV_HEADER_BYTES> h{};
    Writer w(h.data());
    w.tag(big ? "RF64" : "RIFF");
    w.u32(big ? SIZE_IN_DS64 : static_cast<std::uint32_t>(riff));
    w.tag("WAVE");
    w.tag(big ? "ds64" : "JUNK");
    w.u32(DS64_BYTES);
    if (big) {
        w.u64(riff);
        w.u64(data_bytes);
        w.u64(data_bytes / block); // sample frames
        w.u32(0);                  // no table of further sizes
    } else {
        // Seven zero words fill the same 28 bytes as the ds64 fields.
        for (std::uint32_t i = 0; i < DS64_BYTES / 4; ++i) {
            w.u32(0);
        }
    }
    w.tag("fmt ");
    w.u32(FORMAT_BYTES);
    w.u16(1); // PCM
    w.u16(channels);
    w.u32(static_cast<std::uint32_t>(rate));
    w.u32(static_cast<std::uint32_t>(rate) * block); // bytes a second
    w.u16(block);
    w.u16(bits);
    w.tag("data");
    w.u32(big ? SIZE_IN_DS64 : static_cast<std::uint32_t>(data_bytes));
    return h;
}

} // namespace audio
