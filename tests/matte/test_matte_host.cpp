// Qel Matte as a host drives it: identity and parameters, the matte on a
// moving-figure clip from both starts, Learn, a brightness step, a size
// change, a NaN frame, two instances; every call with the GL state checked.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "host/host_support.h"
#include "hostkit/truth_clip.h"
#include "matte_clip.h"

namespace {

using mattetest::ClipSetup;
using mattetest::MatteIoU;
using mattetest::RenderClipFrame;

enum MatteParam : uint32_t { kLearn, kSensitivity, kAdapt, kSoftness, kShadows, kView, kMethod };
constexpr float kViewOutput = 0, kViewMatte = 1, kViewBackground = 2;
constexpr float kMethodBackground = 0;

class MatteHostTest : public qeltest::HostTest {
 protected:
  // The clips here are drawn figures, not people: the tests are of the
  // background model, in its own method.
  void* Instantiate(int width = kW, int height = kH) {
    void* instance = HostTest::Instantiate(width, height);
    if (instance != nullptr) EXPECT_EQ(Set(instance, kMethod, kMethodBackground), ffgl::kSuccess);
    return instance;
  }
  // Frame `frame` of the clip into `instance` at time frame / 60 s.
  uint32_t ClipFrame(void* instance, const ClipSetup& clip, int frame) {
    UploadPicture(RenderClipFrame(clip, frame).picture);
    return Frame(instance, frame / 60.0);
  }
  // Frames first..last-1; `each` sees the frame index after every frame.
  void Run(void* instance, const ClipSetup& clip, int first, int last,
           const std::function<void(int)>& each = {}) {
    for (int i = first; i < last; ++i) {
      ASSERT_EQ(ClipFrame(instance, clip, i), ffgl::kSuccess) << "frame " << i;
      if (each) each(i);
    }
  }
  // Mean IoU over frames first..last-1 (run after the frames before them).
  double MeanIoU(void* instance, const ClipSetup& clip, int first, int last) {
    double sum = 0;
    Run(instance, clip, first, last, [&](int i) {
      sum += MatteIoU(Output(), RenderClipFrame(clip, i).truth);
    });
    return sum / (last - first);
  }
};

TEST_F(MatteHostTest, IdentityAndParametersAsAHostSeesThem) {
  const auto id = P().Identity();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->name, "Qel Matte");
  EXPECT_EQ(id->uniqueId, "ZKM1");
  EXPECT_EQ(id->type, ffgl::kPluginTypeEffect);
  EXPECT_EQ(id->apiMajor, 2u);
  const auto params = P().DescribeParameters();
  struct Row {
    const char* name;
    uint32_t type;
    float def;
  };
  const Row rows[] = {{"Learn", ffgl::kTypeEvent, 0.0f},      {"Sensitivity", ffgl::kTypeStandard, 0.5f},
                      {"Adapt", ffgl::kTypeStandard, 0.5f},   {"Softness", ffgl::kTypeStandard, 0.5f},
                      {"Shadows", ffgl::kTypeStandard, 0.5f}, {"View", ffgl::kTypeOption, 0.0f},
                      {"Method", ffgl::kTypeOption, 2.0f}};
  ASSERT_EQ(params.size(), std::size(rows));
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(params[i].ShownName(), rows[i].name);
    EXPECT_EQ(params[i].type, rows[i].type);
    EXPECT_EQ(params[i].defaultValue, rows[i].def);
  }
  EXPECT_EQ(params[kView].optionLabels, (std::vector<std::string>{"Output", "Matte", "Background"}));
  EXPECT_EQ(params[kMethod].optionLabels,
            (std::vector<std::string>{"Background", "Person Model", "Both"}));
  EXPECT_EQ(P().Capability(ffgl::kCapMinInputs), 1u);
}

