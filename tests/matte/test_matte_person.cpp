// Qel Matte's person network as a host drives it: a photograph of a person
// (Debian's opencv-doc messi5.jpg) held still, in each method; pictures the
// network was not made for (tiny, very tall, NaN, a size change); two
// instances. Every call with the GL state checked.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <utility>

#include "host/host_support.h"
#include "hostkit/gl_context.h"
#include "hostkit/host_gl.h"
#include "hostkit/picture_io.h"

namespace {

enum MatteParam : uint32_t { kLearn, kSensitivity, kAdapt, kSoftness, kShadows, kView, kMethod };
constexpr float kBackground = 0, kPersonModel = 1, kBoth = 2;
constexpr int kPhotoW = 274, kPhotoH = 171;  // the photograph at half size

// The photograph box-filtered to w x h, opaque.
hostkit::Picture Photo(int w, int h) {
  hostkit::Picture full;
  std::string error;
  if (!hostkit::ReadPicture(QEL_NN_PHOTO, &full, &error)) {
    ADD_FAILURE() << "no photograph at " << QEL_NN_PHOTO << ": " << error;
    return hostkit::Picture(w, h);
  }
  hostkit::Picture out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int x0 = x * full.width / w, x1 = std::max(x0 + 1, (x + 1) * full.width / w);
      const int y0 = y * full.height / h, y1 = std::max(y0 + 1, (y + 1) * full.height / h);
      int sum[3] = {0, 0, 0}, n = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx, ++n)
          for (int c = 0; c < 3; ++c) sum[c] += full.At(xx, yy)[c];
      for (int c = 0; c < 3; ++c) out.At(x, y)[c] = static_cast<uint8_t>(sum[c] / n);
      out.At(x, y)[3] = 255;
    }
  return out;
}

// The picture with a camera's noise of a few steps, new for every frame.
hostkit::Picture Noisy(const hostkit::Picture& p, std::mt19937& rng) {
  std::uniform_int_distribution<int> step(-2, 2);
  hostkit::Picture out = p;
  for (size_t i = 0; i < out.rgba.size(); ++i)
    if (i % 4 != 3) out.rgba[i] = static_cast<uint8_t>(std::clamp(out.rgba[i] + step(rng), 0, 255));
  return out;
}

// Share of the picture the matte (output alpha) holds at half or more.
double Coverage(const hostkit::Picture& out) {
  size_t on = 0;
  for (size_t i = 3; i < out.rgba.size(); i += 4) on += out.rgba[i] >= 128;
  return static_cast<double>(on) / static_cast<double>(out.rgba.size() / 4);
}

double IoU(const hostkit::Picture& a, const hostkit::Picture& b) {
  size_t both = 0, either = 0;
  for (size_t i = 3; i < a.rgba.size(); i += 4) {
    const bool x = a.rgba[i] >= 128, y = b.rgba[i] >= 128;
    both += x && y;
    either += x || y;
  }
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

class MattePersonTest : public qeltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    UseTarget(kPhotoW, kPhotoH);
    UseViewport(0, 0, kPhotoW, kPhotoH);
    SetPictureSize(kPhotoW, kPhotoH);
    photo_ = Photo(kPhotoW, kPhotoH);
  }
  void* Make(float method, float adapt = 0.5f) {
    void* instance = Instantiate(kPhotoW, kPhotoH);
    EXPECT_NE(instance, nullptr);
    if (instance == nullptr) return nullptr;
    EXPECT_EQ(Set(instance, kMethod, method), ffgl::kSuccess);
    EXPECT_EQ(Set(instance, kAdapt, adapt), ffgl::kSuccess);
    return instance;
  }
  // One frame of the still photograph at time frame / 30 s.
  uint32_t PhotoFrame(void* instance, int frame) {
    UploadPicture(Noisy(photo_, rng_));
    return Frame(instance, frame / 30.0);
  }

  // Frame k of `picture` into each instance, its output kept.
  void EachFrame(const hostkit::Picture& picture, int k,
                 std::initializer_list<std::pair<void*, hostkit::Picture*>> instances) {
    for (auto [instance, out] : instances) {
      UploadPicture(picture);
      ASSERT_EQ(Frame(instance, k / 30.0), ffgl::kSuccess) << "frame " << k;
      *out = Output();
    }
  }
  // A plain stage, and the photograph's player (where the network finds
  // them) standing on it.
  void PlayerOnStage(hostkit::Picture* stage, hostkit::Picture* performer) {
    void* cut = Make(kPersonModel);
    ASSERT_EQ(PhotoFrame(cut, 0), ffgl::kSuccess);
    const hostkit::Picture player = Output();
    Destroy(cut);
    *stage = hostkit::Picture(kPhotoW, kPhotoH);
    *performer = hostkit::Picture(kPhotoW, kPhotoH);
    for (int y = 0; y < kPhotoH; ++y)
      for (int x = 0; x < kPhotoW; ++x) {
        const uint8_t floor[4] = {static_cast<uint8_t>(40 + x / 8),
                                  static_cast<uint8_t>(90 + y / 6), 50, 255};
        const bool on = player.At(x, y)[3] >= 128;
        for (int c = 0; c < 4; ++c) {
          stage->At(x, y)[c] = floor[c];
          performer->At(x, y)[c] = on ? photo_.At(x, y)[c] : floor[c];
        }
      }
  }

  hostkit::Picture photo_;
  std::mt19937 rng_{11};
};

