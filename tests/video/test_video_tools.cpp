// The real tools: qelrender on generated clips (good and bad), Debian's ffmpeg
// running the frei0r module against qelrender's frames, and melt running it on
// two tracks with two render threads.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "video_support.h"

namespace {

using qeltest::RunResult;
using qeltest::RunTool;

const std::string kRender = QEL_QELRENDER_PATH;
const std::string kPlugin = QEL_PLUGIN_PATH;
const std::vector<std::pair<std::string, std::string>> kFrei0rEnv = {
    {"FREI0R_PATH", QEL_FREI0R_DIR}};

// testsrc, 256x96 at 25 fps, as lossless RGB (so every tool sees the same
// pixels). ffmpeg 5.1 sends the frame time only for widths of whole 64 pixels.
std::string SourceClip(const std::string& dir, int frames = 8) {
  const std::string path = dir + "/source.mkv";
  const RunResult r =
      RunTool({QEL_FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=256x96:rate=25",
               "-frames:v", std::to_string(frames), "-c:v", "ffv1", "-pix_fmt", "bgr0", path});
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}

int FrameCount(const std::string& clip) {
  const RunResult r =
      RunTool({QEL_FFPROBE, "-v", "quiet", "-count_frames", "-select_streams", "v:0",
               "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", clip});
  return r.status == 0 ? std::atoi(r.output.c_str()) : -1;
}

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

struct Difference {
  double mean = 0;
  double within4 = 0;  // share of samples that differ by at most 4
};

Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Difference d;
  if (a.size() != b.size() || a.empty()) return Difference{255, 0};
  size_t close = 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int diff = std::abs(int(a[i]) - int(b[i]));
    sum += diff;
    close += diff <= 4;
  }
  d.mean = sum / a.size();
  d.within4 = double(close) / a.size();
  return d;
}

TEST(VideoTools, FfmpegFrei0rFilterMatchesQelrender) {
  const std::string dir = qeltest::Scratch("ffmpeg");
  const std::string src = SourceClip(dir);
  // The first parameters by position, as ffmpeg's frei0r filter takes them:
  // Hue 0.3, Bg Hue 0.6, Cycle 0.5 of 0..3.
  const RunResult f = RunTool({QEL_FFMPEG, "-v", "error", "-y", "-i", src, "-vf",
                               "frei0r=filter_name=qelvantrel:filter_params=0.3|0.6|0.5", "-c:v",
                               "png", dir + "/frei0r.mov"},
                              kFrei0rEnv);
  ASSERT_EQ(f.status, 0) << f.output;
  // qelrender's clock defaults to 30 fps: only the clip's timestamps give 25.
  const RunResult q = RunTool({kRender, "--plugin", kPlugin, "--quiet", src, "-o",
                               dir + "/qelrender.mov", "--codec", "png", "--param", "Hue=0.3",
                               "--param", "Bg Hue=0.6", "--param", "Cycle=1.5"});
  ASSERT_EQ(q.status, 0) << q.output;
  std::string log;
  const std::vector<uint8_t> a = qeltest::RawFrames(dir + "/frei0r.mov", &log);
  const std::vector<uint8_t> b = qeltest::RawFrames(dir + "/qelrender.mov", &log);
  ASSERT_EQ(a.size(), size_t(256 * 96 * 4 * 8)) << log;
  const Difference d = Compare(a, b);
  EXPECT_LT(d.mean, 0.5);
  EXPECT_GT(d.within4, 0.999);
  // And the effect did something.
  const std::vector<uint8_t> plain = qeltest::RawFrames(src, &log);
  EXPECT_GT(Compare(a, plain).mean, 20.0);
}