// Both starts reach the figure; the output is the input times the matte,
// premultiplied, and the cast shadow stays out.
TEST_F(MatteHostTest, FindsTheFigureFromBothStarts) {
  struct Case {
    const char* name;
    bool fromStart;
    int measureFrom;
  };
  for (const Case& c : {Case{"empty stage, then the figure", false, 300},
                        Case{"figure from the first frame", true, 480}}) {
    SCOPED_TRACE(c.name);
    ClipSetup clip;
    clip.figureFromStart = c.fromStart;
    void* inst = Instantiate();
    ASSERT_NE(inst, nullptr);
    Run(inst, clip, 0, c.measureFrom);
    const double iou = MeanIoU(inst, clip, c.measureFrom, c.measureFrom + 60);
    EXPECT_GE(iou, 0.85);
    const hostkit::Picture out = Output();
    EXPECT_EQ(qeltest::FirstInvalidPremultiplied(out), "");
    // Inside the figure the colour is the input's.
    const auto frame = RenderClipFrame(clip, c.measureFrom + 59);
    int same = 0, inside = 0;
    for (size_t i = 0; i < frame.truth.size(); ++i) {
      if (frame.truth[i] < 128 || out.rgba[i * 4 + 3] < 250) continue;
      ++inside;
      same += std::abs(out.rgba[i * 4] - frame.picture.rgba[i * 4]) <= 2;
    }
    EXPECT_GT(inside, 100);
    EXPECT_GE(same, inside * 95 / 100);
    Destroy(inst);
  }
}

// The shared truth clips (a figure walking in a textured room, noise, drift
// and a cast shadow outside the truth), 320 x 180 at 30 fps: IoU over all
// pixels of the frames after the first 2 s, as the quality table scores them
// (for the figure present from the first frame this includes its leaving the
// place the model learnt it in). The goal is 0.9 on both starts; from the
// figure's start 0.88: the light fitted per block, which keeps the matte
// through changes of light in part of the picture, costs about 0.015 there
// (its own fits around the figure's cast shadow and where it stood).
TEST_F(MatteHostTest, TruthClipsFromBothStarts) {
  struct Case {
    const char* name;
    hostkit::TruthStart start;
    int scoreFrom;
    double minIoU;
  };
  const Case cases[] = {{"empty stage", hostkit::TruthStart::EmptyStage, 60, 0.9},
                        {"figure from the first frame", hostkit::TruthStart::FigureFromStart, 60, 0.88}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostkit::TruthClipSpec clip;
    clip.start = c.start;
    UseTarget(clip.width, clip.height);
    SetPictureSize(clip.width, clip.height);
    void* inst = Instantiate(clip.width, clip.height);
    ASSERT_NE(inst, nullptr);
    double inter = 0, uni = 0;
    for (int i = 0; i < 300; ++i) {
      const hostkit::TruthFrame frame = hostkit::RenderTruthFrame(clip, i);
      UploadPicture(frame.picture);
      ASSERT_EQ(Frame(inst, i / 30.0), ffgl::kSuccess) << "frame " << i;
      if (i < c.scoreFrom) continue;
      const hostkit::Picture out = Output();
      for (size_t k = 0; k < frame.truth.size(); ++k) {
        const bool m = out.rgba[k * 4 + 3] >= 128, t = frame.truth[k] >= 128;
        inter += m && t;
        uni += m || t;
      }
    }
    EXPECT_GE(inter / uni, c.minIoU);
    Destroy(inst);
  }
}

