// The effect follows the body, seen as a host sees it: "Motion" mode shows
// the effect only where the picture moves, and the inertia carries the effect
// past a figure that stops, swings back and settles.
#include <cmath>

#include "host_support.h"
#include "hostkit/synthetic_input.h"

namespace qeltest {
namespace {

int MaxDiff(const hostkit::Picture& a, const hostkit::Picture& b, int x, int y) {
  int d = 0;
  for (int ch = 0; ch < 4; ++ch) d = std::max(d, std::abs(a.At(x, y)[ch] - b.At(x, y)[ch]));
  return d;
}

// The figure of frame 0 moved right by `shift` pixels over a transparent ground.
hostkit::Picture Shifted(const hostkit::Picture& figure, int shift) {
  hostkit::Picture out(figure.width, figure.height);
  for (int y = 0; y < figure.height; ++y)
    for (int x = 0; x < figure.width; ++x)
      if (x - shift >= 0 && x - shift < figure.width)
        std::copy_n(figure.At(x - shift, y), 4, out.At(x, y));
  return out;
}

TEST_F(HostTest, MotionModeShowsTheEffectOnlyWhereThePictureMoves) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  SetAll(instance, {{kMotionMode, 1}, {kMotion, 1}, {kScope, kFullFrame}});
  // A still figure: after the warm-up the output is the input.
  int frame = 0;
  for (; frame < 5; ++frame) {
    UploadFigure(0);
    ASSERT_EQ(Frame(instance, 1.0 + frame / 60.0), ffgl::kSuccess);
  }
  const hostkit::Picture still = Output();
  int worst = 0;
  for (int y = 0; y < still.height; ++y)
    for (int x = 0; x < still.width; ++x) worst = std::max(worst, MaxDiff(still, Input(), x, y));
  EXPECT_LE(worst, 2);

  // The figure walks: the effect shows where it moved; the ground far from
  // it stays the input.
  hostkit::Picture prev = Input();
  for (int step = 1; step <= 3; ++step, ++frame) {
    const hostkit::Picture now = UploadFigure(3 * step);
    ASSERT_EQ(Frame(instance, 1.0 + frame / 60.0), ffgl::kSuccess);
    const hostkit::Picture out = Output();
    int moved = 0, shown = 0, quiet = 0, untouched = 0;
    for (int y = 2; y < out.height - 2; ++y)
      for (int x = 2; x < out.width - 2; ++x) {
        int changedNear = 0, changedWide = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) changedNear += MaxDiff(now, prev, x + i, y + j) > 40;
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i) changedWide += MaxDiff(now, prev, x + i, y + j) > 0;
        if (changedNear == 9) ++moved, shown += MaxDiff(out, now, x, y) > 20;
        if (changedWide == 0 && x > 10 && x < out.width - 10) {
          const bool farFromFigure = now.At(x, y)[3] == 0 && prev.At(x, y)[3] == 0;
          if (farFromFigure) ++quiet, untouched += MaxDiff(out, now, x, y) <= 2;
        }
      }
    SCOPED_TRACE(testing::Message() << "step " << step);
    ASSERT_GT(moved, 20);
    EXPECT_GT(shown, moved * 9 / 10);
    ASSERT_GT(quiet, 1000);
    // The trail of earlier steps may still show near the figure's path.
    EXPECT_GT(untouched, quiet * 8 / 10);
    prev = now;
  }

  // Without "Motion" mode the effect covers the still ground as well.
  ASSERT_EQ(Set(instance, kMotionMode, 0), ffgl::kSuccess);
  ASSERT_EQ(Frame(instance, 1.0 + frame / 60.0), ffgl::kSuccess);
  EXPECT_GT(MaxDiff(Output(), Input(), 3, 3), 20);
}

// The alpha-weighted centre of the output minus that of the input, in
// pixels: how far the effect is carried away from the body.
double CarriedBy(const hostkit::Picture& out, const hostkit::Picture& in) {
  auto centre = [](const hostkit::Picture& p) {
    double sum = 0, weight = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) sum += x * p.At(x, y)[3], weight += p.At(x, y)[3];
    return sum / std::max(weight, 1.0);
  };
  return centre(out) - centre(in);
}

TEST_F(HostTest, InertiaCarriesTheEffectPastAStoppingFigureAndSettles) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  SetAll(instance, {{kScope, kPerson}, {kEdgeSmooth, 0}, {kInertia, 2}});
  const hostkit::Picture figure = UploadFigure(0);
  int frame = 0, shift = -30;
  std::vector<double> carried;
  for (; frame < 100; ++frame) {
    if (frame < 40) ++shift;  // one pixel per frame, then stands
    const hostkit::Picture in = Shifted(figure, shift);
    ASSERT_TRUE(InputTex().Upload(in));
    ASSERT_EQ(Frame(instance, 1.0 + frame / 60.0), ffgl::kSuccess);
    carried.push_back(CarriedBy(Output(), in));
  }
  double lag = 0;
  for (int f = 5; f < 40; ++f) lag = std::min(lag, carried[f]);
  EXPECT_LT(lag, -0.3);  // behind the body while it sets off
  const auto peak = std::max_element(carried.begin() + 40, carried.end()) - carried.begin();
  EXPECT_GT(carried[peak], 0.3);  // carried past the stop
  const auto trough = std::min_element(carried.begin() + peak, carried.end()) - carried.begin();
  EXPECT_LT(carried[trough], -0.05);                  // swings back
  EXPECT_NEAR(std::fabs(carried.back()), 0.0, 0.05);  // and settles on the body
}

}  // namespace
}  // namespace qeltest
