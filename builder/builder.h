// The score builder's buffers and state, and its functions: the parser, the phrase
// expansion, the voice arrangement, the merger and the score table's writer and listing.
// One object is one builder on one machine; the player and the shell are built on it.
#pragma once

#include "builder/music_format.h"
#include "builder/phrase.h"
#include "builder/records.h"
#include "builder/score.h"
#include "platform/machine.h"

#include <cstdint>

namespace core {

class Builder : public platform::Machine {
  public:
    // ---------------------------------------------------------------- the parser

    std::uint16_t phrases[PHRASES] = {}; // body positions, 0 = absent
    std::uint16_t voices[VOICES] = {};   // body positions, 0 = absent
    std::uint16_t misc_p = 0;            // body position of the information record, 0 = none
    // Position of the file's end byte 0xFF (END_P_NONE when there is none).
    std::int16_t end_p = END_P_NONE;
    // The buffer and the length that the last parse_music call was given, which the
    // phrase expansion and the voice arrangement read later.
    const std::uint8_t* parsed_music = nullptr;
    std::int16_t parsed_len = 0;

    // Walks the records of a loaded file, lists them with debugging on, and on success has
    // the voices arranged and the score table written. 0 = done, -1 = refused (reported).
    std::int16_t parse_music(const std::uint8_t* buffer, std::int16_t length,
                             std::int16_t debugging);

    // ---------------------------------------------------------------- phrase expansion

    std::uint8_t notes[NOTES_SIZE] = {};
    std::int16_t note_p = 0; // byte index of the next free entry, even, 0 to NOTES_SIZE

    // Appends phrase `phrase` (0-9; any other number is undefined) at `transposition` to
    // the note buffer as (pitch, duration byte) entries.
    void vphrase(std::int16_t debugging, std::int16_t transposition, std::int16_t phrase);

    // ---------------------------------------------------------------- the arrangement

    // First and last byte of each voice's entries in `notes`; an empty voice has its last
    // one below its first.
    std::int16_t voice_start[VOICES] = {};
    std::int16_t voice_last[VOICES] = {};
    // Steps taken since the arrangement of the current file began (builder/work.h).
    std::int32_t build_steps = 0;

    // Runs the four voices' command pairs, expands the phrases they play into the note
    // buffer, then has the voices merged into the score. Always 0.
    std::int16_t arrange_voices(std::int16_t debugging);

    // The voice merger: lays the four voices on one time line and writes the score table.
    // Entries whose duration code (bits 0-6) is 12 or more have no length in the tables:
    // they are dropped, taking no time and sending nothing, as junk pairs are in a phrase.
    void merge_voices(const std::int16_t start[VOICES], const std::int16_t last[VOICES]);

    // ---------------------------------------------------------------- the score table

    std::uint8_t score[SCORE_SIZE] = {};
    std::uint16_t write_p = 0;
    std::uint16_t delay_p = 0;

    void score_reset();
    void score_delay(std::int16_t ticks);
    void score_note_on(std::int16_t tag, std::int16_t pitch);
    void score_note_off(std::int16_t tag, std::int16_t pitch);
    void score_end();

    // The ticks the table takes to play, from its first group to the tick that meets its
    // end mark, as the sequencer walks it: a group of delay D takes D + 1 ticks.
    std::uint32_t score_ticks();

    // Lists the score from index 0; a waiting key ends it after the current group.
    void show_score();

  private:
    // The parser's listings with debugging on.
    void list_tables();
    void dump_raw_bytes(const std::uint8_t* buf, int length);
    // The arrangement of one voice, and the pair that holds its end mark.
    void run_voice(int v, std::int16_t debugging);
    int end_pair(int body);
    // Takes one step of the build's work; false, and nothing taken, once the bound of
    // builder/work.h has been reached.
    bool take_build_step();
    // The score writer's steps.
    void close_here();
    bool room_for(int bytes);
    bool open_group();
    void pair(std::int16_t tag, std::int16_t pitch, std::uint8_t off_bit);

    // Set once the score has its two closing bytes: by score_end, or early when the table
    // had no room left. Until the next score_reset nothing more is written.
    bool closed = false;
};

} // namespace core
