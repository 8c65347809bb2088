// The sound files the player writes, 16-bit mono, into an output of the safe writer: WAV
// (its header is wav_header()'s, brought up to date with every write, so the file says no
// more than it holds at any moment) and, through libsndfile, FLAC, Ogg Vorbis and Ogg Opus.
// The format follows the file's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace output {
class SafeOutput;
}

namespace audio {

enum class FileFormat { wav, flac, vorbis, opus };

// The format a name's ending asks for (.wav, .flac, .ogg, .opus, in any case); a name
// without an ending, or standard output ("-"), is a WAV file. Nothing for any other.
std::optional<FileFormat> format_named(const std::string& path);
// The endings there are, for a message: ".wav, .flac, .ogg or .opus".
extern const char* const FORMAT_ENDINGS;

// The rates a format takes: Opus only its own five, the others every rate the device
// renders at; and the one it is written at unless told otherwise.
bool format_takes_rate(FileFormat f, int rate);
int format_rate(FileFormat f);
// "Opus takes 8,000, 12,000, 16,000, 24,000 or 48,000 Hz", for a rate it does not.
extern const char* const OPUS_RATES;

// The largest magnitude of n samples (of 32767; 32768 for the lowest value).
int peak_of(const std::int16_t* samples, std::size_t n);

class SampleFile {
  public:
    // Starts the file in out (opened for going back and forth); nullptr and why when it
    // cannot be.
    static std::unique_ptr<SampleFile> start(output::SafeOutput& out, FileFormat format, int rate,
                                             std::string& why);
    virtual ~SampleFile() = default;
    // Appends n samples; false and why when they cannot all be written (the file then
    // holds what went in before, whole).
    virtual bool write(const std::int16_t* samples, std::size_t n, std::string& why) = 0;
    // Completes the file; false and why when it cannot be.
    virtual bool finish(std::string& why) = 0;

    // What went in: how many samples and the largest magnitude of them (of 32767).
    std::uint64_t written() const { return written_; }
    int peak() const { return peak_; }

  protected:
    void count(const std::int16_t* samples, std::size_t n);

  private:
    std::uint64_t written_ = 0;
    int peak_ = 0;
};

} // namespace audio