// A box put into the scene shows in the matte until Learn takes the
// background anew; an instance without Learn still shows it then.
TEST_F(MatteHostTest, LearnMidClipTakesTheBackgroundAnew) {
  ClipSetup clip;
  clip.enterFrame = 100000;  // no figure
  clip.boxFrame = 300;  // after the early time, where still things go sooner
  void* learnt = Instantiate();
  void* control = Instantiate();
  auto boxOn = [&](const hostkit::Picture& out) {
    return out.At(static_cast<int>(kW * 0.11), static_cast<int>(kH * 0.7))[3] >= 128;
  };
  for (int i = 0; i < 330; ++i) {
    ASSERT_EQ(ClipFrame(learnt, clip, i), ffgl::kSuccess);
    ASSERT_EQ(ClipFrame(control, clip, i), ffgl::kSuccess);
  }
  EXPECT_TRUE(boxOn(Output())) << "the new box is foreground before Learn";
  EXPECT_EQ(Set(learnt, kLearn, 1.0f), ffgl::kSuccess);
  EXPECT_EQ(Set(learnt, kLearn, 0.0f), ffgl::kSuccess);
  for (int i = 330; i < 460; ++i) ASSERT_EQ(ClipFrame(learnt, clip, i), ffgl::kSuccess);
  EXPECT_FALSE(boxOn(Output())) << "after Learn the box is background";
  EXPECT_LT(mattetest::FalseShare(Output(), RenderClipFrame(clip, 459).truth), 0.01);
  for (int i = 330; i < 460; ++i) ASSERT_EQ(ClipFrame(control, clip, i), ffgl::kSuccess);
  EXPECT_TRUE(boxOn(Output())) << "without Learn the box is still foreground";
}

// The light changes at once, over a slow drift: the matte never floods the
// frame. A plain brightness step is followed by the global gain; a change of
// colour (a warm light switched on) is relearnt, after which the figure is
// found again (after the still time that frees what the first frames of
// the new learning held of it).
TEST_F(MatteHostTest, LightStepNeverFloodsAndIsRelearnt) {
  struct Case {
    const char* name;
    float gain[3];
    int recoveredBy;  // frame
  };
  for (const Case& c : {Case{"40 % brighter", {1.4f, 1.4f, 1.4f}, 480},
                        Case{"warm light switched on", {1.5f, 1.2f, 0.8f}, 900}}) {
    SCOPED_TRACE(c.name);
    ClipSetup clip;
    clip.stepFrame = 420;
    std::copy(c.gain, c.gain + 3, clip.stepGain);
    clip.gainPerSecond = 0.01f;
    void* inst = Instantiate();
    Run(inst, clip, 0, 400);
    EXPECT_GE(MeanIoU(inst, clip, 400, 420), 0.85) << "before the step";
    double worst = 0;
    Run(inst, clip, 420, c.recoveredBy, [&](int i) {
      worst = std::max(worst, mattetest::FalseShare(Output(), RenderClipFrame(clip, i).truth));
    });
    EXPECT_LT(worst, 0.1) << "largest share of the background shown as foreground";
    EXPECT_GE(MeanIoU(inst, clip, c.recoveredBy, c.recoveredBy + 30), 0.85) << "afterwards";
    Destroy(inst);
  }
}

// A new picture size starts the model anew at that size.
TEST_F(MatteHostTest, SizeChangeRelearnsAtTheNewSize) {
  ClipSetup small;
  small.enterFrame = 240;
  void* inst = Instantiate();
  Run(inst, small, 0, 150);
  ClipSetup big = small;
  big.width = 320;
  big.height = 180;
  UseTarget(big.width, big.height);
  SetPictureSize(big.width, big.height);
  Run(inst, big, 150, 360);
  EXPECT_GE(MeanIoU(inst, big, 360, 380), 0.85);
  EXPECT_EQ(qeltest::FirstInvalidPremultiplied(Output()), "");
}

