/*
 * Pins the per-frame helpers by example: field height, render scale and side lengths, the
 * big-output test, frame-time and bar-clock stepping, and the demo and wall clocks. The steppers
 * keep their state in variables passed by reference, so the calls in each test run in order and
 * each expectation depends on what the earlier calls stored.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/clock.h"
#include "draw/frame_values.h"

namespace qel {
namespace {

// Expected heights are 480 × h / w rounded to nearest, then held between 16 and kMaxFieldHeight:
// 1080×1920 gives 853.3 → 853, and 4000×100 gives 12 → 16.
TEST(FrameValues, FieldHeight) {
  EXPECT_EQ(FieldHeight(1920, 1080), 270);
  EXPECT_EQ(FieldHeight(1080, 1920), 853);
  EXPECT_EQ(FieldHeight(4000, 100), 16);
  EXPECT_EQ(FieldHeight(0, 0), 480);  // each side taken as at least 1
  EXPECT_EQ(FieldHeight(960, 1), 16);
  EXPECT_EQ(FieldHeight(1280, 721), 270);  // 270.375
  EXPECT_EQ(FieldHeight(64, 25), 188);     // 187.5 rounds away from zero
  // Tall outputs: unchanged up to four times as tall as wide, then bounded.
  EXPECT_EQ(FieldHeight(1080, 3840), 1707);
  EXPECT_EQ(FieldHeight(480, 1920), 1920);
  EXPECT_EQ(FieldHeight(16, 544), kMaxFieldHeight);
  EXPECT_EQ(FieldHeight(1, 1 << 30), kMaxFieldHeight);
  EXPECT_EQ(FieldHeight(-5, 2147483647), kMaxFieldHeight);
}

TEST(FrameValues, RenderScale) {
  struct Case {
    int index, w, h;
    float scale;
  };
  // At index 0 the scale brings larger outputs to about the pixel count of 3840×2160: 5120×2880 ×
  // 0.75 lands exactly on it, and 3840×2560 gives 3527×2352.
  const Case cases[] = {
      {0, 3840, 2160, 1.0f},  {0, 1920, 1080, 1.0f}, {0, 7680, 4320, 0.5f}, {0, 5120, 2880, 0.75f},
      {1, 7680, 4320, 1.0f},  {2, 640, 360, 0.75f},  {3, 640, 360, 0.5f},   {7, 7680, 4320, 0.5f},
      {0, 1, 1, 1.0f},        {-1, 7680, 4320, 0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(RenderScaleFor(c.index, c.w, c.h), c.scale, 1e-6) << c.index << " " << c.w;
  }
  const float s = RenderScaleFor(0, 3840, 2560);
  EXPECT_LT(s, 0.92f);
  EXPECT_EQ(RenderSide(3840, s), 3527);
  EXPECT_EQ(RenderSide(2560, s), 2352);
  // RenderSide raises a scaled side to at least 16 (10 → 16), while RenderSideUnfloored keeps the
  // plain 5.
  EXPECT_EQ(RenderSide(20, 0.5f), 16);
  EXPECT_EQ(RenderSide(10, 0.5f), 16);
  EXPECT_EQ(RenderSideUnfloored(10, 0.5f), 5);
}

TEST(FrameValues, BigOutput) {
  EXPECT_TRUE(IsBigOutput(true, 2560, 1600));
  EXPECT_FALSE(IsBigOutput(true, 1920, 1080));
  // The boundary lies between 2000×2000 and 2001×2000.
  EXPECT_FALSE(IsBigOutput(true, 2000, 2000));
  EXPECT_TRUE(IsBigOutput(true, 2001, 2000));
  EXPECT_FALSE(IsBigOutput(false, 4000, 4000));
}

TEST(FrameValues, FrameDtSteps) {
  double prev = -1.0;
  EXPECT_FLOAT_EQ(StepFrameDt(prev, 10.0), 1.0f / 60.0f);  // first frame
  // Steps clamp to 1/240 .. 1/15 s; a zero or backward step gives 1/60 s, yet prev still moves
  // back to 9.0.
  EXPECT_FLOAT_EQ(StepFrameDt(prev, 10.001), 1.0f / 240.0f);
  EXPECT_FLOAT_EQ(StepFrameDt(prev, 10.031), 0.03f);
  EXPECT_FLOAT_EQ(StepFrameDt(prev, 10.531), 1.0f / 15.0f);
  EXPECT_FLOAT_EQ(StepFrameDt(prev, 10.531), 1.0f / 60.0f);  // stood still
  EXPECT_FLOAT_EQ(StepFrameDt(prev, 9.0), 1.0f / 60.0f);     // went back
  EXPECT_EQ(prev, 9.0);
}

TEST(FrameValues, BarClock) {
  float bars = 0.0f, last = 0.0f;
  EXPECT_FLOAT_EQ(StepBarClock(bars, last, 0.9f), 0.9f);
  // The phase falling from 0.9 to 0.1 counts a new bar, but the later drop from 0.5 to 0.2 counts
  // none.
  EXPECT_FLOAT_EQ(StepBarClock(bars, last, 0.1f), 1.1f);
  EXPECT_FLOAT_EQ(StepBarClock(bars, last, 0.5f), 1.5f);
  EXPECT_FLOAT_EQ(StepBarClock(bars, last, 0.2f), 1.2f);  // a step back under half a bar
  EXPECT_FLOAT_EQ(bars, 1.0f);
}

TEST(Clock, DemoClockWrapsAndClampsSteps) {
  ClockState c;
  // The host time wraps by 4096 s, and deltaTime is held within 0 .. 0.25 s.
  StepDemoClock(c, 4096.0 + 1.5);
  EXPECT_FLOAT_EQ(c.time, 1.5f);
  EXPECT_FLOAT_EQ(c.deltaTime, 0.25f);  // 1.5 s since 0 is clamped
  StepDemoClock(c, 4096.0 + 1.0);
  EXPECT_FLOAT_EQ(c.deltaTime, 0.0f);   // back in time
  StepDemoClock(c, 4096.0 + 3.0);
  EXPECT_FLOAT_EQ(c.deltaTime, 0.25f);  // 2 s forward
  StepDemoClock(c, 4096.0 + 3.1);
  EXPECT_NEAR(c.deltaTime, 0.1f, 1e-4);
  StepDemoClock(c, -6.27e+66);          // garbage from a host stays finite
  EXPECT_TRUE(std::isfinite(c.time));
  EXPECT_EQ(c.deltaTime, 0.0f);
}

TEST(Clock, WallClockCountsFromConstruction) {
  ClockState c;
  const int64_t start = 1'000'000'000'000;
  // Ticks are nanoseconds, measured from start.
  StepWallClock(c, start + 2'500'000'000, start);
  EXPECT_FLOAT_EQ(c.time, 2.5f);
  EXPECT_FLOAT_EQ(c.deltaTime, 2.5f);  // first step: time since construction
  StepWallClock(c, start + 2'516'000'000, start);
  EXPECT_NEAR(c.deltaTime, 0.016f, 1e-5);
}

}  // namespace
}  // namespace qel
