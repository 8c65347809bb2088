/*
 * Turns 16-bit mono samples into a sound file, as WAV under a header built here or through
 * libsndfile for the encoded formats, and picks the format from a path's ending. SampleFile::start
 * hands a writer out only after its begin has succeeded, so write and finish can count on a
 * started file. Both writers report stored samples to count, which keeps the total and the peak.
 * The WAV writer also derives its next offset and its header's sizes from that total, so the order
 * of counting and header writing matters.
 */
#include "audio/sample_file.h"

#include "audio/sndfile_calls.h"
#include "audio/wav_header.h"
#include "device/synth.h"
#include "output/safe_output.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace audio {

const char* const FORMAT_ENDINGS = ".wav, .flac, .ogg or .opus";
const char* const OPUS_RATES = "Opus takes 8,000, 12,000, 16,000, 24,000 or 48,000 Hz";

namespace {

// These must stay the same rates as the OPUS_RATES message lists.
constexpr int OPUS_RATE_LIST[] = {8000, 12000, 16000, 24000, 48000};
constexpr int OPUS_RATE = 48000;

std::string lower(std::string s) {
    // std::tolower is defined only for EOF and unsigned char values, so a byte above 127 must not
    // reach it as a negative number.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Zero is write_at's mark for a write that made no progress; strerror would describe it as a
// success.
std::string error_text(int error) {
    return error ? std::strerror(error) : "the write failed";
}

// All n bytes at offset at, going on after a short or interrupted write; false with errno
// set (0 when nothing more would go) when they cannot all be written.
bool write_at(int fd, const unsigned char* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // pwrite sets errno only when it returns -1, so an older error still standing there
            // would be reported as the cause.
            if (w == 0) errno = 0;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<std::uint64_t>(w);
    }
    return true;
}

class WavFile : public SampleFile {
  public:
    WavFile(int fd, int rate) : fd_(fd), rate_(rate) {}

    // The header first, for a file of no samples.
    bool begin(std::string& why) {
        if (header()) return true;
        why = "cannot start a WAV file there: " + error_text(errno);
        return false;
    }

    bool write(const std::int16_t* samples, std::size_t n, std::string& why) override {
        if (n == 0) return true;
        // Samples follow the header at two bytes each: after 1000 of them the next go in at 80 +
        // 2000 = 2080. The offset is explicit, so rewriting the header at 0 does not disturb it.
        const std::uint64_t at = WAV_HEADER_BYTES + 2 * written();
        bool ok;
        // WAV data is little-endian, so on such a processor the samples go out straight from
        // memory without a copy.
        if constexpr (std::endian::native == std::endian::little) {
            ok = write_at(fd_, reinterpret_cast<const unsigned char*>(samples), 2 * n, at);
        } else {
            std::vector<unsigned char> bytes(2 * n);
            for (std::size_t i = 0; i < n; ++i) {
                // Unsigned, so that the shift gives plain bytes: -2 becomes 0xFFFE and is stored
                // as FE FF.
                const auto v = static_cast<std::uint16_t>(samples[i]);
                bytes[2 * i] = static_cast<unsigned char>(v);
                bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
            }
            ok = write_at(fd_, bytes.data(), bytes.size(), at);
        }
        // A write that went in part is cut back to the samples before it, and the header
        // follows every write, so the file always says what it holds.
        if (!ok) {
            // Kept before ftruncate, which may overwrite errno with an error of its own.
            const int error = errno;
            if (::ftruncate(fd_, static_cast<off_t>(at)) != 0) {
                // The header still tells the samples before: a reader stops there.
            }
            why = error_text(error);
            return false;
        }
        // Must come before header(), which takes the data size from written().
        count(samples, n);
        if (!header()) {
            why = error_text(errno);
            return false;
        }
        return true;
    }

    bool finish(std::string&) override { return true; }

  private:
    bool header() {
        const auto h = wav_header(rate_, 2 * written());
        return write_at(fd_, h.data(), h.size(), 0);
    }
    int fd_;
    int rate_;
};

// FLAC, Vorbis and Opus: libsndfile writes them on the output's descriptor.
class EncodedFile : public SampleFile {
  public:
    // Closes a file that was never finished; finish clears file_, so the handle is not closed
    // twice.
    ~EncodedFile() override {
        if (file_) sf_->close(file_);
    }

