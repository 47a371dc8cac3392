// The impulse screen on pictures small enough to work out by hand: an
// impulse is found, an edge, a one-pixel line and a constant are not.
#include "round-as-written.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "noise/screen.h"

namespace {

constexpr std::size_t side = 7;

std::vector<int> unexplained(const std::vector<double>& v, double tol) {
  std::vector<int> out(v.size(), -1);
  zavok::screen_unexplained({v.data(), side, side}, tol, out.data());
  return out;
}

std::size_t count(const std::vector<int>& v) {
  std::size_t n = 0;
  for (const int x : v) n += x != 0;
  return n;
}

TEST(Screen, FindsAnImpulseAndNothingElse) {
  std::vector<double> v(side * side, 0.0);
  v[3 * side + 3] = 1;
  const std::vector<int> hit = unexplained(v, 0.1);
  EXPECT_EQ(hit[3 * side + 3], 1);
  EXPECT_EQ(count(hit), 1u);
  std::vector<int> code(v.size(), 0);
  code[3 * side + 3] = 2;
  int used = -1;
  EXPECT_EQ(zavok::screen_reference({v.data(), side, side}, code.data(), 3 * side + 3, &used), 0.0);
  EXPECT_EQ(used, 8);
  code[3 * side + 4] = 1;  // a neighbour in doubt is left out
  zavok::screen_reference({v.data(), side, side}, code.data(), 3 * side + 3, &used);
  EXPECT_EQ(used, 7);
}

TEST(Screen, LeavesEdgesLinesAndTiesAlone) {
  std::vector<double> edge(side * side, 0.0);
  for (std::size_t k = 4 * side; k < side * side; ++k) edge[k] = 1;
  std::vector<double> line(side * side, 0.0);
  for (std::size_t j = 0; j < side; ++j) line[j * side + 2] = 1;
  std::vector<double> flat(side * side, 0.25);
  for (const std::vector<double>* v : {&edge, &line, &flat}) EXPECT_EQ(count(unexplained(*v, 0.1)), 0u);
  // A constant has no distance from its pairs to measure.
  std::vector<unsigned char> all(side, 1);
  std::vector<double> e;
  zavok::screen_residuals({flat.data(), side, side}, all.data(), all.data(), nullptr, false, e);
  EXPECT_TRUE(e.empty());
  EXPECT_TRUE(std::isnan(zavok::screen_median(e.data(), e.size())));
  std::vector<int> code(side * side, 0);
  std::vector<int> out(side * side, 0);
  zavok::screen_flat({flat.data(), side, side}, code.data(), 0.0, out.data());
  EXPECT_EQ(count(out), side * side);
  zavok::screen_flat({edge.data(), side, side}, code.data(), 0.5, out.data());
  EXPECT_EQ(count(out), side * side - 2 * side);  // the two columns at the edge see both sides
}

TEST(Screen, MedianAsRTakesIt) {
  std::vector<double> even = {3, 1, 2, 4};
  EXPECT_EQ(zavok::screen_median(even.data(), even.size()), 2.5);
  std::vector<double> odd = {5, 1, 3};
  EXPECT_EQ(zavok::screen_median(odd.data(), odd.size()), 3.0);
}

}  // namespace
