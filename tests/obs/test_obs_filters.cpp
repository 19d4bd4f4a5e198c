// The OBS module in libobs itself: OBS started headless (X11 EGL on a private
// Xvfb, libobs-opengl), Debian's image source with the filters on it in a
// scene, and OBS's main texture read back. Its frames match qelrender's for
// the same picture, parameters and clock: the effect, the matte, the two
// stacked, and the matte run inside the effect. OBS draws on right after the
// filters (its cached GL state stays true), two filters on two sources keep
// apart, and a resize, an option change, and the filter turned off and on
// show at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>

#include <GL/glew.h>

#include "hostkit/gl_handover.h"
#include "hostkit/picture_io.h"
#include "obs_host.h"

namespace {

namespace fs = std::filesystem;
using hostkit::Picture;
using qelobstest::Frame;

fs::path Scratch(const std::string& name) {
  const fs::path p = fs::path(QEL_OBS_SCRATCH) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// A picture with something for the effect to work on: gradients, a bright
// disc and a dark bar, opaque.
Picture TestPicture(int w, int h, int seed) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = p.At(x, y);
      const float dx = x - w * (0.3f + 0.1f * seed), dy = y - h * 0.45f;
      const bool disc = dx * dx + dy * dy < (h * 0.25f) * (h * 0.25f);
      const bool bar = y > h * 0.7f && y < h * 0.8f;
      o[0] = disc ? 240 : uint8_t(x * 255 / w);
      o[1] = disc ? 220 : uint8_t(y * 255 / h);
      o[2] = bar ? 20 : uint8_t((x + y + 40 * seed) % 256);
      o[3] = 255;
    }
  return p;
}

// The photograph of a person, a quarter of its size (box filter), opaque.
Picture PersonPicture() {
  Picture full;
  std::string error;
  if (!hostkit::ReadPicture(QEL_NN_PHOTO, &full, &error)) return full;
  Picture p(full.width / 4, full.height / 4);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) sum += full.At(4 * x + i, 4 * y + j)[c];
        p.At(x, y)[c] = c == 3 ? 255 : uint8_t((sum + 8) / 16);
      }
  return p;
}

std::string Save(const fs::path& dir, const std::string& name, const Picture& p) {
  const std::string path = (dir / name).string();
  std::string error;
  EXPECT_TRUE(hostkit::WritePicture(path, p, &error)) << error;
  return path;
}

int Run(std::vector<std::string> args, const std::string& log, std::string* output) {
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::freopen(log.c_str(), "w", stdout);
    if (f) dup2(fileno(stdout), 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(log);
  output->assign(std::istreambuf_iterator<char>(in), {});
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// qelrender's frames of `picture` at the host times `clocks` (premultiplied,
// raw): a clip of the picture whose timestamps are those times (ffmpeg's
// concat list, lossless PNG in Matroska, millisecond timestamps).
std::vector<Picture> Qelrender(const fs::path& dir, const std::string& picture,
                               const std::vector<double>& clocks, const std::vector<std::string>& extra) {
  {
    std::ofstream list(dir / "clip.txt");
    list << "ffconcat version 1.0\n";
    for (size_t i = 0; i < clocks.size(); ++i) {
      const double next = i + 1 < clocks.size() ? clocks[i + 1] : clocks[i] + 0.1;
      list << "file '" << picture << "'\nduration " << std::lround((next - clocks[i]) * 1000) / 1000.0 << "\n";
    }
  }
  const std::string clip = (dir / "clip.mkv").string();
  std::string output;
  EXPECT_EQ(Run({QEL_FFMPEG, "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", (dir / "clip.txt").string(),
                 "-c:v", "png", "-fps_mode", "passthrough", "-frames:v", std::to_string(clocks.size()), clip},
                (dir / "ffmpeg.log").string(), &output),
            0)
      << output;
  std::vector<std::string> args = {QEL_QELRENDER_PATH, "--quiet", "--exact-texture", clip, "--out",
                                   (dir / "qelrender").string(), "--pattern", "f_%04d.png", "--strict-state"};
  args.insert(args.end(), extra.begin(), extra.end());
  EXPECT_EQ(Run(args, (dir / "qelrender.log").string(), &output), 0) << output;
  std::vector<Picture> frames;
  for (size_t i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%04zu.png", i);
    Picture p;
    std::string error;
    if (!hostkit::ReadPicture((dir / "qelrender" / name).string(), &p, &error)) break;
    frames.push_back(std::move(p));
  }
  return frames;
}

struct Difference {
  double mean = 255;
  double within4 = 0;
};

// The region of `a` at (0, 0) of b's size against b.
Difference Compare(const Picture& a, const Picture& b) {
  Difference d;
  if (a.width < b.width || a.height < b.height || b.Empty()) return d;
  double sum = 0;
  size_t close = 0, n = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      for (int c = 0; c < 4; ++c, ++n) {
        const int diff = std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c]));
        sum += diff;
        close += diff <= 4;
      }
  d.mean = sum / double(n);
  d.within4 = double(close) / double(n);
  return d;
}