TEST(VideoTools, MeltRunsTheFilterOnTwoTracksWithTwoThreads) {
  const std::string dir = qeltest::Scratch("melt");
  const std::string src = SourceClip(dir);
  const std::string out = dir + "/melt.mov";
  const RunResult m = RunTool(
      {QEL_MELT,    "-silent",         src,          "-attach-track", "frei0r.qelvantrel",
       "0=0.3",     "-track",          src,          "-attach-track", "frei0r.qelvantrel",
       "Scope=1",   "-transition",     "composite",  "a_track=0",     "b_track=1",
       "-consumer", "avformat:" + out, "vcodec=png", "real_time=-2",  "terminate_on_pause=1"},
      kFrei0rEnv);
  ASSERT_EQ(m.status, 0) << m.output;
  EXPECT_EQ(FrameCount(out), 8) << m.output;
  std::string log;
  const std::vector<uint8_t> a = qeltest::RawFrames(out, &log);
  const std::vector<uint8_t> plain = qeltest::RawFrames(src, &log);
  ASSERT_EQ(a.size(), plain.size()) << log;
  EXPECT_GT(Compare(a, plain).mean, 20.0) << "the filter left the clip as it was";
}

// Options chosen by label in each frei0r host give the frames qelrender
// gives with the same settings. The picture: testsrc with a moving disc as the
// person in its alpha, so that Scope "Person" throws "Sparks" debris off it.
const int kPersonW = 128, kPersonH = 72, kPersonFrames = 8;

std::string PersonClip(const std::string& dir) {
  const std::string path = qeltest::PersonClip(dir, kPersonFrames);
  EXPECT_FALSE(path.empty()) << "ffmpeg could not make the person clip";
  return path;
}

using qeltest::PremultipliedDifference;

// The frames qelrender draws from the person clip with `params`, as RGBA.
// The input texture at the picture's size, as the frei0r module makes it.
std::vector<uint8_t> QelrenderFrames(const std::string& dir, const std::string& name,
                                     const std::vector<std::string>& params) {
  std::vector<std::string> args = {kRender,          "--plugin", kPlugin, "--quiet",
                                   "--exact-texture", dir + "/person.mov", "-o",
                                   dir + "/" + name + ".mov", "--codec", "png"};
  for (const auto& p : params) args.insert(args.end(), {"--param", p});
  const RunResult r = RunTool(args);
  EXPECT_EQ(r.status, 0) << r.output;
  std::string log;
  return qeltest::RawFrames(dir + "/" + name + ".mov", &log);
}

struct Frei0rHost {
  const char* name;
  // The host's command on `dir`/person.mov (and its raw frames person.mov.rgba),
  // writing `dir`/host.mov or, for GStreamer, raw frames to `dir`/host.rgba.
  std::vector<std::string> (*command)(const std::string& dir);
};

std::vector<std::string> GStreamer(const std::string& dir) {
  const std::string frame = std::to_string(kPersonW * kPersonH * 4);
  return {QEL_GST_LAUNCH, "-q", "filesrc", "location=" + dir + "/person.mov.rgba",
          "blocksize=" + frame, "!", "rawvideoparse", "format=rgba",
          "width=" + std::to_string(kPersonW), "height=" + std::to_string(kPersonH),
          "framerate=25/1", "!", "frei0r-filter-qel-vantrel", "scope=Person", "material=Sparks",
          "debris=1", "render-scale=50%", "!", "filesink", "location=" + dir + "/host.rgba"};
}

// One render thread: MLT makes a frei0r instance per thread, and each would
// see every other frame, so the debris would have another history.
std::vector<std::string> Melt(const std::string& dir) {
  return {QEL_MELT, "-silent", dir + "/person.mov", "-attach-track", "frei0r.qelvantrel",
          "Scope=Person", "Material=Sparks", "Debris=1", "Render Scale=50%", "-consumer",
          "avformat:" + dir + "/host.mov", "vcodec=png", "pix_fmt=rgba", "an=1", "real_time=-1",
          "terminate_on_pause=1"};
}

// The filter_params line qelrender prints for the same settings.
std::vector<std::string> Ffmpeg(const std::string& dir) {
  const RunResult line =
      RunTool({kRender, "--plugin", kPlugin, "--frei0r-params",
               "Scope=Person,Material=Sparks,Debris=1,Render Scale=50%"});
  EXPECT_EQ(line.status, 0) << line.output;
  EXPECT_NE(line.output.find("|Sparks|"), std::string::npos) << line.output;
  const std::string params = line.output.substr(0, line.output.find('\n'));
  return {QEL_FFMPEG, "-v", "error", "-y", "-i", dir + "/person.mov", "-vf",
          "frei0r=filter_name=qelvantrel:filter_params=" + params, "-c:v", "png",
          dir + "/host.mov"};
}