// Two instances on the same frames give the same output; one NaN frame in one
// of them spoils nothing afterwards.
TEST_F(MatteHostTest, TwoInstancesAndANaNFrame) {
  ClipSetup clip;
  void* a = Instantiate();
  void* b = Instantiate();
  hostkit::Picture outA;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(ClipFrame(a, clip, i), ffgl::kSuccess);
    outA = Output();
    ASSERT_EQ(ClipFrame(b, clip, i), ffgl::kSuccess);
  }
  EXPECT_EQ(outA.rgba, Output().rgba) << "instances influence each other";

  // A float picture of NaN (and infinity in one corner) into `a` only.
  const int hw = hostkit::NextPowerOfTwo(kW), hh = hostkit::NextPowerOfTwo(kH);
  std::vector<float> bad(static_cast<size_t>(hw) * hh * 4, std::nanf(""));
  for (int k = 0; k < 4; ++k) bad[k] = INFINITY;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, hw, hh, 0, GL_RGBA, GL_FLOAT, bad.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  ffgl::TextureStruct record{kW, kH, static_cast<uint32_t>(hw), static_cast<uint32_t>(hh), tex};
  ffgl::TextureStruct* inputs[1] = {&record};
  const ffgl::ProcessOpenGLStruct frame{1, inputs, Target().Framebuffer()};
  EXPECT_EQ(SetTime(a, 300 / 60.0), ffgl::kSuccess);
  EXPECT_EQ(RawFrame(a, &frame), ffgl::kSuccess);
  ASSERT_EQ(ClipFrame(b, clip, 300), ffgl::kSuccess);
  glDeleteTextures(1, &tex);

  for (int i = 301; i < 330; ++i) {
    ASSERT_EQ(ClipFrame(a, clip, i), ffgl::kSuccess);
    outA = Output();
    ASSERT_EQ(ClipFrame(b, clip, i), ffgl::kSuccess);
  }
  const auto truth = RenderClipFrame(clip, 329).truth;
  EXPECT_GE(MatteIoU(outA, truth), MatteIoU(Output(), truth) - 0.05);
  EXPECT_EQ(qeltest::FirstInvalidPremultiplied(outA), "");
}

// "Matte" is the matte as opaque grey; "Background" the learnt background,
// without the figure that walks in front of it.
TEST_F(MatteHostTest, ViewsShowTheMatteAndTheBackground) {
  ClipSetup clip;
  void* inst = Instantiate();
  Run(inst, clip, 0, 300);
  EXPECT_EQ(Set(inst, kView, kViewMatte), ffgl::kSuccess);
  ASSERT_EQ(ClipFrame(inst, clip, 300), ffgl::kSuccess);
  hostkit::Picture out = Output();
  const auto truth = RenderClipFrame(clip, 300).truth;
  int agree = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    const uint8_t* c = &out.rgba[i * 4];
    ASSERT_EQ(c[3], 255);
    ASSERT_TRUE(c[0] == c[1] && c[1] == c[2]);
    agree += (c[0] >= 128) == (truth[i] >= 128);
  }
  EXPECT_GE(agree, static_cast<int>(truth.size() * 95 / 100));

  EXPECT_EQ(Set(inst, kView, kViewBackground), ffgl::kSuccess);
  ASSERT_EQ(ClipFrame(inst, clip, 301), ffgl::kSuccess);
  out = Output();
  ClipSetup empty = clip;
  empty.enterFrame = 100000;
  empty.noise = 0;
  const hostkit::Picture stage = RenderClipFrame(empty, 301).picture;
  double err = 0;
  for (size_t i = 0; i < stage.rgba.size(); ++i) err += std::abs(out.rgba[i] - stage.rgba[i]);
  EXPECT_LT(err / stage.rgba.size(), 6.0) << "mean difference from the empty stage, 8-bit steps";
}

// The "Output" view is drawn block by block, the blocks near an edge by the
// program that scores each pixel and the rest by one that does not; the
// "Matte" view draws the whole picture with the scoring program. Two
// instances fed the same frames hold the same model, so one's output is the
// input times the other's matte at every pixel: no block is left out or drawn
// twice (90 rows are 11 blocks and a quarter), and away from an edge leaving
// out the score changes nothing.
TEST_F(MatteHostTest, OutputIsTheInputTimesTheMatteViewAtEveryPixel) {
  ClipSetup clip;
  void* output = Instantiate();
  void* matte = Instantiate();
  ASSERT_EQ(Set(matte, kView, kViewMatte), ffgl::kSuccess);
  hostkit::Picture out, m;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(ClipFrame(output, clip, i), ffgl::kSuccess);
    out = Output();
    ASSERT_EQ(ClipFrame(matte, clip, i), ffgl::kSuccess);
  }
  m = Output();
  const hostkit::Picture in = RenderClipFrame(clip, 199).picture;
  int on = 0, worst = 0;
  for (size_t i = 0; i < in.rgba.size() / 4; ++i) {
    const int level = m.rgba[i * 4];
    on += level >= 128;
    worst = std::max(worst, std::abs(out.rgba[i * 4 + 3] - level));
    for (int k = 0; k < 3; ++k) {
      const int expected = static_cast<int>(std::lround(in.rgba[i * 4 + k] * level / 255.0));
      worst = std::max(worst, std::abs(out.rgba[i * 4 + k] - expected));
    }
  }
  EXPECT_GT(on, 200) << "the figure should be found";
  EXPECT_LT(on, kW * kH / 4) << "the figure should be found, not the stage";
  EXPECT_LE(worst, 2) << "8-bit steps between the output and the input times the matte";
}

