// The person matte in the tools: qelrender's --mask (the matte plugin chained
// before the effect, or a mask file) and the frei0r module's "Mask" parameter,
// on a truth clip: a still camera on a room the figure walks into. With Scope
// "Person" and Background 0 the effect's output alpha is the person: it must
// follow the figure with the matte, and cannot without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "hostkit/picture_io.h"
#include "hostkit/truth_clip.h"
#include "video_support.h"

namespace {

using qeltest::RunResult;
using qeltest::RunTool;

const std::string kRender = QEL_QELRENDER_PATH;
const std::string kPlugin = QEL_PLUGIN_PATH;
const std::string kMattePlugin = QEL_MATTE_PLUGIN_PATH;

// 256 wide: ffmpeg 5.1 sends frei0r the frame time only for whole 64 pixels.
constexpr int kW = 256, kH = 144;
constexpr int kFrames = 80;  // the empty room for 36, then the figure walks in
const std::vector<std::string> kPersonOnly = {"--param", "Scope=Person", "--param", "Background=0"};

// A still camera on a textured room with sensor noise, brightness drift and
// the figure's cast shadow (which is not the person).
hostkit::TruthFrame Frame(int k) {
  hostkit::TruthClipSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.start = hostkit::TruthStart::EmptyStage;
  spec.seed = 3;
  spec.emptySeconds = 1.2f;
  return hostkit::RenderTruthFrame(spec, k);
}

// The clip's frames as PNG files (in_%04d.png, opaque), with the truth as a
// grey picture (truth_%04d.png, no alpha to speak of) and in the alpha of a
// coloured picture (figure_%04d.png).
struct PersonClip {
  std::string dir;
  std::string Input() const { return dir + "/in_%04d.png"; }
  std::string Truth() const { return dir + "/truth_%04d.png"; }
  std::string FigureAlpha() const { return dir + "/figure_%04d.png"; }
};

const PersonClip& Clip() {
  static const PersonClip clip = [] {
    PersonClip c{qeltest::Scratch("person-clip")};
    std::string error;
    char name[32];
    for (int k = 0; k < kFrames; ++k) {
      const hostkit::TruthFrame frame = Frame(k);
      hostkit::Picture truth(kW, kH), alpha(kW, kH);
      for (size_t i = 0; i < frame.truth.size(); ++i) {
        uint8_t* t = &truth.rgba[i * 4];
        uint8_t* a = &alpha.rgba[i * 4];
        t[0] = t[1] = t[2] = frame.truth[i];
        t[3] = 255;
        a[0] = 200, a[1] = 30, a[2] = 90;  // colour: not the matte
        a[3] = frame.truth[i];
      }
      std::snprintf(name, sizeof name, "%04d.png", k);
      EXPECT_TRUE(hostkit::WritePicture(c.dir + "/in_" + name, frame.picture, &error)) << error;
      EXPECT_TRUE(hostkit::WritePicture(c.dir + "/truth_" + name, truth, &error)) << error;
      EXPECT_TRUE(hostkit::WritePicture(c.dir + "/figure_" + name, alpha, &error)) << error;
    }
    return c;
  }();
  return clip;
}

// How the output alpha of a frame lies against the figure: its mean on the
// figure, and away from it (4 pixels and more from any of its coverage).
struct Follow {
  double onFigure = 0, away = 0;
};

Follow Measure(const hostkit::Picture& out, int k) {
  const std::vector<uint8_t> truth = Frame(k).truth;
  auto person = [&](int x, int y) { return truth[size_t(y) * kW + x] != 0; };
  constexpr int kMargin = 4;
  double on = 0, off = 0;
  int nOn = 0, nOff = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int a = out.At(x, y)[3];
      if (person(x, y)) {
        on += a, ++nOn;
        continue;
      }
      bool near = false;
      for (int dy = -kMargin; dy <= kMargin && !near; ++dy)
        for (int dx = -kMargin; dx <= kMargin && !near; ++dx)
          near = person(std::clamp(x + dx, 0, kW - 1), std::clamp(y + dy, 0, kH - 1));
      if (!near) off += a, ++nOff;
    }
  }
  return Follow{nOn ? on / nOn / 255 : 0, nOff ? off / nOff / 255 : 1};
}