using Filters = std::vector<std::pair<const char*, const char*>>;  // id, settings as JSON

// A scene with `picture` and `filters` on it shown until `count` frames with
// new clocks of the last filter were read.
bool ShowFrames(const std::string& picture, const Filters& filters, int count, std::vector<Frame>* out,
                std::vector<double>* clocks = nullptr) {
  qelobstest::Scene scene(picture);
  obs_source_t* last = nullptr;
  for (const auto& [id, json] : filters) {
    last = scene.AddFilter(id, json);
    if (!last) return ADD_FAILURE() << "no filter " << id, false;
  }
  qelobstest::WatchClocks(last);
  scene.Show();
  double clock = -1;
  while (int(out->size()) < count) {
    Frame f;
    if (!qelobstest::NextFrame(last, clock, 60.0, &f)) return ADD_FAILURE() << "no new frame from OBS in 60 s", false;
    clock = f.clock;
    out->push_back(std::move(f));
  }
  // Once the watch has seen the last frame read (in the next frame's render).
  for (int i = 0; i < 6000 && (qelobstest::WatchedClocks().empty() || qelobstest::WatchedClocks().back() < clock); ++i)
    usleep(10000);
  if (clocks) *clocks = qelobstest::WatchedClocks();
  qelobstest::WatchClocks(nullptr);
  return true;
}

// One OBS for the whole program: libobs is started once per process.
class ObsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { started = qelobstest::StartObs(&error); }
  void TearDown() override { qelobstest::StopObs(); }
  static bool started;
  static std::string error;
};
bool ObsEnvironment::started = false;
std::string ObsEnvironment::error;
::testing::Environment* const g_obs = ::testing::AddGlobalTestEnvironment(new ObsEnvironment);

class ObsFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ObsEnvironment::started) << "OBS could not start headless: " << ObsEnvironment::error;
  }
};

struct ChainCase {
  const char* name;
  bool person;  // the photograph (else the test picture)
  int fps;      // OBS's frame rate and qelrender's clock
  int frames;   // frames compared
  Filters filters;
  std::vector<std::string> qelrender;                      // the same for qelrender
};

class ObsMatchesQelrender : public ObsFilters, public ::testing::WithParamInterface<ChainCase> {};

// OBS's frames, the filters' clocks as drawn, against qelrender's frame of
// that clock: the same bytes but for rounding (the frei0r module's bounds).
TEST_P(ObsMatchesQelrender, FrameByFrame) {
  const ChainCase& c = GetParam();
  const fs::path dir = Scratch(c.name);
  const Picture input = c.person ? PersonPicture() : TestPicture(128, 96, 0);
  ASSERT_FALSE(input.Empty()) << "no photograph at " << QEL_NN_PHOTO;
  const std::string picture = Save(dir, "input.png", input);
  ASSERT_TRUE(qelobstest::ResetVideo(uint32_t(input.width), uint32_t(input.height), uint32_t(c.fps)));

  std::vector<Frame> frames;
  std::vector<double> clocks;
  ASSERT_TRUE(ShowFrames(picture, c.filters, c.frames, &frames, &clocks));
  EXPECT_EQ(qelobstest::PendingGlErrors(), "");
  ASSERT_FALSE(clocks.empty());
  ASSERT_EQ(clocks.front(), 0.0);

  // qelrender on a clip of the picture with the frames' times as timestamps.
  const std::vector<Picture> expected = Qelrender(dir, picture, clocks, c.qelrender);
  ASSERT_EQ(expected.size(), clocks.size());
  for (const Frame& f : frames) {
    const size_t index = size_t(std::find(clocks.begin(), clocks.end(), f.clock) - clocks.begin());
    ASSERT_LT(index, clocks.size()) << "a frame at " << f.clock << " s the watch did not see";
    const Difference d = Compare(f.picture, expected[index]);
    EXPECT_LT(d.mean, 0.5) << "frame " << index << " at " << f.clock << " s";
    EXPECT_GT(d.within4, 0.999) << "frame " << index << " at " << f.clock << " s";
    if (d.mean >= 0.5) Save(dir, "obs_" + std::to_string(index) + ".png", f.picture);
  }
  // And the effect did something.
  EXPECT_GT(Compare(frames.back().picture, input).mean, 5.0);
}

