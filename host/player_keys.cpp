/*
 * Turns console key codes into player actions one at a time, and builds the help texts from a
 * single key list. Two-part keys span two calls: the first sets a flag and returns no action, the
 * second clears it and completes or drops the key. The key list and the switch cases are separate,
 * so a changed key needs both edited.
 */
#include "host/player_keys.h"

#include "host/key_decoder.h"
#include "platform/console.h"

namespace host {

namespace {

using A = PlayerKey::Action;

// The keys as the help line names them, in its order.
const std::string KEY_HELP[] = {
    "space pause/resume",
    "Left/Right -/+" + std::to_string(PlayerKeys::SHORT_SEEK_S) + " s",
    "Down/Up -/+" + std::to_string(PlayerKeys::LONG_SEEK_S) + " s",
    "Home start",
    "0-3 voice on/off",
    std::string(1, static_cast<char>(PlayerKeys::SOLO_KEY)) + " then 0-3 that voice alone",
    "+/- tempo " + std::to_string(PlayerKeys::TEMPO_STEP_PERCENT) + " %",
    "r repeat",
    "n/p next/previous",
    "h/? these keys",
    "q/ESC quit",
};

} // namespace

// At most one of the two flags is set between calls.
PlayerKey PlayerKeys::take(int key) {
    // Comes before all other tests because scan codes overlap letters: 80 is DOWN here but 'P' as
    // a plain key.
    if (scan_) {
        scan_ = false;
        switch (key) {
        case scan::RIGHT:
            return {A::seek, SHORT_SEEK_S};
        case scan::LEFT:
            return {A::seek, -SHORT_SEEK_S};
        case scan::UP:
            return {A::seek, LONG_SEEK_S};
        case scan::DOWN:
            return {A::seek, -LONG_SEEK_S};
        case scan::HOME:
            return {A::start, 0};
        default:
            return {};
        }
    }
    if (key == 0) {
        scan_ = true;
        // A cursor key cancels a waiting solo key, so the digit after it toggles a voice.
        solo_ = false;
        return {};
    }
    const bool digit = key >= '0' && key <= '3';
    if (solo_) {
        solo_ = false;
        if (digit) return {A::solo, key - '0'};
        // Any other key after the solo key is that key.
    }
    if (digit) return {A::voice, key - '0'};
    switch (key) {
    case SOLO_KEY:
        solo_ = true;
        return {};
    case ' ':
        return {A::pause, 0};
    case '+':
    case '=': // + without the shift on many keyboards
        return {A::tempo, TEMPO_STEP_PERCENT};
    case '-':
        return {A::tempo, -TEMPO_STEP_PERCENT};
    case 'r':
        return {A::repeat, 0};
    case 'n':
        return {A::next, 0};
    case 'p':
        return {A::previous, 0};
    case 'h':
    case '?':
        return {A::help, 0};
    case 'q':
    case platform::KEY_ESC:
        return {A::quit, 0};
    default:
        return {};
    }
}

std::string player_help_line() {
    std::string line = "Keys:";
    const char* sep = " ";
    for (const std::string& k : KEY_HELP) {
        line += sep + k;
        sep = ", ";
    }
    return line;
}

std::string player_keys_wrapped(std::size_t width) {
    std::string out, line = "Keys playing files:";
    for (const std::string& k : KEY_HELP) {
        // Comparing addresses finds the last entry, which ends in a full stop.
        const std::string item = " " + k + (&k == &KEY_HELP[std::size(KEY_HELP) - 1] ? "." : ",");
        // Breaking at equality keeps lines under width: 19 characters plus a 20-character item fit
        // in 40, not 39. A longer item still goes out whole.
        if (line.size() + item.size() >= width) {
            out += line + "\n";
            line = " ";
        }
        line += item;
    }
    return out + line + "\n";
}

} // namespace host
