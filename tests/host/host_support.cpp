/*
 * Supports the plugin host tests. One shared Process holds a headless GL context and the plugin,
 * created on first use and torn down by a global test environment before exit. FloatInput and
 * HostTest use that context: HostTest makes it current, keeps a render target, an input texture
 * and the current picture, and tracks the instances it made so TearDown can deinstantiate the
 * rest. Frame builds a one-input ProcessOpenGL record from the input texture and the target's
 * framebuffer. The free functions check output pixels for valid premultiplied values and measure
 * hue for colour assertions.
 */
#include "host_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "hostkit/synthetic_input.h"

namespace qeltest {
namespace {

// error holds why the context or the plugin failed; a null member marks which step failed.
struct Process {
  std::unique_ptr<hostkit::GlContext> context;
  std::unique_ptr<hostkit::Plugin> plugin;
  std::string error;
};

Process& TheProcess() {
  // Made once and never torn down: the plugin stays loaded until the process
  // ends, as in a host.
  static Process* process = [] {
    // Allocated and never deleted, so the process outlives all static destructors.
    auto* p = new Process();
    // The plugin decides once per process whether animations follow the host
    // clock; the tests send the clock, so it is set before the library loads.
    setenv("FX_DEMO_CLOCK", "1", 1);
    p->context = hostkit::CreateHeadlessContext(&p->error);
    // With no context, loading is skipped; the plugin stays null and LoadedPlugin reports the
    // failure.
    if (!p->context) {
      p->error = "no GL context: " + p->error;
      return p;
    }
    // QEL_TEST_PLUGIN runs the tests against another build of the plugin.
    const char* path = std::getenv("QEL_TEST_PLUGIN");
    // Without the variable, the path compiled in as QEL_PLUGIN_PATH is used.
    p->plugin = hostkit::Plugin::Load(path ? path : QEL_PLUGIN_PATH, &p->error);
    return p;
  }();
  return *process;
}

// Before the process exits, as a host quitting: the plugin is unloaded, the
// context destroyed and the display terminated, so that no driver thread
// (a shader compile, say) is still running into the driver's exit handlers.
class ProcessEnd : public testing::Environment {
 public:
  // Making the context current first lets the plugin release its GL objects in that context while
  // unloading. The plugin goes before the context, and the context before the display.
  void TearDown() override {
    Process& p = TheProcess();
    if (p.context) p.context->MakeCurrent();
    p.plugin.reset();
    p.context.reset();
    hostkit::ReleaseHeadlessDisplay();
  }
};
// Registration runs during static initialisation; the test framework takes ownership of the
// environment.
[[maybe_unused]] testing::Environment* const kProcessEnd =
    testing::AddGlobalTestEnvironment(new ProcessEnd);

// Formats a position as, e.g., "(3, 4)".
std::string At(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

}  // namespace

const hostkit::Plugin* LoadedPlugin() { return TheProcess().plugin.get(); }
const std::string& LoadError() { return TheProcess().error; }
bool MakeContextCurrent() {
  return TheProcess().context && TheProcess().context->MakeCurrent();
}

// The storage is always 256x128 RGBA32F with no data, whatever w and h are. The previous 2D
// binding is saved and put back so the host's state is unchanged.
FloatInput::FloatInput(int w, int h) : w_(w), h_(h) {
  glGenTextures(1, &texture_);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 256, 128, 0, GL_RGBA, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

FloatInput::~FloatInput() { glDeleteTextures(1, &texture_); }

// Without a picture, every channel is NaN. With one, rows are flipped because GL's row 0 is the
// bottom: with h_=4, picture row 0 lands in texture row 3. Bytes are scaled to [0,1], e.g. 255
// becomes 1.0.
void FloatInput::Upload(const hostkit::Picture* picture) {
  std::vector<float> data(static_cast<size_t>(w_) * h_ * 4,
                          std::numeric_limits<float>::quiet_NaN());
  if (picture) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        for (int c = 0; c < 4; ++c)
          data[(static_cast<size_t>(h_ - 1 - y) * w_ + x) * 4 + c] =
              picture->At(x, y)[c] / 255.0f;
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // An RGBA float row is a multiple of 16 bytes, so an alignment of 4 always matches the tightly
  // packed vector.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w_, h_, GL_RGBA, GL_FLOAT, data.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

ffgl::TextureStruct FloatInput::Record() const {
  // Reports w and h as the used size and 256x128 as the texture's full size, matching the
  // constructor's allocation.
  return {static_cast<uint32_t>(w_), static_cast<uint32_t>(h_), 256, 128, texture_};
}

// An ASSERT failure returns early, which can leave plugin_ null; TearDown checks for that.
void HostTest::SetUp() {
  plugin_ = LoadedPlugin();
  ASSERT_NE(plugin_, nullptr) << LoadError();
  ASSERT_TRUE(TheProcess().context->MakeCurrent());
  checker_.Init();
  UseTarget(kW, kH);
  SetPictureSize(kW, kH);
}

void HostTest::TearDown() {
  if (!plugin_) return;
  // Only instances still tracked are released here; Destroy has already removed the ones a test
  // deinstantiated.
  for (void* instance : instances_) Checked("deinstantiate at the end of the test", [&] {
      return plugin_->Deinstantiate(instance);
    });
  instances_.clear();
  input_.Destroy();
  target_.Destroy();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The viewport is reset to cover the whole new target.
void HostTest::UseTarget(int width, int height, GLenum format) {
  ASSERT_TRUE(target_.Create(width, height, format));
  UseViewport(0, 0, width, height);
}

void HostTest::UseViewport(int x, int y, int width, int height) {
  viewport_ = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
               static_cast<uint32_t>(height)};
}

// Sets the framebuffer and viewport a host would have bound before a frame.
void HostTest::BindHost() const {
  target_.Bind();
  glViewport(static_cast<GLint>(viewport_.x), static_cast<GLint>(viewport_.y),
             static_cast<GLsizei>(viewport_.width), static_cast<GLsizei>(viewport_.height));
}

void HostTest::ExpectCleanState(const std::string& what) {
  const std::vector<std::string> diffs = checker_.After();
  if (!diffs.empty()) {
    ADD_FAILURE() << what << " left the host's GL state changed:\n" << hostkit::JoinLines(diffs);
    // Restoring after a failure keeps one leak from being reported again by every later check.
    checker_.Restore();
  }
}

void* HostTest::Instantiate(int width, int height) {
  const ffgl::ViewportStruct vp{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  void* instance = Checked("instantiate", [&] { return plugin_->Instantiate(vp); });
  EXPECT_NE(instance, nullptr) << "instantiate (code 18) failed at " << width << "x" << height;
  // Only successful instances are tracked for cleanup in TearDown.
  if (instance) instances_.push_back(instance);
  return instance;
}

uint32_t HostTest::Destroy(void* instance) {
  // Removed before deinstantiating, so TearDown never releases the same instance twice.
  instances_.erase(std::remove(instances_.begin(), instances_.end(), instance), instances_.end());
  return Checked("deinstantiate", [&] { return plugin_->Deinstantiate(instance); });
}

uint32_t HostTest::Set(void* instance, uint32_t param, float value) {
  return Checked("set parameter " + std::to_string(param),
                 [&] { return plugin_->SetParameter(instance, param, value); });
}

// Each failing parameter is reported with its value, and the loop continues through the rest.
void HostTest::SetAll(void* instance, const std::vector<std::pair<uint32_t, float>>& values) {
  for (const auto& [param, value] : values)
    EXPECT_EQ(Set(instance, param, value), ffgl::kSuccess) << "parameter " << param << " = " << value;
}

void HostTest::ResetToDefaults(void* instance) {
  // The return codes of these calls are not checked.
  for (uint32_t i = 0; i < kParamCount; ++i) Set(instance, i, plugin_->ParameterDefault(i));
}

uint32_t HostTest::SetTime(void* instance, double seconds) {
  return Checked("set time", [&] { return plugin_->SetTime(instance, seconds); });
}

uint32_t HostTest::SetTempo(void* instance, float bpm, float phase) {
  return Checked("tempo", [&] { return plugin_->SetTempo(instance, bpm, phase); });
}

void HostTest::SetPictureSize(int width, int height) {
  pictureW_ = width;
  pictureH_ = height;
  // The input storage is rounded up to powers of two, e.g. 320x180 gives 512x256.
  ASSERT_TRUE(input_.Create(width, height, hostkit::NextPowerOfTwo(width),
                            hostkit::NextPowerOfTwo(height)));
  // Clearing the picture makes the next Frame upload figure 0 at the new size.
  picture_ = hostkit::Picture();
}

const hostkit::Picture& HostTest::UploadFigure(int figureFrame) {
  picture_ = hostkit::SyntheticFrame(figureFrame, pictureW_, pictureH_);
  EXPECT_TRUE(input_.Upload(picture_));
  return picture_;
}

void HostTest::UploadPicture(const hostkit::Picture& picture) {
  picture_ = picture;
  EXPECT_TRUE(input_.Upload(picture_));
}

// Time and tempo are sent only when given; the tempo is always 120 bpm with the given phase.
uint32_t HostTest::Frame(void* instance, std::optional<double> time, std::optional<float> phase) {
  if (picture_.Empty()) UploadFigure(0);
  if (time) {
    EXPECT_EQ(SetTime(instance, *time), ffgl::kSuccess);
  }
  if (phase) {
    EXPECT_EQ(SetTempo(instance, 120.0f, *phase), ffgl::kSuccess);
  }
  ffgl::TextureStruct record = input_.Record();
  // The record lives on this stack frame and is only valid during the RawFrame call below.
  ffgl::TextureStruct* inputs[1] = {&record};
  const ffgl::ProcessOpenGLStruct frame{1, inputs, target_.Framebuffer()};
  return RawFrame(instance, &frame);
}

uint32_t HostTest::RawFrame(void* instance, const ffgl::ProcessOpenGLStruct* frame) {
  return Checked("process frame", [&] {
    return plugin_->CallRecord(ffgl::kProcessOpenGL, frame, instance);
  });
}

// Reads only the viewport's region of the target, not the whole target.
hostkit::Picture HostTest::Output() const {
  return target_.Read(static_cast<int>(viewport_.x), static_cast<int>(viewport_.y),
                      static_cast<int>(viewport_.width), static_cast<int>(viewport_.height));
}

hostkit::PictureF HostTest::OutputFloat() const {
  return target_.ReadFloat(static_cast<int>(viewport_.x), static_cast<int>(viewport_.y),
                           static_cast<int>(viewport_.width), static_cast<int>(viewport_.height));
}

// Returns the first pixel, scanned row by row, where a colour channel exceeds alpha plus
// tolerance, or "" if none does.
std::string FirstInvalidPremultiplied(const hostkit::Picture& p, int tolerance) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* c = p.At(x, y);
      if (c[0] > c[3] + tolerance || c[1] > c[3] + tolerance || c[2] > c[3] + tolerance)
        return "pixel " + At(x, y) + " = (" + std::to_string(c[0]) + ", " + std::to_string(c[1]) +
               ", " + std::to_string(c[2]) + ", " + std::to_string(c[3]) + ")";
    }
  return "";
}

std::string FirstInvalidFloat(const hostkit::PictureF& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const float* c = p.At(x, y);
      bool bad = false;
      // Every channel must be finite and in [0,1], and each colour channel must be at most alpha,
      // within 1e-6.
      for (int i = 0; i < 4; ++i) bad |= !std::isfinite(c[i]) || c[i] < 0.0f || c[i] > 1.0f;
      for (int i = 0; i < 3; ++i) bad |= c[i] > c[3] + 1e-6f;
      if (bad)
        return "pixel " + At(x, y) + " = (" + std::to_string(c[0]) + ", " + std::to_string(c[1]) +
               ", " + std::to_string(c[2]) + ", " + std::to_string(c[3]) + ")";
    }
  return "";
}

// Returns the hue in [0,1), or -1 for grey. Red gives 0, blue gives 4/6 = 0.667, and magenta
// (r=b=max, with r checked first) gives -1/6, which wraps to 0.833.
double HueOf(double r, double g, double b) {
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double d = mx - mn;
  if (d <= 1e-9) return -1.0;
  double h;
  if (mx == r) h = (g - b) / d;
  else if (mx == g) h = 2.0 + (b - r) / d;
  else h = 4.0 + (r - g) / d;
  h /= 6.0;
  return h < 0 ? h + 1.0 : h;
}

double MeanHue(const hostkit::Picture& p, int x0, int y0, int x1, int y1) {
  double sx = 0, sy = 0;
  // Averages hues as unit vectors on a circle, so 0.95 and 0.05 average to 0 rather than 0.5. Grey
  // pixels are skipped; if every pixel is grey, atan2(0,0) gives 0.
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* c = p.At(x, y);
      const double h = HueOf(c[0], c[1], c[2]);
      if (h < 0) continue;
      sx += std::cos(2 * M_PI * h);
      sy += std::sin(2 * M_PI * h);
    }
  double h = std::atan2(sy, sx) / (2 * M_PI);
  return h < 0 ? h + 1.0 : h;
}

double HueDelta(double from, double to) {
  // fmod keeps the sign of to - from. From 0.9 to 0.1 gives -0.8, which wraps to +0.2, the
  // shortest signed step in [-0.5, 0.5].
  double d = std::fmod(to - from, 1.0);
  if (d > 0.5) d -= 1.0;
  if (d < -0.5) d += 1.0;
  return d;
}

// Creates one texture name of each kind a plugin cannot sample as 2D input: a name already
// deleted, a 2D texture with no storage, a 3D texture and a 2D array.
UnusableTextures::UnusableTextures() {
  glGenTextures(1, &deleted);
  glBindTexture(GL_TEXTURE_2D, deleted);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glDeleteTextures(1, &deleted);
  glGenTextures(1, &unfilled);
  glBindTexture(GL_TEXTURE_2D, unfilled);  // a 2D texture without storage
  glGenTextures(1, &volume);
  glBindTexture(GL_TEXTURE_3D, volume);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 256, 128, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_3D, 0);
  glGenTextures(1, &array);
  glBindTexture(GL_TEXTURE_2D_ARRAY, array);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 256, 128, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               nullptr);
  glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// deleted is not released here, as the constructor already deleted it.
UnusableTextures::~UnusableTextures() {
  glDeleteTextures(1, &unfilled);
  glDeleteTextures(1, &volume);
  glDeleteTextures(1, &array);
}

}  // namespace qeltest
