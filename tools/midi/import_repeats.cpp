#include "tools/midi/import_steps.h"

#include <algorithm>
#include <cstdlib>

namespace midi::importing {

namespace {

// The shift that makes entries [a, a+n) equal to [b, b+n): same durations, rests in the
// same places, pitches a constant distance apart.
std::optional<int> shift_between(const std::vector<Entry>& v, std::size_t a, std::size_t b,
                                 std::size_t n) {
    std::optional<int> d;
    for (std::size_t i = 0; i < n; ++i) {
        const Entry &x = v[a + i], &y = v[b + i];
        if (x.rest != y.rest || x.dur != y.dur) return std::nullopt;
        if (x.rest) continue;
        if (!d)
            d = y.pitch - x.pitch;
        else if (*d != y.pitch - x.pitch)
            return std::nullopt;
    }
    return d.value_or(0);
}

} // namespace

std::vector<Unit> units_of(const std::vector<long long>& starts, long long bar) {
    std::vector<Unit> u;
    long long current = -1;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        long long b = starts[i] / bar;
        if (b != current) u.push_back({i, 0});
        current = b;
        ++u.back().count;
    }
    return u;
}

namespace {

std::optional<int> block_shift(const std::vector<Entry>& v, const std::vector<Unit>& u,
                               std::size_t i, std::size_t j, std::size_t n) {
    std::size_t len_i = u[i + n - 1].first + u[i + n - 1].count - u[i].first;
    std::size_t len_j = u[j + n - 1].first + u[j + n - 1].count - u[j].first;
    if (len_i != len_j) return std::nullopt;
    return shift_between(v, u[i].first, u[j].first, len_i);
}

} // namespace

// Repeats found voice by voice: at each bar, the stretch of up to 32 bars whose back to
// back repetitions (exact, or each a fixed step higher or lower) save the most bars, when
// they save at least `min_saved`; min_saved 0 writes every voice out plainly.
std::vector<Item> find_items(const std::vector<Entry>& v, const std::vector<Unit>& u,
                             int min_saved) {
    std::vector<Item> items;
    std::size_t i = 0;
    auto plain = [&](std::size_t at) {
        if (!items.empty() && items.back().times == 1 &&
            items.back().unit + items.back().units == at)
            ++items.back().units;
        else
            items.push_back({at, 1, 1, 0});
    };
    while (i < u.size()) {
        std::size_t best_l = 0;
        int best_c = 1, best_d = 0;
        std::size_t best_saved = 0;
        if (min_saved > 0)
            for (std::size_t l = 1; l <= 32 && i + 2 * l <= u.size(); ++l) {
                auto d = block_shift(v, u, i, i + l, l);
                if (!d || std::abs(*d) > 24) continue;
                int c = 2;
                while (i + (c + 1) * l <= u.size() && c < 255) {
                    auto e = block_shift(v, u, i, i + c * l, l);
                    if (!e || *e != c * *d) break;
                    ++c;
                }
                std::size_t saved = l * (c - 1);
                if (saved > best_saved) {
                    best_saved = saved;
                    best_l = l;
                    best_c = c;
                    best_d = *d;
                }
            }
        if (best_saved >= static_cast<std::size_t>(std::max(min_saved, 1))) {
            items.push_back({i, best_l, best_c, best_d});
            i += best_l * best_c;
        } else {
            plain(i);
            ++i;
        }
    }
    return items;
}

} // namespace midi::importing
