// What a change of pitch at a legato join puts above the tone tables' ceiling: every
// example rendered at 44,100 Hz, and at the start of each tick the part above 20.8 kHz
// (fakes::BandMeter), for the ticks where a tone is handed to another pitch, the other
// ticks with commands and the ticks without. Reports the median, the 90th percentile
// and the largest of each kind, piece by piece and over all of them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "lib/player_path.h"
#include "testing/helpers.h"
#include "testing/sound.h"
#include "testing/spectrum.h"

namespace {

void line(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("  %-9s    0 ticks\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("  %-9s %4zu ticks: median %5.1f, 90th percentile %5.1f, largest %5.1f steps\n",
                what, v.size(), v[v.size() / 2], v[v.size() * 9 / 10], v.back());
}

void report(const char* name, const fakes::TickEdges& e) {
    std::printf("%s\n", name);
    line("changes", e.changes);
    line("others", e.others);
    line("none", e.quiet);
}

} // namespace

int main() {
    fakes::TickEdges all;
    for (const auto& [name, bytes] : fakes::example_pieces()) {
        qvlib::Play p = qvlib::play(bytes.data(), bytes.size(), {});
        const std::vector<std::int16_t> v = fakes::synth_render(p.commands, device::SAMPLE_RATE);
        const fakes::TickEdges e = fakes::tick_edges(p.commands, v, device::SAMPLE_RATE);
        report(name.c_str(), e);
        all.changes.insert(all.changes.end(), e.changes.begin(), e.changes.end());
        all.others.insert(all.others.end(), e.others.begin(), e.others.end());
        all.quiet.insert(all.quiet.end(), e.quiet.begin(), e.quiet.end());
    }
    report("all examples", all);
    return 0;
}