// The first frame that runs the network waits for its programs: the
// photograph's person is there at once, on any driver.
TEST_F(MattePersonTest, ThePersonIsThereFromTheFirstFrame) {
  void* net = Make(kPersonModel);
  ASSERT_EQ(PhotoFrame(net, 0), ffgl::kSuccess);
  const hostkit::Picture out = Output();
  const double cover = Coverage(out);
  EXPECT_GT(cover, 0.1);
  EXPECT_LT(cover, 0.6);
  // The player's shirt is person; the crowd at the top right is not.
  EXPECT_GE(out.At(120, 80)[3], 200);
  EXPECT_LE(out.At(250, 15)[3], 20);
  EXPECT_EQ(qeltest::FirstInvalidPremultiplied(out), "");
}

// A performer comes onto an empty stage and freezes there: the background
// model alone takes them into the background after Adapt 1's second; in
// "Both" they stay, as the network sees them. The performer is the
// photograph's player (where the network finds them) over a plain stage.
TEST_F(MattePersonTest, APerformerWhoComesInAndFreezesStaysInBoth) {
  hostkit::Picture stage, performer;
  PlayerOnStage(&stage, &performer);
  void* net = Make(kPersonModel, 1.0f);
  void* both = Make(kBoth, 1.0f);
  void* background = Make(kBackground, 1.0f);
  hostkit::Picture outNet, outBoth, outBackground;
  // Two seconds of the empty stage, then three of the frozen performer.
  for (int k = 0; k < 150; ++k) {
    const hostkit::Picture picture = Noisy(k < 60 ? stage : performer, rng_);
    ASSERT_NO_FATAL_FAILURE(
        EachFrame(picture, k, {{net, &outNet}, {both, &outBoth}, {background, &outBackground}}));
    if (k == 75) {
      EXPECT_GT(Coverage(outBackground), 0.5 * Coverage(outNet)) << "not seen coming in";
    }
  }
  EXPECT_GT(Coverage(outNet), 0.1);
  EXPECT_GE(IoU(outBoth, outNet), 0.85);
  EXPECT_LT(Coverage(outBackground), 0.2 * Coverage(outNet)) << "the background model kept them";
  for (const hostkit::Picture* p : {&outNet, &outBoth, &outBackground})
    EXPECT_EQ(qeltest::FirstInvalidPremultiplied(*p), "");
}

