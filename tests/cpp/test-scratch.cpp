// A call's working memory: the largest radius an error names, calls
// refused before any of their storage is had, and the storage plan held
// against what a call really allocates.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "smoothing/api.h"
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
      o = zavok::smooth(img.data(), 4, 3, p, nullptr, out.data(), zavok::Hooks());
    } else {
      zavok::JointParams joint;
      joint.channels = c.channels;
      o = zavok::smooth(img.data(), 4, 3, p, &joint, out.data(), zavok::Hooks());
    }
    ASSERT_EQ(o.status, zavok::Status::too_large) << c.channels;
    const ScratchShape s = shape_of(4, 3, c.channels ? c.channels : 1, c.channels != 0,
                                    c.trimmed, false, false, 8);
    EXPECT_EQ(o.bytes, zavok::scratch_bytes(s, p.radius, p.radius));
    EXPECT_EQ(o.radius, p.radius);
    EXPECT_GT(o.bytes, o.available);
    EXPECT_EQ(o.largest, zavok::largest_radius(s, p.radius, zavok::advisable(o.available)));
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
  EXPECT_EQ(zavok::smooth(img.data(), 4, 3, p, &joint, out.data(), zavok::Hooks()).status,
            zavok::Status::too_large);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The address space this process has mapped, in bytes.
double mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (!f) return -1;
  const int read = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  return read == 1 ? static_cast<double>(pages) * sysconf(_SC_PAGESIZE) : -1;
}

// In a child process whose address space is capped at what it has mapped
// plus `room` bytes: the call's status, and whether the bytes it names are
// the plan's. The check before allocation is told there is memory to
// spare, so that the allocation itself is what fails. Exit codes: 0 all
// storage had, 1 no_memory naming the plan's bytes, 2 anything else.
int capped_call(const std::vector<double>& img, int nrow, int ncol, const zavok::SmoothParams& p,
                const zavok::JointParams* colour, double room, double planned) {
  std::vector<double> out(img.size());
  const pid_t pid = fork();
  if (pid == 0) {
    struct rlimit cap;
    cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(mapped_bytes() + room);
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
    zavok::Knobs knobs;
    knobs.memory = 1e18;
    // Stopped before its first row: all of its storage was had by then.
    zavok::Hooks hooks;
    hooks.row = [](void*, int, int) { return false; };
    const zavok::Outcome o =
        zavok::smooth(img.data(), nrow, ncol, p, colour, out.data(), hooks, knobs);
    if (o.status == zavok::Status::stopped) _exit(0);
    _exit(o.status == zavok::Status::no_memory && o.bytes == planned ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a capped address space is enforced here: user-mode emulators
// (qemu-user, which runs the arm64 suite) keep the limit from their own
// mappings and let the guest map past it.
bool address_cap_holds() {
  const pid_t pid = fork();
  if (pid == 0) {
    struct rlimit cap;
    cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(mapped_bytes() + 16e6);
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
    // volatile: the compiler may not take the allocation for granted.
    void* volatile p = std::malloc(static_cast<std::size_t>(256e6));
    _exit(p == nullptr ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The plan is what the call allocates: with a little more room than the
// plan the call runs, with a tenth less it fails naming the plan's bytes.
TEST(Scratch, PlanIsWhatTheCallAllocates) {
  if (mapped_bytes() <= 0) GTEST_SKIP() << "needs /proc/self/statm";
  if (sanitized) GTEST_SKIP() << "AddressSanitizer maps its own reserves";
  if (!address_cap_holds()) GTEST_SKIP() << "a capped address space is not enforced here";
  zavok::SmoothParams p;
  p.sigma = 1;
  p.window = true;
  p.bandwidth = 3;
  p.threads = 1;
  p.trim = 0.2;
  // A cell that takes no part, so that na_rm's marks and counts are had.
  std::vector<double> img(6 * 5 * 3, 0.5);
  img[7] = NAN;
  struct Case {
    int channels;  // 0: grey
    bool trimmed, na_rm;
    int radius;
  };
  // Windows of some 60 MB to 300 MB of storage, gathered or not.
  for (const Case c :
       {Case{0, false, false, 1800}, Case{0, false, true, 1500}, Case{0, true, false, 600},
        Case{0, true, true, 500}, Case{3, false, false, 1000}, Case{3, true, false, 400},
        Case{3, false, true, 1000}, Case{1, false, false, 1500}}) {
    p.radius = c.radius;
    p.trimmed = c.trimmed;
    p.na_rm = c.na_rm;
    zavok::JointParams joint;
    joint.channels = c.channels;
    const ScratchShape s =
        shape_of(6, 5, c.channels ? c.channels : 1, c.channels != 0, c.trimmed, c.na_rm, false, 1);
    const double planned = zavok::scratch_bytes(s, c.radius, c.radius);
    ASSERT_GT(planned, 5e7);
    const zavok::JointParams* colour = c.channels ? &joint : nullptr;
    // Room beyond the plan for the call's own few tables, and what malloc keeps.
    EXPECT_EQ(capped_call(img, 6, 5, p, colour, planned + 32e6, planned), 0)
        << "channels " << c.channels << " radius " << c.radius;
    EXPECT_EQ(capped_call(img, 6, 5, p, colour, 0.9 * planned, planned), 1)
        << "channels " << c.channels << " radius " << c.radius;
  }
}

}  // namespace
