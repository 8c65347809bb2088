// The program shell: the menu, the catalogue of music files, loading a piece and
// controlling its playback.
#pragma once

#include "builder/music_format.h"
#include "player/player.h"

#include <cstdint>

namespace core {

// The menu's own words, each printed on a line of its own; the library hands them to a
// front end that draws the menu itself.
inline constexpr char MENU_TITLE[] = "Quorvelandine v1.1";     // in the frame's top box
inline constexpr char REFUSED_KEY_LINE[] = "Don't type that!"; // a key that chooses no piece
inline constexpr char TESTING_ON_LINE[] = "Testing on";        // '*' turns debugging on
inline constexpr char TESTING_OFF_LINE[] = "Testing off";      // and off

// What loading says of a file that cannot be opened (with its name) or read.
inline constexpr char OPEN_FAILED[] = "Couldn't open '%s'.\n";
inline constexpr char READ_FAILED[] = "Couldn't read the music file.\n";

// What playback control says when there is no port, and when the device failed the
// handshake (with the link's code).
inline constexpr char NO_PORT[] = "Ooops! -- no printer port on this system.\n";
inline constexpr char HANDSHAKE_ERROR[] = "Handshake error %d\n";

// What playback control prints as a piece starts.
inline constexpr char PLAYING_LINE[] = "Playing the music now. (any key will stop it)\n";

// The catalogue's steps: a search entry's name as NAME.EXT, and names sorted in byte order.
void fcb_to_name(const std::uint8_t* entry, char* out);
void sort_names(char** table, int count);

// The program shell on its player: the menu, the catalogue, loading and playback control.
// The program has one of these; the library one for each piece it opens.
class Shell : public Player {
  public:
    std::uint8_t debugging = 0; // 0 or 1, toggled by '*' in the menu

    // The menu: returns when there are no music files or the user types ESC.
    void menu();

    // Loads, builds and plays one piece.
    void play_file(const char* name);

    // The second half of play_file: plays the built score table until it ends, a key is
    // pressed or the link reports a handshake error, then switches every pitch off.
    void playback_control();

    // The bytes of the lines that playback control prints to guide the user rather than
    // to report a fault (the playing line), counted up as they are printed: whatever else
    // a piece prints is an error or a warning.
    std::uint32_t piece_guidance = 0;

    // The catalogue: the names matching the pattern, converted into the pool and sorted.
    int find_music_files(const char* pattern, char** table, int capacity, char* pool);
    std::uint8_t search_fcb[37] = {};
    std::uint8_t search_dta[41] = {};

    // Loading.
    std::uint8_t music_buf[MUSIC_BUF_SIZE] = {};
    std::int16_t music_len = 0;

  private:
    // The menu's box, and its edges.
    void edge(int left, int right);
    void draw_box(char** names, int count, int half, int odd);
    // The cursor and the error code as one look between two ticks.
    void look(std::uint16_t& p, std::uint8_t& e);

    // The names of the menu's music files.
    char name_pool[500] = {};
};

} // namespace core