// A performer on stage from the first frame, standing as a live person
// does (a sway of a pixel now and then), who then leaves: in "Both" they
// are the network's person all along (the background model never saw the
// stage behind them), and once they have gone the stage behind them is
// learnt with no ghost left. The background model alone never had them.
TEST_F(MattePersonTest, APerformerThereFromTheFirstFrameStaysInBothUntilTheyLeave) {
  hostkit::Picture stage, performer;
  PlayerOnStage(&stage, &performer);
  void* net = Make(kPersonModel, 1.0f);
  void* both = Make(kBoth, 1.0f);
  void* background = Make(kBackground, 1.0f);
  hostkit::Picture outNet, outBoth, outBackground;
  hostkit::Picture swayed = performer;
  for (int y = 0; y < kPhotoH; ++y)
    for (int x = 1; x < kPhotoW; ++x)
      for (int c = 0; c < 4; ++c) swayed.At(x, y)[c] = performer.At(x - 1, y)[c];
  // Three seconds of the standing performer (past Adapt 1's second), then
  // two of the empty stage.
  for (int k = 0; k < 150; ++k) {
    const hostkit::Picture& now = k >= 90 ? stage : (k / 10) % 2 ? swayed : performer;
    const hostkit::Picture picture = Noisy(now, rng_);
    ASSERT_NO_FATAL_FAILURE(
        EachFrame(picture, k, {{net, &outNet}, {both, &outBoth}, {background, &outBackground}}));
    if (k == 20 || k == 89) {
      SCOPED_TRACE(k);
      EXPECT_GT(Coverage(outNet), 0.1);
      EXPECT_GE(IoU(outBoth, outNet), 0.85);
      EXPECT_LT(Coverage(outBackground), 0.2 * Coverage(outNet));
    }
  }
  EXPECT_LT(Coverage(outBoth), 0.005) << "a ghost where the performer stood";
  for (const hostkit::Picture* p : {&outNet, &outBoth, &outBackground})
    EXPECT_EQ(qeltest::FirstInvalidPremultiplied(*p), "");
}

// A photograph of a person on the stage's wall, never moving: once the
// poster time has passed, "Both" takes it for stage, as the background
// model does, and still finds a walker who crosses in front of it.
TEST_F(MattePersonTest, APictureOfAPersonThatNeverMovesIsStage) {
  void* both = Make(kBoth, 1.0f);
  void* net = Make(kPersonModel, 1.0f);
  hostkit::Picture outBoth, outNet;
  const int side = 28;
  size_t walkerFound = 0;
  for (int k = 0; k < 90; ++k) {
    const hostkit::Picture still = Noisy(photo_, rng_);
    hostkit::Picture walked = still;
    // From 2 s a grey walker goes along the bottom rows.
    const int left = 4 * (k - 60);
    if (k >= 60)
      for (int y = 4; y < 4 + side; ++y)
        for (int x = left; x < left + side; ++x)
          for (int c = 0; c < 3; ++c) walked.At(x, y)[c] = static_cast<uint8_t>(200 - 60 * c);
    ASSERT_NO_FATAL_FAILURE(EachFrame(walked, k, {{both, &outBoth}, {net, &outNet}}));
    if (k == 59) {
      ASSERT_GT(Coverage(outNet), 0.1);
      EXPECT_LT(Coverage(outBoth), 0.01) << "the picture's person after the poster time";
    }
  }
  // The walker's middle, in GL rows from the bottom.
  walkerFound = outBoth.At(4 * 29 + side / 2, 4 + side / 2)[3];
  EXPECT_GE(walkerFound, 128u) << "the walker";
  // On the poster's shirt: stage.
  EXPECT_LE(outBoth.At(120, 80)[3], 20);
  EXPECT_GE(outNet.At(120, 80)[3], 200) << "the network takes the shirt for a person";
  EXPECT_EQ(qeltest::FirstInvalidPremultiplied(outBoth), "");
}

