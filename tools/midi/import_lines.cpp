/*
 * Picks which notes of a parsed MIDI file become the lines of the imported piece, four at most.
 * When the options name tracks or channels, those are taken as asked and nothing is added to the
 * report. Otherwise the notes are grouped by track and channel, the groups with the most notes
 * win, and the report tells what was left out. An error comes back as text, and an empty optional
 * means success.
 */
#include "tools/midi/import_steps.h"

#include <algorithm>
#include <map>

namespace midi::importing {

namespace {

// Lines left out are named one by one up to this many.
constexpr std::size_t MAX_LINES_NAMED = 4;

// Both numbers count from 0 and are printed from 1; a negative one is left out, so (0, 9) gives
// "track 1 channel 10" and (-1, 9) gives "channel 10".
std::string line_name(int track, int channel) {
    std::string s;
    if (track >= 0) s += "track " + std::to_string(track + 1);
    if (track >= 0 && channel >= 0) s += " ";
    if (channel >= 0) s += "channel " + std::to_string(channel + 1);
    return s;
}

// Tracks come first, then channels, each in the order asked. On an error, `lines` may already hold
// the ones before it. A named line without notes is still added, and percussion is not filtered
// here.
std::optional<std::string> named_lines(const File& f, const ImportOptions& opt,
                                       std::vector<Line>& lines) {
    if (opt.tracks.size() + opt.channels.size() > 4) return "at most four lines can be named";
    for (int t : opt.tracks) {
        if (t < 1 || t > f.tracks)
            return "there is no track " + std::to_string(t) + " (the file has " +
                   std::to_string(f.tracks) + ")";
        Line l{line_name(t - 1, -1), {}};
        for (const Note& n : f.notes)
            if (n.track == t - 1) l.notes.push_back(n);
        lines.push_back(std::move(l));
    }
    for (int c : opt.channels) {
        if (c < 1 || c > 16) return "channel " + std::to_string(c) + " is not from 1 to 16";
        Line l{line_name(-1, c - 1), {}};
        for (const Note& n : f.notes)
            if (n.channel == c - 1) l.notes.push_back(n);
        // A channel can gather notes from several tracks, so they are put in order of start; notes
        // that start together keep their order in the file.
        std::stable_sort(l.notes.begin(), l.notes.end(),
                         [](const Note& a, const Note& b) { return a.start < b.start; });
        lines.push_back(std::move(l));
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> choose_lines(const File& f, const ImportOptions& opt,
                                        std::vector<Line>& lines,
                                        std::vector<std::string>& report) {
    if (!opt.tracks.empty() || !opt.channels.empty()) return named_lines(f, opt, lines);
    std::map<std::pair<int, int>, Line> all;
    for (const Note& n : f.notes) {
        auto& l = all[{n.track, n.channel}];
        if (l.name.empty()) l.name = line_name(n.track, n.channel);
        l.notes.push_back(n);
    }
    // Percussion is passed over only when another channel has notes, so a file of nothing but
    // drums still gives lines.
    bool melodic = std::any_of(all.begin(), all.end(),
                               [](const auto& kv) { return kv.first.second != PERCUSSION; });
    // The pointers lead into `all`, whose nodes stay put as long as nothing is erased.
    std::vector<std::pair<std::pair<int, int>, Line*>> pool;
    for (auto& [key, l] : all)
        if (!melodic || key.second != PERCUSSION) pool.emplace_back(key, &l);
    // Equal counts keep the map's order, so the lower track, then the lower channel, wins the last
    // place.
    std::stable_sort(pool.begin(), pool.end(), [](const auto& a, const auto& b) {
        return a.second->notes.size() > b.second->notes.size();
    });
    std::vector<std::pair<std::pair<int, int>, Line*>> kept(
        pool.begin(),
        pool.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, pool.size())));
    // Back from order of size to order of track and channel.
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, l] : kept)
        lines.push_back(*l);
    std::vector<std::string> left_out;
    std::size_t notes_left_out = 0;
    for (const auto& entry : all) {
        const auto& key = entry.first;
        const Line& line = entry.second;
        bool taken =
            std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == key; });
        if (taken) continue;
        notes_left_out += line.notes.size();
        left_out.push_back("left out: " + line.name + " (" + std::to_string(line.notes.size()) +
                           " notes)" + (key.second == PERCUSSION && melodic ? ", percussion" : ""));
    }
    // A file of thousands of lines gets one line for what it loses, not one a line.
    if (left_out.size() > MAX_LINES_NAMED)
        left_out = {"left out: " + std::to_string(left_out.size()) + " lines (" +
                    std::to_string(notes_left_out) + " notes)"};
    report.insert(report.end(), left_out.begin(), left_out.end());
    return std::nullopt;
}

} // namespace midi::importing