// qelrender on the clip (the effect, Scope "Person", Background 0, unless
// `personOnly` is off); the output alpha of its last frame against the figure.
Follow RenderLast(const std::string& name, std::vector<std::string> extra, RunResult* run,
                  bool personOnly = true) {
  const std::string dir = qeltest::Scratch("person-" + name);
  std::vector<std::string> args = {
      kRender, "--plugin", kPlugin, "--quiet", Clip().Input(), "-o", dir + "/out_%04d.png"};
  if (personOnly) args.insert(args.end(), kPersonOnly.begin(), kPersonOnly.end());
  args.insert(args.end(), extra.begin(), extra.end());
  *run = RunTool(args);
  hostkit::Picture out;
  std::string error;
  char file[32];
  std::snprintf(file, sizeof file, "/out_%04d.png", kFrames - 1);
  if (run->status != 0 || !hostkit::ReadPicture(dir + file, &out, &error)) return Follow{0, 1};
  return Measure(out, kFrames - 1);
}

// The effect's own alpha leaves the figure's pixels alone: without a matte the
// whole opaque frame is the person.
TEST(PersonMask, WithoutAMaskTheWholeOpaqueFrameIsThePerson) {
  RunResult r;
  const Follow f = RenderLast("none", {"--first-frame", "70"}, &r);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_GT(f.away, 0.5) << "on figure " << f.onFigure;
}

// Mask files: the truth as grey pictures (luma) and as a sequence with alpha.
struct MaskFileCase {
  const char* name;
  std::string (PersonClip::*mask)() const;
};

class PersonMaskFile : public ::testing::TestWithParam<MaskFileCase> {};

