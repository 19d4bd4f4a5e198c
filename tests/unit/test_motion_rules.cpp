#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/motion.h"

namespace qel {
namespace {

// The trail fades by Motion_Decay per 1/60 s whatever the frame rate; values
// outside 0..0.999 are held inside.
TEST(MotionRules, DecayPerSixtiethOfASecond) {
  EXPECT_FLOAT_EQ(MotionDecay(0.92f, 1.0f / 60.0f), 0.92f);
  EXPECT_NEAR(MotionDecay(0.92f, 1.0f / 30.0f), 0.92f * 0.92f, 1e-6);
  EXPECT_NEAR(MotionDecay(0.92f, 1.0f / 240.0f), std::pow(0.92f, 0.25f), 1e-6);
  EXPECT_FLOAT_EQ(MotionDecay(1.5f, 1.0f / 60.0f), 0.999f);
  EXPECT_FLOAT_EQ(MotionDecay(-0.3f, 1.0f / 60.0f), 0.0f);
}

TEST(MotionRules, RevealThreshold) {
  EXPECT_NEAR(RevealThreshold(0.6f), 0.074f, 1e-6);
  EXPECT_FLOAT_EQ(RevealThreshold(0.0f), 0.14f);
  EXPECT_NEAR(RevealThreshold(1.0f), 0.03f, 1e-6);
}

}  // namespace
}  // namespace qel
