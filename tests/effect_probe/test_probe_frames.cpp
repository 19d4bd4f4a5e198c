// The echo history, pre pass and state pass driven through plugMain with the
// pass probe effect (probe.glsl), whose output bands carry the numbers: echo
// frames and ages, the state under the pixel, the pre buffer and the sizes.
// The probe keeps 3 echo frames every 0.1 s ("Delay"), a pre pass at half
// the render size and a full-size state with two iterations per frame.
#include <array>
#include <cmath>

#include "host/host_support.h"

namespace qeltest {
namespace {

constexpr uint32_t kDelay = 0;  // the probe's first parameter

using Px = std::array<float, 4>;

class ProbeTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    UseTarget(kW, kH, GL_RGBA32F);
    UploadFigure(0);
  }

  // One frame at host time t with an input of one colour, red = red / 255.
  void FrameWith(void* fx, double t, int red) {
    hostkit::Picture p(Input().width, Input().height);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
      p.rgba[i] = static_cast<uint8_t>(red);
      p.rgba[i + 3] = 255;
    }
    ASSERT_TRUE(InputTex().Upload(p));
    ASSERT_EQ(Frame(fx, t), ffgl::kSuccess) << "frame at " << t;
    out_ = OutputFloat();
  }

  // The middle pixel of output band b (of eight).
  Px Band(int b) const {
    const int x = (2 * b + 1) * out_.width / 16, y = out_.height / 2;
    const float* c = out_.At(x, y);
    return {c[0], c[1], c[2], c[3]};
  }
  const hostkit::PictureF& Out() const { return out_; }

  // Red of echo frames 0..3, in 1/255 steps.
  std::array<int, 4> EchoReds() const {
    std::array<int, 4> r{};
    for (int i = 0; i < 4; ++i) r[i] = static_cast<int>(std::lround(Band(i)[0] * 255.0f));
    return r;
  }

 private:
  hostkit::PictureF out_;
};

TEST_F(ProbeTest, EchoShowsTheFramesOfEarlierIntervals) {
  void* fx = Instantiate();
  ASSERT_NE(fx, nullptr);
  // The first frame fills the whole history, every frame of age 0.
  FrameWith(fx, 0.0, 10);
  EXPECT_EQ(EchoReds(), (std::array<int, 4>{10, 10, 10, 10}));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Band(i)[1], 0.0f, 1e-6f) << "age " << i;
  EXPECT_EQ(Band(0)[2], 3.0f);  // echoCount

  FrameWith(fx, 0.12, 20);
  FrameWith(fx, 0.24, 30);
  FrameWith(fx, 0.30, 40);  // 0.06 s after the last push: no push
  EXPECT_EQ(EchoReds(), (std::array<int, 4>{30, 20, 10, 10}));
  const float ages[4] = {0.06f, 0.18f, 0.30f, 0.30f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Band(i)[1], ages[i], 1e-5f) << "age " << i;
}

TEST_F(ProbeTest, PausesResetTheStateAfterOneSecondAndTheEchoAfterOneAndAHalf) {
  void* fx = Instantiate();
  ASSERT_NE(fx, nullptr);
  FrameWith(fx, 0.0, 10);
  FrameWith(fx, 0.12, 20);
  FrameWith(fx, 0.24, 30);
  EXPECT_EQ(Band(4)[0], 3.0f);  // frames since the state's reset

  FrameWith(fx, 1.44, 40);  // 1.2 s: the state resets, the echo pushes
  EXPECT_EQ(Band(4)[0], 1.0f);
  EXPECT_NEAR(Band(6)[0], 1.0f / 60.0f, 1e-6f);
  EXPECT_EQ(EchoReds(), (std::array<int, 4>{40, 30, 20, 20}));

  FrameWith(fx, 3.44, 50);  // 2 s: both reset
  EXPECT_EQ(Band(4)[0], 1.0f);
  EXPECT_EQ(EchoReds(), (std::array<int, 4>{50, 50, 50, 50}));
}

TEST_F(ProbeTest, DelayParameterSetsTheIntervalFlooredAtTwentyMilliseconds) {
  void* fx = Instantiate();
  ASSERT_NE(fx, nullptr);
  ASSERT_EQ(Set(fx, kDelay, 0.0f), ffgl::kSuccess);
  FrameWith(fx, 0.0, 10);
  FrameWith(fx, 0.01, 20);   // too soon
  FrameWith(fx, 0.025, 30);  // push
  FrameWith(fx, 0.035, 40);  // too soon
  FrameWith(fx, 0.05, 50);   // push
  EXPECT_EQ(EchoReds(), (std::array<int, 4>{50, 30, 10, 10}));

  ASSERT_EQ(Set(fx, kDelay, 0.5f), ffgl::kSuccess);
  FrameWith(fx, 0.45, 60);  // 0.4 s since the last push
  EXPECT_EQ(EchoReds()[0], 50);
  FrameWith(fx, 0.56, 70);
  EXPECT_EQ(EchoReds()[0], 70);
}