// Pictures the network was not made for, one after another in one instance
// (so the size changes mid-stream), in both methods that run it: each frame
// succeeds with a valid output, and the photograph afterwards is matted as
// by an instance that saw none of them (nothing non-finite kept).
TEST_F(MattePersonTest, PicturesTheNetworkWasNotMadeForLeaveNoTrace) {
  struct Step {
    const char* name;
    int w, h;
    bool nan;
  };
  const Step steps[] = {{"smaller than the network's input", 100, 40, false},
                        {"1 x 1", 1, 1, false},
                        {"very tall", 8, 1200, false},
                        {"very wide", 2000, 6, false},
                        {"NaN everywhere", kW, kH, true}};
  for (float method : {kPersonModel, kBoth}) {
    SCOPED_TRACE(method == kBoth ? "Both" : "Person Model");
    void* tried = Make(method);
    int frame = 0;
    for (const Step& st : steps) {
      SCOPED_TRACE(st.name);
      UseTarget(st.w, st.h);
      UseViewport(0, 0, st.w, st.h);
      if (st.nan) {
        qeltest::FloatInput nan(st.w, st.h);
        nan.Upload(nullptr);
        ffgl::TextureStruct record = nan.Record();
        ffgl::TextureStruct* inputs[1] = {&record};
        const ffgl::ProcessOpenGLStruct raw{1, inputs, Target().Framebuffer()};
        for (int k = 0; k < 3; ++k, ++frame) {
          EXPECT_EQ(SetTime(tried, frame / 30.0), ffgl::kSuccess);
          EXPECT_EQ(RawFrame(tried, &raw), ffgl::kSuccess);
          EXPECT_EQ(qeltest::FirstInvalidFloat(OutputFloat()), "");
        }
        continue;
      }
      SetPictureSize(st.w, st.h);
      const hostkit::Picture picture = Photo(st.w, st.h);
      for (int k = 0; k < 3; ++k, ++frame) {
        UploadPicture(picture);
        ASSERT_EQ(Frame(tried, frame / 30.0), ffgl::kSuccess);
        EXPECT_EQ(qeltest::FirstInvalidPremultiplied(Output()), "");
      }
    }
    UseTarget(kPhotoW, kPhotoH);
    UseViewport(0, 0, kPhotoW, kPhotoH);
    SetPictureSize(kPhotoW, kPhotoH);
    void* fresh = Make(method);
    hostkit::Picture outTried, outFresh;
    for (int k = 0; k < 20; ++k) {
      ASSERT_EQ(PhotoFrame(tried, frame + k), ffgl::kSuccess);
      outTried = Output();
      ASSERT_EQ(PhotoFrame(fresh, k), ffgl::kSuccess);
      outFresh = Output();
    }
    EXPECT_GT(Coverage(outFresh), 0.1);
    EXPECT_GE(IoU(outTried, outFresh), 0.95);
    Destroy(tried);
    Destroy(fresh);
  }
}

// Two instances on two GL contexts, frames alternating between them: each
// context has the network's programs and weights of its own, and the two
// mattes agree; the first context's instance renders on after the second
// context is gone.
TEST_F(MattePersonTest, TwoContextsEachRunTheNetwork) {
  void* first = Make(kBoth);
  std::string error;
  std::unique_ptr<hostkit::GlContext> other = hostkit::CreateHeadlessContext(&error);
  ASSERT_TRUE(other) << error;
  const ffgl::ViewportStruct vp{0, 0, kPhotoW, kPhotoH};
  hostkit::InputTexture otherInput;
  hostkit::HostTarget otherTarget;
  void* second = nullptr;
  auto onOther = [&](auto&& call) {
    ASSERT_TRUE(other->MakeCurrent());
    call();
    ASSERT_TRUE(qeltest::MakeContextCurrent());
  };
  onOther([&] {
    ASSERT_TRUE(otherInput.Create(kPhotoW, kPhotoH, 512, 256));
    ASSERT_TRUE(otherTarget.Create(kPhotoW, kPhotoH));
    second = P().Instantiate(vp);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(P().SetParameter(second, kMethod, kBoth), ffgl::kSuccess);
  });
  hostkit::Picture outFirst, outSecond;
  for (int k = 0; k < 10; ++k) {
    const hostkit::Picture picture = Noisy(photo_, rng_);
    UploadPicture(picture);
    ASSERT_EQ(Frame(first, k / 30.0), ffgl::kSuccess);
    outFirst = Output();
    onOther([&] {
      ASSERT_TRUE(otherInput.Upload(picture));
      EXPECT_EQ(P().SetTime(second, k / 30.0), ffgl::kSuccess);
      ASSERT_EQ(hostkit::RunFrame(P(), second, &otherInput, otherTarget, vp), ffgl::kSuccess);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      outSecond = otherTarget.Read();
    });
  }
  EXPECT_GT(Coverage(outFirst), 0.1);
  EXPECT_GE(IoU(outFirst, outSecond), 0.98);
  onOther([&] {
    EXPECT_EQ(P().Deinstantiate(second), ffgl::kSuccess);
    otherTarget.Destroy();
    otherInput.Destroy();
  });
  other.reset();
  ASSERT_TRUE(qeltest::MakeContextCurrent());
  ASSERT_EQ(PhotoFrame(first, 10), ffgl::kSuccess);
  EXPECT_GE(IoU(Output(), outFirst), 0.98);
}

}  // namespace