const std::string kVantrel = QEL_PLUGIN_PATH;
const std::string kMatte = QEL_MATTE_PLUGIN_PATH;

INSTANTIATE_TEST_SUITE_P(
    Chains, ObsMatchesQelrender,
    ::testing::Values(
        ChainCase{"effect", false, 10, 6,
                  {{"qel_vantrel_filter", R"({"Hue": 0.3, "Material": 9, "Debris": 1.0, "BPM": 150.0})"}},
                  {"--plugin", kVantrel, "--param", "Hue=0.3", "--param", "Material=Sparks", "--param",
                   "Debris=1", "--bpm", "150"}},
        ChainCase{"matte", true, 2, 3,
                  {{"qel_matte_filter", R"({"View": 1})"}},
                  {"--plugin", kMatte, "--param", "View=Matte"}},
        ChainCase{"chain", true, 2, 3,
                  {{"qel_matte_filter", "{}"}, {"qel_vantrel_filter", R"({"Scope": 1})"}},
                  {"--plugin", kVantrel, "--mask", "auto", "--mask-plugin", kMatte, "--param",
                   "Scope=Person"}},
        ChainCase{"mask_inside", true, 2, 3,
                  {{"qel_vantrel_filter", R"({"Scope": 1, "Mask": 1})"}},
                  {"--plugin", kVantrel, "--mask", "auto", "--mask-plugin", kMatte, "--param",
                   "Scope=Person"}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Whether every pixel of `shown` in [x0, x1) x [y0, y1) equals `expected` there
// (pictures of the canvas size), within 1 (alpha divided and multiplied again).
::testing::AssertionResult RegionEquals(const Picture& shown, const Picture& expected, int x0, int y0,
                                        int x1, int y1, const char* what) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 4; ++c)
        if (std::abs(int(shown.At(x, y)[c]) - int(expected.At(x, y)[c])) > 1)
          return ::testing::AssertionFailure() << what << " differs at (" << x << ", " << y << ") channel " << c
                                               << ": " << int(shown.At(x, y)[c]) << " against "
                                               << int(expected.At(x, y)[c]);
  return ::testing::AssertionSuccess();
}

// `small` at (0, 0) of a transparent canvas of w x h.
Picture OnCanvas(const Picture& small, int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < small.height && y < h; ++y)
    for (int x = 0; x < small.width && x < w; ++x) std::memcpy(p.At(x, y), small.At(x, y), 4);
  return p;
}

