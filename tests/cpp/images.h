// Test images: uniform noise, and an edge with noise on both sides in
// three kinds of data, with the odd values that break the shortcuts.
#ifndef ZAVOK_TESTS_IMAGES_H
#define ZAVOK_TESTS_IMAGES_H

#include <cmath>
#include <random>
#include <vector>

namespace images {

// Column-major nrow x ncol values uniform in [0, 4), or their floors.
inline std::vector<double> uniform(std::mt19937& rng, int nrow, int ncol, bool integers) {
  std::uniform_real_distribution<double> u(0, 4);
  std::vector<double> img(static_cast<std::size_t>(nrow) * ncol);
  for (double& v : img) v = integers ? std::floor(u(rng)) : u(rng);
  return img;
}

enum class Data { continuous, eight_bit, integers };

inline const char* name(Data d) {
  switch (d) {
    case Data::continuous: return "continuous";
    case Data::eight_bit: return "8-bit";
    default: return "integers";
  }
}

// An edge down the middle with noise on both sides.
inline std::vector<double> edge(std::mt19937& rng, int nrow, int ncol, Data data) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> img(static_cast<std::size_t>(nrow) * ncol);
  for (int s = 0; s < ncol; ++s)
    for (int r = 0; r < nrow; ++r) {
      const double level = (s < ncol / 2 ? 0.25 : 0.7) + 0.2 * (u(rng) - 0.5);
      double v = level;
      if (data == Data::eight_bit) v = std::floor(level * 255 + 0.5) / 255;
      if (data == Data::integers) v = std::floor(level * 4 + u(rng));
      img[r + static_cast<std::size_t>(nrow) * s] = v;
    }
  return img;
}

// Values that break the shortcuts: not numbers, infinities, magnitudes
// whose squared differences overflow, and outliers that the trimmed fit
// drops from their own windows, leaving no cell at difference 0.
inline void sprinkle(std::mt19937& rng, std::vector<double>& img) {
  const double odd[] = {NAN, INFINITY, -INFINITY, 1e200, -1e200, 1e155, 60, -40, 60};
  std::uniform_int_distribution<std::size_t> at(0, img.size() - 1);
  for (double v : odd) img[at(rng)] = v;
}

}  // namespace images

#endif
