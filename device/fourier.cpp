/*
 * Works in place: entries are swapped into bit-reversed order, then merged by butterflies over
 * blocks of doubling length, with no division by n.
 */
#include "device/fourier.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace device {

void inverse_dft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    // j counts in bit-reversed order, carrying downward from the top bit: for n = 8 it runs 4, 2,
    // 6.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Swaps each pair once; a second swap would undo it.
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    std::vector<std::complex<double>> w(n / 2);
    for (std::size_t m = 0; m < n / 2; ++m) {
        w[m] = std::polar(1.0,
                          2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(n));
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        // w spans the full n, so shorter blocks skip through it: n = 8, len = 4 reads w[0] and
        // w[2].
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                std::complex<double> u = x[i + k];
                std::complex<double> v = x[i + k + len / 2] * w[k * stride];
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

} // namespace device
