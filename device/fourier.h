// The inverse discrete Fourier transform, which makes the tone tables from their spectra.
#pragma once

#include <complex>
#include <vector>

namespace device {

// Sum over k of x[k] e^(2 pi i k j / n) for every j, in place; n a power of two.
void inverse_dft(std::vector<std::complex<double>>& x);

} // namespace device
