// A call's working memory: the largest radius an error names, and calls
// refused before any of their storage is had.
#include <gtest/gtest.h>

#include <vector>

#include "smoothing/testing.h"
#include "smoothing/scratch.h"

namespace {

using zavok::ScratchShape;

ScratchShape shape_of(int rows, int ncol, int channels, bool joint, bool trimmed, bool na_rm,
                      bool literal, int threads) {
  ScratchShape s;
  s.rows = rows;
  s.ncol = ncol;
  s.channels = channels;
  s.joint = joint;
  s.trimmed = trimmed;
  s.na_rm = na_rm;
  s.alpha = joint && na_rm;
  s.literal = literal;
  s.threads = threads;
  return s;
}

TEST(Scratch, LargestRadiusIsTheLargestThatFits) {
  // Untrimmed shapes need less once their windows are too large to gather
  // (radius 256): the search must find the wider radii beyond that dip.
  const ScratchShape shapes[] = {
      shape_of(5, 7, 1, false, false, false, false, 1),
      shape_of(5, 7, 1, false, true, true, false, 4),
      shape_of(300, 2, 1, false, false, true, true, 2),
      shape_of(3, 3, 3, true, false, false, false, 3),
      shape_of(3, 3, 4, true, true, true, false, 2),
  };
  const int radius = 700;
  for (const ScratchShape& s : shapes) {
    std::vector<double> bytes(radius);
    for (int r = 0; r < radius; ++r) bytes[r] = zavok::scratch_bytes(s, r, r);
    for (int at : {0, 1, 200, 255, 256, 257, 600, 699}) {
      for (double available : {bytes[at] - 1, bytes[at], bytes[at] + 1}) {
        int expected = -1;
        for (int r = 0; r < radius; ++r)
          if (bytes[r] <= available) expected = r;
        EXPECT_EQ(zavok::largest_radius(s, radius, available), expected)
            << "channels " << s.channels << (s.trimmed ? " trimmed" : "") << ", bytes at "
            << at;
      }
    }
  }
}

TEST(Scratch, WindowsBeyondMemoryAreRefusedAndWriteNothing) {
  zavok::SmoothParams p;
  p.sigma = 1;
  p.window = true;
  p.bandwidth = 3;
  p.threads = 8;
  const std::vector<double> img(4 * 3 * 4, 1.0);
  struct Case {
    int channels;  // 0: the grey smoother
    bool trimmed;
  };
  // Radii whose windows an int still counts for the trimmed fit, needing
  // 0.5 TB and 32 TB.
  for (const Case c : {Case{0, false}, Case{0, true}, Case{3, false}, Case{4, true}}) {
    p.trimmed = c.trimmed;
    p.radius = c.trimmed ? 20000 : 1000000;
    p.trim = 0.2;
    std::vector<double> out(img.size(), 7.0);
    zavok::Outcome o;
    if (c.channels == 0) {
      o = zavok::smooth(img.data(), 4, 3, p, out.data(), zavok::Hooks());
    } else {
      zavok::JointParams joint;
      joint.channels = c.channels;
      o = zavok::smooth_joint(img.data(), 4, 3, p, joint, out.data(), zavok::Hooks());
    }
    ASSERT_EQ(o.status, zavok::Status::too_large) << c.channels;
    const ScratchShape s = shape_of(4, 3, c.channels ? c.channels : 1, c.channels != 0,
                                    c.trimmed, false, false, 8);
    EXPECT_EQ(o.bytes, zavok::scratch_bytes(s, p.radius, p.radius));
    EXPECT_EQ(o.radius, p.radius);
    EXPECT_GT(o.bytes, o.available);
    EXPECT_EQ(o.largest, zavok::largest_radius(s, p.radius, o.available));
    EXPECT_GT(o.largest, 0);
    for (double v : out) ASSERT_EQ(v, 7.0);
  }
  // A colour window whose spatial factors alone (two sides of 2e9 + 1
  // doubles, 32 GB) could not be had: refused by the check like any other,
  // not by the allocation of its tables, which came before it.
  p.trimmed = false;
  p.radius = 1000000000;
  zavok::JointParams joint;
  joint.channels = 3;
  std::vector<double> out(img.size(), 7.0);
  EXPECT_EQ(zavok::smooth_joint(img.data(), 4, 3, p, joint, out.data(), zavok::Hooks()).status,
            zavok::Status::too_large);
}

}  // namespace
