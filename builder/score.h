// The score table: groups of a delay byte, event pairs and END_BYTE, closed by an end
// mark; its writer and its listing.
#pragma once

#include <cstdint>

constexpr int SCORE_SIZE = 10000;
constexpr std::uint8_t END_BYTE = 255;
constexpr std::uint8_t EVENT_TAG = 20;

extern std::uint8_t score[SCORE_SIZE];
extern std::uint16_t write_p;
extern std::uint16_t delay_p;

void score_reset();
void score_delay(std::int16_t ticks);
void score_note_on(std::int16_t tag, std::int16_t pitch);
void score_note_off(std::int16_t tag, std::int16_t pitch);
void score_end();

// The ticks the table takes to play, from its first group to the tick that meets its end
// mark, as the sequencer walks it: a group of delay D takes D + 1 ticks.
std::uint32_t score_ticks();

// Lists the score from index 0; a waiting key ends it after the current group.
void show_score();
