#include "lib/playing.h"

#include "lib/player_path.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qvlib {

namespace {

// Registered and taken out under its own lock, which a break holds while it winds the
// pieces down.
std::mutex playing_lock;
std::vector<Playing*> playing;

} // namespace

void playing_begins(Playing& p) {
    std::lock_guard<std::mutex> l(playing_lock);
    playing.push_back(&p);
}

void playing_ends(Playing& p) {
    std::lock_guard<std::mutex> l(playing_lock);
    playing.erase(std::remove(playing.begin(), playing.end(), &p), playing.end());
}

void wind_down() {
    std::lock_guard<std::mutex> l(playing_lock);
    for (Playing* p : playing) {
        const bool begun = p->ticks->ticks() > 0;
        p->ticks->shutdown();
        if (begun) p->player->send_all_notes_off();
        p->device->flush_log();
    }
}

} // namespace qvlib