TEST_F(ProbeTest, StatePersistsChainsItsIterationsAndSteps) {
  void* fx = Instantiate();
  ASSERT_NE(fx, nullptr);
  struct Step {
    double t;
    float frames;  // since the last reset
    float dt;      // stateDt of this frame
  };
  const Step steps[] = {
      {0.0, 1, 1.0f / 60.0f},   {0.05, 2, 0.05f},        {0.051, 3, 1.0f / 240.0f},
      {0.551, 4, 1.0f / 15.0f}, {0.4, 1, 1.0f / 60.0f},   // clock went back
      {1.4, 2, 1.0f / 15.0f},   {2.41, 1, 1.0f / 60.0f},  // 1.01 s pause
  };
  for (const Step& s : steps) {
    FrameWith(fx, s.t, 77);
    const Px state = Band(4);
    EXPECT_EQ(state[0], s.frames) << "t " << s.t;
    EXPECT_EQ(state[1], 2.0f * s.frames) << "t " << s.t << ": two iterations read each other";
    EXPECT_NEAR(state[2], s.dt, 2e-4f) << "t " << s.t;  // RGBA16F
    EXPECT_NEAR(state[3], 77.0f / 255.0f, 1e-3f) << "t " << s.t;
    EXPECT_NEAR(Band(6)[0], s.dt, 1e-6f) << "t " << s.t << ": stateDt in the main pass";
  }
}

TEST_F(ProbeTest, OneFrameOfNaNLeavesNothingInTheState) {
  // As for the effect (test_host_hardening.cpp), now with the state pass,
  // which keeps its result from frame to frame: two instances see the same
  // float input and host clock except for one frame, NaN everywhere for one
  // and transparent (what NaN is taken as) for the other. Afterwards their
  // outputs, the state band included, must agree and be finite.
  FloatInput input(kW, kH);
  void* control = Instantiate();
  void* hit = Instantiate();
  ASSERT_NE(control, nullptr);
  ASSERT_NE(hit, nullptr);
  ffgl::TextureStruct record = input.Record();
  ffgl::TextureStruct* inputs[1] = {&record};
  const ffgl::ProcessOpenGLStruct frame{1, inputs, Target().Framebuffer()};
  const hostkit::Picture transparent(kW, kH);
  constexpr int kBadFrame = 3, kFrames = 12;
  hostkit::PictureF controlOut, hitOut;
  for (int i = 0; i < kFrames; ++i) {
    const double time = 1.0 + i / 60.0;
    const hostkit::Picture picture = UploadFigure(i % 4);
    input.Upload(i == kBadFrame ? &transparent : &picture);
    ASSERT_EQ(SetTime(control, time), ffgl::kSuccess);
    ASSERT_EQ(RawFrame(control, &frame), ffgl::kSuccess);
    controlOut = OutputFloat();
    if (i == kBadFrame) input.Upload(nullptr);
    ASSERT_EQ(SetTime(hit, time), ffgl::kSuccess);
    ASSERT_EQ(RawFrame(hit, &frame), ffgl::kSuccess);
    hitOut = OutputFloat();
  }
  float worst = 0.0f;
  size_t worstAt = 0;
  for (size_t k = 0; k < controlOut.rgba.size(); ++k) {
    ASSERT_TRUE(std::isfinite(hitOut.rgba[k])) << "channel " << k % 4 << " of pixel " << k / 4;
    const float d = std::fabs(controlOut.rgba[k] - hitOut.rgba[k]);
    if (d > worst) worst = d, worstAt = k;
  }
  EXPECT_LT(worst, 2e-3f) << "the NaN frame still shows " << kFrames - kBadFrame - 1
                          << " frames later, channel " << worstAt % 4 << " of pixel "
                          << worstAt / 4;
}

TEST_F(ProbeTest, StateResetsWhenItsBufferIsReallocated) {
  void* fx = Instantiate();
  ASSERT_NE(fx, nullptr);
  FrameWith(fx, 0.0, 10);
  FrameWith(fx, 0.05, 10);
  EXPECT_EQ(Band(4)[0], 2.0f);
  EXPECT_EQ(Band(6)[1], static_cast<float>(kW));
  UseTarget(200, 100, GL_RGBA32F);
  FrameWith(fx, 0.1, 10);
  EXPECT_EQ(Band(6)[1], 200.0f);
  EXPECT_EQ(Band(6)[2], 100.0f);
  EXPECT_EQ(Band(4)[0], 1.0f);
  EXPECT_EQ(EchoReds(), (std::array<int, 4>{10, 10, 10, 10}));  // echo reset too
}

TEST_F(ProbeTest, PrePassIsFullSizeOnSmallOutputsAndKeeps720RowsOnLargeOnes) {
  void* fx = Instantiate();
  ASSERT_NE(fx, nullptr);
  FrameWith(fx, 0.0, 51);
  EXPECT_EQ(Band(7), (Px{160.0f, 90.0f, 160.0f, 90.0f}));
  // The pre texel under each pixel holds its own uv and the negated input.
  for (int x : {103, 117}) {  // band 5
    for (int row : {0, 44, 89}) {
      const float* c = Out().At(x, row);
      EXPECT_NEAR(c[0], (x + 0.5f) / kW, 1e-3f) << x << "," << row;
      EXPECT_NEAR(c[1], 1.0f - (row + 0.5f) / kH, 1e-3f) << x << "," << row;
      EXPECT_NEAR(c[2], -51.0f / 255.0f, 1e-3f) << x << "," << row;
    }
  }

  UseTarget(1920, 1080, GL_RGBA32F);
  FrameWith(fx, 0.05, 51);
  EXPECT_EQ(Band(7), (Px{1280.0f, 720.0f, 1280.0f, 720.0f}));
  EXPECT_EQ(Band(6)[1], 1920.0f);  // state at full size: exactly the cap
}

}  // namespace
}  // namespace qeltest