// Two filters on two sources with an unfiltered source drawn over both: each
// region shows what it should (OBS's own drawing goes on right after the
// plugins drew: its cached GL state still holds). Then on the first filter a
// parameter change shows on the next frame, turning it off shows the picture
// and on again the effect, and a smaller picture is drawn at its new size.
TEST_F(ObsFilters, TwoSourcesChangesOffOnAndResize) {
  const fs::path dir = Scratch("two_sources");
  const int w = 128, h = 96;
  ASSERT_TRUE(qelobstest::ResetVideo(w, h, 10));
  const Picture a = TestPicture(w, h, 0), b = TestPicture(48, 36, 2), top = TestPicture(16, 12, 4);
  const std::string aPath = Save(dir, "a.png", a), bPath = Save(dir, "b.png", b);
  const std::string topPath = Save(dir, "top.png", top);
  const Picture aSmall = TestPicture(80, 60, 1);
  const std::string aSmallPath = Save(dir, "a_small.png", aSmall);

  qelobstest::Scene scene(aPath);
  obs_source_t* first = scene.AddFilter("qel_vantrel_filter", R"({"Hue": 0.3})");
  obs_source_t* second = scene.AddOverlay(bPath, "qel_vantrel_filter", R"({"Hue": 0.8, "Lines": 0.0})");
  scene.AddOverlay(topPath, nullptr, "");
  ASSERT_TRUE(first && second);
  scene.Show();
  Frame f;
  double clock = -1;
  ASSERT_TRUE(qelobstest::NextFrame(first, clock, 120.0, &f));
  clock = f.clock;
  ASSERT_TRUE(qelobstest::NextFrame(first, clock, 60.0, &f));
  clock = f.clock;
  const Picture topCanvas = OnCanvas(top, w, h);
  EXPECT_TRUE(RegionEquals(f.picture, topCanvas, 0, 0, 16, 12, "the unfiltered source on top"));
  // Both effects drew (neither region is its picture), and differently.
  EXPECT_GT(Compare(f.picture, OnCanvas(b, w, h)).mean, 1.0);
  EXPECT_FALSE(RegionEquals(f.picture, OnCanvas(b, w, h), 16, 12, 48, 36, "second"));
  EXPECT_FALSE(RegionEquals(f.picture, a, 48, 36, w, h, "first"));

  // Off: the picture itself (the second filter's clock tells the frames);
  // on again: the effect.
  obs_source_set_enabled(first, false);
  double other = -1;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(qelobstest::NextFrame(second, other, 60.0, &f));
    other = f.clock;
  }
  EXPECT_TRUE(RegionEquals(f.picture, a, 48, 36, w, h, "the first source with its filter off"));
  obs_source_set_enabled(first, true);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(qelobstest::NextFrame(first, clock, 60.0, &f));
    clock = f.clock;
  }
  EXPECT_FALSE(RegionEquals(f.picture, a, 48, 36, w, h, "the first source with its filter on again"));

  // Mix 0: the first filter comes to show its input as it is (the plugin
  // eases its parameters over a few frames).
  obs_data_t* mix = obs_data_create_from_json(R"({"Mix": 0.0})");
  obs_source_update(first, mix);
  obs_data_release(mix);
  bool plain = false;
  for (int i = 0; i < 30 && !plain; ++i) {
    ASSERT_TRUE(qelobstest::NextFrame(first, clock, 60.0, &f));
    clock = f.clock;
    plain = RegionEquals(f.picture, a, 48, 36, w, h, "");
  }
  EXPECT_TRUE(plain) << RegionEquals(f.picture, a, 48, 36, w, h, "the first source with Mix 0").message();
  mix = obs_data_create_from_json(R"({"Mix": 1.0})");
  obs_source_update(first, mix);
  obs_data_release(mix);

  // A smaller picture: the effect at its size, nothing drawn beyond it.
  obs_data_t* file = obs_data_create();
  obs_data_set_string(file, "file", aSmallPath.c_str());
  obs_source_update(scene.Image(), file);
  obs_data_release(file);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(qelobstest::NextFrame(first, clock, 60.0, &f));
    clock = f.clock;
  }
  const Picture empty(w, h);
  EXPECT_TRUE(RegionEquals(f.picture, empty, 80, 0, w, h, "beyond the smaller picture"));
  EXPECT_TRUE(RegionEquals(f.picture, empty, 0, 60, w, h, "below the smaller picture"));
  EXPECT_FALSE(RegionEquals(f.picture, OnCanvas(aSmall, w, h), 48, 36, 80, 60, "the smaller picture"));
  EXPECT_EQ(qelobstest::PendingGlErrors(), "");
}

// The hand-over on OBS's own context: OBS's blending, culling and sRGB writes
// become the FFGL default state for the plugin, and whatever the plugin binds
// and leaves, OBS's state is back as it was afterwards.
TEST_F(ObsFilters, HandOverGivesThePluginTheDefaultStateAndOBSItsOwn) {
  obs_enter_graphics();
  gs_texture_t* texture = gs_texture_create(4, 4, GS_RGBA, 1, nullptr, 0);
  gs_enable_blending(true);
  gs_blend_function(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
  gs_set_cull_mode(GS_BACK);
  gs_enable_framebuffer_srgb(true);
  // A texture of OBS's on unit 1, as its draws leave them.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, *static_cast<GLuint*>(gs_texture_get_obj(texture)));
  glActiveTexture(GL_TEXTURE0);
  const hostkit::HostGlState before = hostkit::ReadHostGlState(8);
  {
    hostkit::PluginGlScope scope(8);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    GLint bound = -1;
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    // A plugin that leaves things behind.
    GLuint mine = 0;
    glGenTextures(1, &mine);
    glBindTexture(GL_TEXTURE_2D, mine);
    glEnable(GL_SCISSOR_TEST);
    glBlendFunc(GL_ONE, GL_ONE);
    glDeleteTextures(1, &mine);
  }
  const hostkit::HostGlState after = hostkit::ReadHostGlState(8);
  EXPECT_EQ(hostkit::DescribeHostGlStateChange(before, after, 8), "");
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  gs_set_cull_mode(GS_NEITHER);
  gs_texture_destroy(texture);
  obs_leave_graphics();
}

}  // namespace