TEST_P(PersonMaskFile, TheOutputAlphaFollowsTheFigure) {
  RunResult r;
  const Follow f = RenderLast(GetParam().name,
                              {"--first-frame", "70", "--mask", (Clip().*GetParam().mask)()}, &r);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_GT(f.onFigure, 0.6);
  EXPECT_LT(f.away, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Sources, PersonMaskFile,
                         ::testing::Values(MaskFileCase{"luma", &PersonClip::Truth},
                                           MaskFileCase{"alpha", &PersonClip::FigureAlpha}),
                         [](const auto& info) { return std::string(info.param.name); });

// The matte plugin learns the empty stage, then finds the figure walking in.
TEST(PersonMask, AutoChainsTheMattePluginBeforeTheEffect) {
  RunResult r;
  const Follow f = RenderLast("auto", {"--mask", "auto", "--strict-state"}, &r);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_GT(f.onFigure, 0.5);
  EXPECT_LT(f.away, 0.1);
}

// Pictures of two sizes: the chain resizes the matte (code 23) and its target
// between frames, with the GL state as the host left it.
TEST(PersonMask, AutoFollowsTheInputSize) {
  const std::string dir = qeltest::Scratch("person-sizes");
  std::string error;
  for (const auto& [name, w, h] : {std::tuple{"a.png", 64, 36}, std::tuple{"b.png", 96, 54}}) {
    hostkit::TruthClipSpec spec;
    spec.width = w;
    spec.height = h;
    ASSERT_TRUE(
        hostkit::WritePicture(dir + "/" + name, hostkit::RenderTruthFrame(spec, 0).picture, &error))
        << error;
  }
  const RunResult r = RunTool({kRender, "--plugin", kPlugin, "--quiet", "--strict-state", "--mask",
                               "auto", "--size", "64x36", "--frames", "4", dir + "/a.png",
                               dir + "/b.png", "-o", dir + "/out_%d.png"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir + "/out_3.png"));
}

// The matte plugin hosted on its own: its output alpha is the matte.
TEST(PersonMask, QelrenderHostsTheMattePluginAlone) {
  RunResult r;
  const Follow f =
      RenderLast("matte-alone",
                 {"--plugin", kMattePlugin, "--strict-state", "--param", "Learn=off"}, &r, false);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_GT(f.onFigure, 0.8);
  EXPECT_LT(f.away, 0.05);
}

// ffmpeg's frei0r filter takes parameters by position: the whole line, as
// qelrender prints it for Scope "Person", Background 0 and the Mask asked for.
std::string Frei0rParams(double mask) {
  const RunResult line =
      RunTool({kRender, "--plugin", kPlugin, "--frei0r-params",
               std::string("Scope=Person,Background=0,Mask=") + (mask == 1.0 ? "auto" : "none")});
  EXPECT_EQ(line.status, 0) << line.output;
  return line.output.substr(0, line.output.find('\n'));
}

TEST(PersonMask, Frei0rMaskParameterInFfmpeg) {
  const std::string dir = qeltest::Scratch("person-ffmpeg");
  for (const double mask : {1.0, 0.0}) {
    SCOPED_TRACE(mask == 1.0 ? "Mask auto" : "Mask none");
    // Without the mask the last frames are enough: nothing is learned.
    const int first = mask == 1.0 ? 0 : kFrames - 10;
    const RunResult f = RunTool(
        {QEL_FFMPEG, "-v", "error", "-y", "-start_number", std::to_string(first), "-i",
         Clip().Input(), "-vf", "frei0r=filter_name=qelvantrel:filter_params=" + Frei0rParams(mask),
         "-start_number", "0", dir + "/out_%04d.png"},
        {{"FREI0R_PATH", QEL_FREI0R_DIR}});
    ASSERT_EQ(f.status, 0) << f.output;
    hostkit::Picture out;
    std::string error;
    char file[32];
    std::snprintf(file, sizeof file, "/out_%04d.png", kFrames - 1 - first);
    ASSERT_TRUE(hostkit::ReadPicture(dir + file, &out, &error)) << error;
    const Follow follow = Measure(out, kFrames - 1);
    if (mask == 1.0) {
      EXPECT_GT(follow.onFigure, 0.5);
      EXPECT_LT(follow.away, 0.1);
    } else {
      EXPECT_GT(follow.away, 0.5);
    }
  }
}

// Failures: one line, status 2, and nothing written when the start fails.
struct MaskError {
  const char* name;
  std::vector<std::string> args;  // $ = the scratch folder, & = the clip's folder
  const char* says;
  bool framesKept;
};

class PersonMaskError : public ::testing::TestWithParam<MaskError> {};

TEST_P(PersonMaskError, OneClearLine) {
  const MaskError& c = GetParam();
  const std::string dir = qeltest::Scratch(std::string("person-bad-") + c.name);
  std::string error;
  ASSERT_TRUE(hostkit::WritePicture(dir + "/small.png", hostkit::Picture(8, 8), &error)) << error;
  std::filesystem::copy_file(kPlugin, dir + "/QelVantrel.so");  // with no matte beside it
  std::vector<std::string> args = {kRender,        "--plugin", kPlugin,         "--quiet",
                                   Clip().Input(), "-o",       dir + "/out.mov"};
  for (std::string a : c.args) {
    if (a[0] == '$') a = dir + a.substr(1);
    if (a[0] == '&') a = Clip().dir + a.substr(1);
    args.push_back(a);
  }
  const RunResult r = RunTool(args);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  EXPECT_EQ(std::filesystem::exists(dir + "/out.mov"), c.framesKept) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PersonMaskError,
    ::testing::Values(
        MaskError{"runs_out",
                  {"--frames", "12", "--mask", "&/truth_000?.png"},
                  "ran out after 10 frames: it needs one for every input frame; the 10 frames "
                  "before it are in",
                  true},
        MaskError{"size", {"--mask", "$/small.png"}, "is 8x8, the input is 256x144", false},
        MaskError{"missing", {"--mask", "$/nothing.png"}, "nothing.png: no such file", false},
        MaskError{"matte_beside_plugin",
                  {"--plugin", "$/QelVantrel.so", "--mask", "auto"},
                  "matte plugin not found",
                  false},
        MaskError{
            "matte_named", {"--mask-plugin", "$/QelMatte.so"}, "matte plugin not found", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