// At 1280 x 720 (four pixels to an analysis texel) two people stand 8 px
// apart, one holding out an arm 3 px thick, in front of a wall of bricks
// whose joints are finer than a texel: the gap stays open and the arm is
// found to its own thickness, with the bricks' joints around them not taken
// for an edge. The picture is the input's pixels, not the analysis's.
TEST_F(MatteHostTest, ThinLimbAndTheGapBetweenTwoPeopleAtFullSize) {
  constexpr int kWide = 1280, kHigh = 720;
  constexpr int kLeft = 560, kGap = 608, kRight = 616, kRightEnd = 664, kTop = 260, kBottom = 520;
  constexpr int kArmTop = 330, kArmBottom = 333, kArmEnd = 744;
  auto scene = [&](int frame, bool people) {
    hostkit::Picture pic(kWide, kHigh);
    for (int y = 0; y < kHigh; ++y)
      for (int x = 0; x < kWide; ++x) {
        // Bricks 24 x 12 px with 2 px joints, every other row offset.
        const bool joint = y % 12 < 2 || (x + (y / 12 % 2) * 12) % 24 < 2;
        float rgb[3] = {joint ? 0.75f : 0.55f, joint ? 0.72f : 0.3f, joint ? 0.68f : 0.22f};
        const bool body = y >= kTop && y < kBottom &&
                          ((x >= kLeft && x < kGap) || (x >= kRight && x < kRightEnd));
        const bool arm = y >= kArmTop && y < kArmBottom && x >= kRightEnd && x < kArmEnd;
        if (people && (body || arm)) {
          rgb[0] = 0.15f;
          rgb[1] = 0.25f + 0.1f * static_cast<float>(x % 7 < 3);
          rgb[2] = 0.6f;
        }
        uint8_t* px = pic.At(x, y);
        const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^
                           (static_cast<uint32_t>(frame) * 83492791u);
        const int noise = static_cast<int>(h % 7u) - 3;
        for (int c = 0; c < 3; ++c)
          px[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(rgb[c] * 255.0f) + noise, 0, 255));
        px[3] = 255;
      }
    return pic;
  };
  UseTarget(kWide, kHigh);
  SetPictureSize(kWide, kHigh);
  void* inst = Instantiate(kWide, kHigh);
  // At 30 fps: the stage for 2 s, then the people for half a second.
  constexpr int kPeopleFrom = 60, kLast = 75;
  for (int i = 0; i < kLast; ++i) {
    UploadPicture(scene(i, i >= kPeopleFrom));
    ASSERT_EQ(Frame(inst, i / 30.0), ffgl::kSuccess) << "frame " << i;
  }
  const hostkit::Picture out = Output();
  // Share of the matte on over a box of pixels [x0, x1) x [y0, y1).
  auto on = [&](int x0, int x1, int y0, int y1) {
    int n = 0, count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++count) n += out.At(x, y)[3] >= 128;
    return static_cast<double>(n) / count;
  };
  EXPECT_GT(on(kLeft + 4, kGap - 4, kTop + 8, kBottom - 8), 0.98) << "the left person";
  EXPECT_LT(on(kGap + 2, kRight - 2, kTop + 40, kBottom - 40), 0.2) << "the gap between them";
  EXPECT_GT(on(kRightEnd + 8, kArmEnd - 8, kArmTop, kArmBottom), 0.8) << "the arm";
  EXPECT_LT(on(kRightEnd + 8, kArmEnd - 8, kArmTop - 6, kArmTop - 3) +
                on(kRightEnd + 8, kArmEnd - 8, kArmBottom + 3, kArmBottom + 6),
            0.2)
      << "the wall just above and below the arm";
  EXPECT_LT(on(kLeft - 24, kLeft - 4, kTop + 8, kBottom - 8) +
                on(kRightEnd + 4, kRightEnd + 24, kArmBottom + 8, kBottom - 8),
            0.1)
      << "the bricks beside the people";
  EXPECT_LT(on(0, kWide, 0, kTop - 40), 0.002) << "the wall far from them";
}