namespace {

// The properties OBS shows are the plugins' parameter lists: display names,
// sliders in each parameter's own range, option labels, Learn as a button,
// defaults from the plugins; BPM on both, Mask on Qel Vantrel alone.
TEST_F(ObsFilters, PropertiesComeFromThePlugins) {
  struct Expected {
    const char* filter;
    const char* key;
    obs_property_type type;
    const char* label;
    double min, max;  // sliders; for lists the entry count in min
    double byDefault;
  };
  const Expected cases[] = {
      {"qel_vantrel_filter", "Bg_Hue", OBS_PROPERTY_FLOAT, "Bg Hue", 0, 1, 0.02},
      {"qel_vantrel_filter", "Cycle", OBS_PROPERTY_FLOAT, "Cycle", 0, 3, 0.3},
      {"qel_vantrel_filter", "Motion_Decay", OBS_PROPERTY_FLOAT, "Motion Decay", 0, 0.99, 0.92},
      {"qel_vantrel_filter", "Material", OBS_PROPERTY_LIST, "Material", 12, 0, 0},
      {"qel_vantrel_filter", "Mask", OBS_PROPERTY_LIST, nullptr, 2, 0, 0},
      {"qel_vantrel_filter", "BPM", OBS_PROPERTY_FLOAT, nullptr, 1, 1000, 120},
      {"qel_matte_filter", "Learn", OBS_PROPERTY_BUTTON, "Learn", 0, 0, 0},
      {"qel_matte_filter", "Method", OBS_PROPERTY_LIST, "Method", 3, 0, 2},
      {"qel_matte_filter", "Sensitivity", OBS_PROPERTY_FLOAT, "Sensitivity", 0, 1, 0.5},
      {"qel_matte_filter", "BPM", OBS_PROPERTY_FLOAT, nullptr, 1, 1000, 120},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(std::string(e.filter) + " " + e.key);
    obs_properties_t* props = obs_get_source_properties(e.filter);
    obs_data_t* defaults = obs_get_source_defaults(e.filter);
    ASSERT_TRUE(props && defaults);
    obs_property_t* p = obs_properties_get(props, e.key);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(obs_property_get_type(p), e.type);
    if (e.label) {
      EXPECT_STREQ(obs_property_description(p), e.label);
    }
    if (e.type == OBS_PROPERTY_FLOAT) {
      EXPECT_NEAR(obs_property_float_min(p), e.min, 1e-6);
      EXPECT_NEAR(obs_property_float_max(p), e.max, 1e-6);
      EXPECT_NEAR(obs_data_get_double(defaults, e.key), e.byDefault, 1e-6);
    } else if (e.type == OBS_PROPERTY_LIST) {
      EXPECT_EQ(obs_property_list_item_count(p), size_t(e.min));
      EXPECT_EQ(obs_data_get_int(defaults, e.key), (long long)e.byDefault);
    }
    obs_data_release(defaults);
    obs_properties_destroy(props);
  }
  obs_properties_t* matte = obs_get_source_properties("qel_matte_filter");
  EXPECT_EQ(obs_properties_get(matte, "Mask"), nullptr) << "Mask belongs to Qel Vantrel alone";
  obs_properties_destroy(matte);
}

// Learn pressed on a running matte reaches the plugin on the render thread:
// the filter goes on drawing frames, with no GL error.
TEST_F(ObsFilters, LearnButtonReachesTheRunningMatte) {
  const fs::path dir = Scratch("learn");
  ASSERT_TRUE(qelobstest::ResetVideo(64, 48, 10));
  qelobstest::Scene scene(Save(dir, "a.png", TestPicture(64, 48, 1)));
  obs_source_t* matte = scene.AddFilter("qel_matte_filter", "{}");
  ASSERT_TRUE(matte);
  scene.Show();
  Frame f;
  double clock = -1;
  ASSERT_TRUE(qelobstest::NextFrame(matte, clock, 120.0, &f));
  clock = f.clock;
  obs_properties_t* props = obs_source_properties(matte);
  obs_property_t* learn = obs_properties_get(props, "Learn");
  ASSERT_NE(learn, nullptr);
  obs_property_button_clicked(learn, matte);
  obs_properties_destroy(props);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(qelobstest::NextFrame(matte, clock, 60.0, &f));
    clock = f.clock;
  }
  EXPECT_EQ(qelobstest::PendingGlErrors(), "");
}

}  // namespace