    bool begin(int fd, FileFormat format, int rate, std::string& why) {
        sf_ = sndfile_calls(why);
        if (sf_ == nullptr) return false;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        switch (format) {
        case FileFormat::flac:
            info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
            break;
        case FileFormat::vorbis:
            info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            break;
        // Opus: start sends WAV to the other class, so it does not get here.
        default:
            info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
            break;
        }
        // SF_FALSE keeps sf_close from closing the descriptor, which belongs to the SafeOutput.
        file_ = sf_->open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (file_ == nullptr) {
            // There is no handle after a failed open; a null one asks libsndfile for that open's
            // error.
            why = std::string("cannot start the file there: ") + sf_->strerror(nullptr);
            return false;
        }
        return true;
    }

    bool write(const std::int16_t* samples, std::size_t n, std::string& why) override {
        // A piece at a time: the Vorbis encoder takes each write's buffer on its stack.
        for (std::size_t at = 0; at < n; at += PIECE) {
            // The last piece is whatever remains: 20000 samples go in as 8192, 8192 and 3616.
            const std::size_t k = std::min(PIECE, n - at);
            if (sf_->write_short(file_, samples + at, static_cast<sf_count_t>(k)) !=
                static_cast<sf_count_t>(k)) {
                why = sf_->strerror(file_);
                return false;
            }
        }
        count(samples, n);
        return true;
    }

    bool finish(std::string& why) override {
        SNDFILE* f = file_;
        // Cleared before the close, so the destructor leaves the handle alone even when closing
        // reports an error.
        file_ = nullptr;
        if (sf_->close(f) != 0) {
            why = "cannot complete the file";
            return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t PIECE = 8192;
    const SndfileCalls* sf_ = nullptr;
    SNDFILE* file_ = nullptr;
};

} // namespace

std::optional<FileFormat> format_named(const std::string& path) {
    if (path == "-") return FileFormat::wav;
    const std::size_t slash = path.find_last_of('/');
    // Only the last path component counts, so the dot in "takes.old/song" is not read as an
    // ending.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // A leading dot marks a hidden name rather than an ending: ".flac" gives a WAV file, while
    // "a.flac" gives FLAC.
    if (dot == std::string::npos || dot == 0) return FileFormat::wav;
    const std::string ending = lower(name.substr(dot));
    if (ending == ".wav") return FileFormat::wav;
    if (ending == ".flac") return FileFormat::flac;
    if (ending == ".ogg") return FileFormat::vorbis;
    if (ending == ".opus") return FileFormat::opus;
    return std::nullopt;
}

bool format_takes_rate(FileFormat f, int rate) {
    if (f != FileFormat::opus) return device::rate_supported(rate);
    return std::find(std::begin(OPUS_RATE_LIST), std::end(OPUS_RATE_LIST), rate) !=
           std::end(OPUS_RATE_LIST);
}

int format_rate(FileFormat f) {
    return f == FileFormat::opus ? OPUS_RATE : device::SAMPLE_RATE;
}

int peak_of(const std::int16_t* samples, std::size_t n) {
    // The lowest and the highest value, eight at a time where the processor has SSE2 (every
    // x86-64 does): a render's writer goes through millions of them.
    std::int16_t lo = 0, hi = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i low = _mm_setzero_si128(), high = low;
    // Leaves i at the first sample not covered: of 100 samples this takes 96, and the plain loop
    // below takes the other 4.
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        low = _mm_min_epi16(low, v);
        high = _mm_max_epi16(high, v);
    }
    // _mm_store_si128 needs 16-byte alignment; the caller's samples have no such promise, hence
    // the unaligned load above.
    alignas(16) std::int16_t lows[8], highs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
    lo = *std::min_element(lows, lows + 8);
    hi = *std::max_element(highs, highs + 8);
#endif
    for (; i < n; ++i) {
        lo = std::min(lo, samples[i]);
        hi = std::max(hi, samples[i]);
    }
    // lo started at 0 and so is never positive. Negating it as an int lets -32768 give 32768,
    // which 16 bits could not hold; no samples give 0.
    return std::max<int>(hi, -lo);
}

void SampleFile::count(const std::int16_t* samples, std::size_t n) {
    written_ += n;
    peak_ = std::max(peak_, peak_of(samples, n));
}

// The file only borrows out's descriptor, so out must stay open until the file is finished and
// destroyed.
std::unique_ptr<SampleFile> SampleFile::start(output::SafeOutput& out, FileFormat format, int rate,
                                              std::string& why) {
    if (format == FileFormat::wav) {
        auto f = std::make_unique<WavFile>(out.fd(), rate);
        return f->begin(why) ? std::move(f) : nullptr;
    }
    auto f = std::make_unique<EncodedFile>();
    return f->begin(out.fd(), format, rate, why) ? std::move(f) : nullptr;
}

} // namespace audio