// A host that leaves blending (with its own factors), culling of both faces,
// a small scissor box and its own clear colour set gets them back after every
// frame, the first (which makes the targets) included, and the picture a
// clean host gets for the same frames.
TEST_F(MatteHostTest, HostStateLeftSetChangesNeitherItNorThePicture) {
  ClipSetup clip;
  void* clean = Instantiate();
  void* host = Instantiate();
  const float clearColour[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  auto setHostState = [&] {
    BindHost();
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    glClear(GL_COLOR_BUFFER_BIT);  // what the frame must draw over
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    glEnable(GL_SCISSOR_TEST);
    glScissor(3, 4, 10, 8);
  };
  auto expectHostState = [&](int frame) {
    GLint v[4] = {0, 0, 0, 0};
    GLfloat c[4] = {0, 0, 0, 0};
    EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "frame " << frame;
    glGetIntegerv(GL_BLEND_SRC_RGB, v);
    glGetIntegerv(GL_BLEND_DST_RGB, v + 1);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, v + 2);
    glGetIntegerv(GL_BLEND_DST_ALPHA, v + 3);
    EXPECT_EQ(v[0], GL_SRC_ALPHA);
    EXPECT_EQ(v[1], GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(v[2], GL_ONE);
    EXPECT_EQ(v[3], GL_ONE);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << "frame " << frame;
    glGetIntegerv(GL_CULL_FACE_MODE, v);
    EXPECT_EQ(v[0], GL_FRONT_AND_BACK);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST)) << "frame " << frame;
    glGetIntegerv(GL_SCISSOR_BOX, v);
    EXPECT_EQ(std::vector<GLint>(v, v + 4), (std::vector<GLint>{3, 4, 10, 8})) << "frame " << frame;
    glGetFloatv(GL_COLOR_CLEAR_VALUE, c);
    EXPECT_EQ(std::vector<GLfloat>(c, c + 4), std::vector<GLfloat>(clearColour, clearColour + 4))
        << "frame " << frame;
  };
  auto resetHostState = [] {
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
  };
  for (int i = 0; i < 120; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(ClipFrame(clean, clip, i), ffgl::kSuccess);
    const hostkit::Picture want = Output();
    ASSERT_EQ(SetTime(host, i / 60.0), ffgl::kSuccess);
    ffgl::TextureStruct record = InputTex().Record();
    ffgl::TextureStruct* inputs[1] = {&record};
    const ffgl::ProcessOpenGLStruct frame{1, inputs, Target().Framebuffer()};
    setHostState();
    ASSERT_EQ(P().CallRecord(ffgl::kProcessOpenGL, &frame, host), ffgl::kSuccess);
    expectHostState(i);
    resetHostState();
    const hostkit::Picture got = Output();
    int differ = 0;
    for (size_t k = 0; k < want.rgba.size(); ++k) differ += want.rgba[k] != got.rgba[k];
    ASSERT_EQ(differ, 0) << "of " << want.rgba.size() << " channels differ from a clean host's";
  }
}

}  // namespace