class Frei0rHostOptions : public ::testing::TestWithParam<Frei0rHost> {};

TEST_P(Frei0rHostOptions, LabelsChooseWhatQelrenderDraws) {
  const std::string dir = qeltest::Scratch(std::string("labels-") + GetParam().name);
  PersonClip(dir);
  std::string log;
  const std::vector<uint8_t> input = qeltest::RawFrames(dir + "/person.mov", &log);
  ASSERT_EQ(input.size(), size_t(kPersonW * kPersonH * 4 * kPersonFrames)) << log;
  // GStreamer's registry in the scratch folder: it scans the module afresh.
  const RunResult host = RunTool(GetParam().command(dir),
                                 {{"FREI0R_PATH", QEL_FREI0R_DIR},
                                  {"GST_REGISTRY", dir + "/gst-registry.bin"}});
  ASSERT_EQ(host.status, 0) << host.output;
  std::vector<uint8_t> frames;
  if (std::filesystem::exists(dir + "/host.mov")) {
    frames = qeltest::RawFrames(dir + "/host.mov", &log);
  } else {
    std::ifstream in(dir + "/host.rgba", std::ios::binary);
    frames.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(frames.size(), input.size()) << host.output << log;

  const std::vector<uint8_t> chosen = QelrenderFrames(
      dir, "chosen", {"Scope=Person", "Material=Sparks", "Debris=1", "Render Scale=50%"});
  const std::vector<uint8_t> unchosen =
      QelrenderFrames(dir, "unchosen", {"Scope=Person", "Debris=1"});
  EXPECT_LT(PremultipliedDifference(frames, chosen), 0.05);
  // Material and Render Scale at their defaults draw another picture.
  EXPECT_GT(PremultipliedDifference(chosen, unchosen), 0.3);
  EXPECT_GT(PremultipliedDifference(frames, input), 5.0) << "the effect changed nothing";
}

INSTANTIATE_TEST_SUITE_P(Hosts, Frei0rHostOptions,
                         ::testing::Values(Frei0rHost{"gstreamer", GStreamer},
                                           Frei0rHost{"melt", Melt}, Frei0rHost{"ffmpeg", Ffmpeg}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Qelrender, CopiesAudioWhereTheContainerTakesIt) {
  const std::string dir = qeltest::Scratch("audio");
  const std::string src = dir + "/talk.mp4";
  RunResult r =
      RunTool({QEL_FFMPEG, "-v",      "error",     "-y",
               "-f",       "lavfi",   "-i",        "testsrc=size=64x48:rate=25:duration=0.4",
               "-f",       "lavfi",   "-i",        "sine=frequency=440:duration=0.4",
               "-c:v",     "libx264", "-pix_fmt",  "yuv420p",
               "-c:a",     "aac",     "-shortest", src});
  ASSERT_EQ(r.status, 0) << r.output;
  r = RunTool({kRender, "--plugin", kPlugin, src, "-o", dir + "/out.mov"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("audio copied (aac)"), std::string::npos) << r.output;
  const RunResult probe =
      RunTool({QEL_FFPROBE, "-v", "error", "-select_streams", "a", "-show_entries",
               "stream=codec_name", "-of", "csv=p=0", dir + "/out.mov"});
  EXPECT_EQ(probe.output, "aac\n");
  EXPECT_EQ(FrameCount(dir + "/out.mov"), 10);
  // WebM takes no AAC: the clip is written without it, and says so.
  r = RunTool({kRender, "--plugin", kPlugin, src, "-o", dir + "/out.webm"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("audio not copied: aac"), std::string::npos) << r.output;
}

struct BadInput {
  const char* name;
  std::vector<std::string> args;  // after qelrender --plugin ... --quiet; $ = the scratch folder
  int status;
  const char* says;
};

class QelrenderBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(QelrenderBadInput, OneClearLineAndAFailureStatus) {
  const BadInput& c = GetParam();
  const std::string dir = qeltest::Scratch(std::string("bad-") + c.name);
  std::ofstream(dir + "/notes.mp4") << "these are notes, not a video\n";
  std::vector<std::string> args = {kRender, "--plugin", kPlugin, "--quiet"};
  for (std::string a : c.args) {
    if (a[0] == '$') a = dir + a.substr(1);
    args.push_back(a);
  }
  const RunResult r = RunTool(args);
  EXPECT_EQ(r.status, c.status) << r.output;
  EXPECT_EQ(Lines(r.output), 1) << r.output;
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.mov")) << "a failed start left a file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QelrenderBadInput,
    ::testing::Values(
        BadInput{"missing", {"$/nothing.mp4", "-o", "$/out.mov"}, 2, "no such file"},
        BadInput{"not_video", {"$/notes.mp4", "-o", "$/out.mov"}, 2, "notes.mp4"},
        BadInput{"folder", {"$", "-o", "$/out.mov"}, 2, "Is a directory"},
        BadInput{"output_name", {"-o", "$/out.avi"}, 1, ".mp4, .mov or .webm"},
        BadInput{"size_zero", {"--size", "0x0", "-o", "$/out.mov"}, 1, "--size"},
        BadInput{"param_name",
                 {"--param", "Sparkle=1", "-o", "$/out.mov"},
                 1,
                 "no parameter \"Sparkle\""},
        BadInput{"param_value", {"--param", "Scope=Sideways", "-o", "$/out.mov"}, 1, "Sideways"},
        BadInput{"frei0r_label", {"--frei0r-params", "Material=Spark"}, 1, "\"Spark\" is not an option"},
        BadInput{"frei0r_item", {"--frei0r-params", "Scope=Person,Debris"}, 1, "got \"Debris\""},
        BadInput{"frei0r_mask_file",
                 {"--frei0r-params", "Scope=Person", "--mask", "$/notes.mp4"},
                 1,
                 "not a mask file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A clip broken in the middle: the damaged packets are skipped as ffmpeg skips
// them, the clip written plays with every frame that decoded, and one line at
// the end says how many were skipped and where. As a mask the same clip stops
// the render, since a skipped mask frame would put the person out of step.
TEST(Qelrender, CorruptPacketsAreSkippedAndTheClipPlays) {
  const std::string dir = qeltest::Scratch("corrupt");
  const std::string clean = dir + "/clean.mov";
  const std::string src = dir + "/broken.mov";
  RunResult r = RunTool({QEL_FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=64x48:rate=25", "-frames:v", "10", "-c:v", "png", clean});
  ASSERT_EQ(r.status, 0) << r.output;
  std::filesystem::copy_file(clean, src);
  {
    std::fstream f(src, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const auto size = static_cast<long>(f.tellg());
    f.seekp(size * 6 / 10);
    const std::string junk(400, '\x5a');
    f.write(junk.data(), junk.size());
  }
  const int decodable = FrameCount(src);  // ffprobe's count: what ffmpeg decodes
  ASSERT_GT(decodable, 0);
  ASSERT_LT(decodable, 10);
  r = RunTool({kRender, "--plugin", kPlugin, "--quiet", src, "-o", dir + "/out.mov"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Lines(r.output), 1) << r.output;
  EXPECT_NE(r.output.find(std::to_string(10 - decodable) + " damaged packets skipped, the first after frame"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(FrameCount(dir + "/out.mov"), decodable);

  r = RunTool({kRender, "--plugin", kPlugin, "--quiet", clean, "--mask", src, "-o", dir + "/masked.mov"});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_EQ(Lines(r.output), 1) << r.output;
  EXPECT_NE(r.output.find("corrupt video data after frame"), std::string::npos) << r.output;
}

// Ctrl-C: the render stops after the frame in hand and the clip plays.
TEST(Qelrender, InterruptFinishesTheClip) {
  const std::string dir = qeltest::Scratch("interrupt");
  const std::string out = dir + "/long.mov";
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(kRender.c_str(), kRender.c_str(), "--plugin", kPlugin.c_str(), "--quiet", "--size",
          "64x48", "--frames", "100000", "-o", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait for a few frames to be on disk.
  for (int i = 0;
       i < 600 && !(std::filesystem::exists(out) && std::filesystem::file_size(out) > 20000); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_GT(FrameCount(out), 0);
}

}  // namespace
