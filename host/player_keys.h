// The keys of the player for files, from the console's keys (a cursor key arrives as 0
// and its scan code), and the help line that tells them.
#pragma once

#include <cstddef>
#include <string>

namespace host {

struct PlayerKey {
    enum class Action {
        none,     // not a key of the player, or the first half of one
        pause,    // pause, or resume
        seek,     // by seconds (negative: back)
        start,    // back to the start of the piece
        voice,    // voice on or off
        solo,     // voice alone, or every voice again when it is alone already
        tempo,    // by percent (negative: slower)
        repeat,   // repeat on or off
        next,     // the next piece
        previous, // the previous piece
        help,     // the help line
        quit,
    };
    Action action = Action::none;
    int amount = 0; // seek: seconds; voice, solo: the voice (0 to 3); tempo: percent
};

class PlayerKeys {
  public:
    static constexpr int SHORT_SEEK_S = 5;
    static constexpr int LONG_SEEK_S = 30;
    static constexpr int TEMPO_STEP_PERCENT = 10;
    static constexpr int SOLO_KEY = 's';

    // One key of the console; what it asks for once a key is whole.
    PlayerKey take(int key);
    // The first half of a key came: the second is still to come.
    bool pending() const { return scan_ || solo_; }

  private:
    bool scan_ = false; // a 0 came: the scan code follows
    bool solo_ = false; // the solo key came: the voice follows
};

// "Keys: space pause/resume, ..." without a newline.
std::string player_help_line();
// The same keys wrapped for the usage text, each line under width.
std::string player_keys_wrapped(std::size_t width);

} // namespace host
