// Shared pieces of the host-layer tests: the built plugin loaded once per
// process (with FX_DEMO_CLOCK set before loading, so every animation runs on
// the host clock the tests send), a headless GL context, and a fixture that
// makes every plugin call the way a host does, with the host framebuffer
// bound and the viewport set, and checks the GL state after every call.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/gl_context.h"
#include "hostkit/gl_state.h"
#include "hostkit/host_gl.h"
#include "hostkit/picture.h"
#include "hostkit/plugin.h"

namespace qeltest {

// The plugin's parameter indices, in the order the host is shown them.
enum Param : uint32_t {
  kHue, kBgHue, kCycle, kGlitter, kLines, kKeep, kBackground, kVolume3D, kMix,
  kMotionMode, kMotion, kMotionSens, kMotionDecay, kStudio3D, kDebris, kCollide, kGround,
  kMaterial, kEdgeSmooth, kInertia, kScope, kMaskSource, kLumaKey, kRenderScale,
  kParamCount
};

// Option indices used by the tests.
constexpr float kFullFrame = 0, kPerson = 1;
constexpr float kAlphaSource = 0, kLumaSource = 1;
constexpr float kScaleAuto = 0, kScaleFull = 1, kScale75 = 2, kScale50 = 3;
constexpr float kMaterialNone = 0, kMaterialAuto = 1;

// The process-wide plugin (null with a message in Error() when it cannot load).
const hostkit::Plugin* LoadedPlugin();
const std::string& LoadError();
// Makes the process's headless context current (false when there is none).
bool MakeContextCurrent();

// Texture names that are no usable 2D texture, as a careless host may pass
// them: one deleted, a 2D name without storage, a 3D texture and a 2D array
// texture (the last three deleted with the object). Made in the current
// context with no texture left bound.
struct UnusableTextures {
  GLuint deleted = 0, unfilled = 0, volume = 0, array = 0;
  UnusableTextures();
  ~UnusableTextures();
  UnusableTextures(const UnusableTextures&) = delete;
  UnusableTextures& operator=(const UnusableTextures&) = delete;
};

class HostTest : public ::testing::Test {
 protected:
  // Picture and output size used unless a test says otherwise; the input
  // texture is allocated at the next power of two (256 x 128).
  static constexpr int kW = 160;
  static constexpr int kH = 90;

  void SetUp() override;
  void TearDown() override;

  const hostkit::Plugin& P() const { return *plugin_; }

  // The host's output: target size and the viewport set before every call.
  void UseTarget(int width, int height, GLenum format = GL_RGBA8);
  void UseViewport(int x, int y, int width, int height);
  const hostkit::HostTarget& Target() const { return target_; }
  ffgl::ViewportStruct Viewport() const { return viewport_; }

  // Runs one plugin call as a host does (host framebuffer bound, viewport
  // set) and fails the test, naming `what`, when the call leaves the GL
  // state changed; the state is then put back so later checks stay useful.
  template <typename Call>
  auto Checked(const std::string& what, Call&& call) {
    BindHost();
    checker_.Before();
    auto result = call();
    ExpectCleanState(what);
    return result;
  }
  void ExpectCleanState(const std::string& what);
  void BindHost() const;

  // Instance calls, each checked. Instances still alive at the end of a test
  // are destroyed by TearDown.
  void* Instantiate(int width = kW, int height = kH);
  uint32_t Destroy(void* instance);
  uint32_t Set(void* instance, uint32_t param, float value);
  void SetAll(void* instance, const std::vector<std::pair<uint32_t, float>>& values);
  void ResetToDefaults(void* instance);
  uint32_t SetTime(void* instance, double seconds);
  uint32_t SetTempo(void* instance, float bpm, float phase);

  // The synthetic figure of `figureFrame` at the picture size, uploaded into
  // the input texture (kW x kH in 256 x 128 unless SetPictureSize changed it).
  const hostkit::Picture& UploadFigure(int figureFrame);
  void SetPictureSize(int width, int height);
  // Any picture of the picture size, uploaded into the input texture.
  void UploadPicture(const hostkit::Picture& picture);
  const hostkit::Picture& Input() const { return picture_; }

  // One host frame: optional time and tempo calls, then code 17 with the
  // input texture, each call checked. The output is left in Target().
  uint32_t Frame(void* instance, std::optional<double> time = std::nullopt,
                 std::optional<float> phase = std::nullopt);
  // Code 17 with a frame record the test builds itself.
  uint32_t RawFrame(void* instance, const ffgl::ProcessOpenGLStruct* frame);

  // The pixels inside the viewport, rows top first.
  hostkit::Picture Output() const;
  hostkit::PictureF OutputFloat() const;

  hostkit::InputTexture& InputTex() { return input_; }

 private:
  const hostkit::Plugin* plugin_ = nullptr;
  hostkit::GlStateChecker checker_;
  hostkit::HostTarget target_;
  hostkit::InputTexture input_;
  hostkit::Picture picture_;
  int pictureW_ = kW, pictureH_ = kH;
  ffgl::ViewportStruct viewport_{0, 0, kW, kH};
  std::vector<void*> instances_;
};

// A float input texture of hardware size 256 x 128 holding the picture in
// its lower-left corner, for inputs a byte texture cannot carry.
class FloatInput {
 public:
  FloatInput(int w, int h);
  ~FloatInput();
  FloatInput(const FloatInput&) = delete;
  FloatInput& operator=(const FloatInput&) = delete;

  // Uploads a premultiplied picture (rows top first), or NaN everywhere.
  void Upload(const hostkit::Picture* picture);
  ffgl::TextureStruct Record() const;

 private:
  GLuint texture_ = 0;
  int w_, h_;
};

// --- Picture checks -------------------------------------------------------------
// The first pixel whose colour exceeds its alpha ("" when there is none).
std::string FirstInvalidPremultiplied(const hostkit::Picture& p, int tolerance = 0);
// The first pixel with a NaN or infinite channel, a channel outside 0..1 or a
// colour above its alpha ("" when there is none).
std::string FirstInvalidFloat(const hostkit::PictureF& p);
// Hue in turns (0..1) of a colour; -1 for grey.
double HueOf(double r, double g, double b);
// Mean hue (circular) of a rectangle of the picture, in turns.
double MeanHue(const hostkit::Picture& p, int x0, int y0, int x1, int y1);
// Shortest signed distance between two hues, in turns (-0.5..0.5).
double HueDelta(double from, double to);

}  // namespace qeltest
