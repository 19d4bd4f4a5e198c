// qelrender on damaged input and on outputs that cannot be written: damage is
// decoded past as ffmpeg decodes it (the same frames kept, one line at the end,
// exit 0; 3 only when nothing decodes), and every failed write stops the render
// with exit 2, the system's reason and the frames before it kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hostkit/picture_io.h"
#include "video_support.h"

namespace {

namespace fs = std::filesystem;
using qeltest::RunResult;
using qeltest::RunTool;

const std::string kRender = QEL_QELRENDER_PATH;
const std::string kPlugin = QEL_PLUGIN_PATH;

// 2 s of testsrc at 25 fps, 64x48, a key frame every second; encoded with one
// thread so the bytes (and so the damage) are the same on every machine.
std::string MakeClip(const std::string& dir, const std::string& name,
                     const std::vector<std::string>& codec) {
  const std::string path = dir + "/" + name;
  std::vector<std::string> args = {QEL_FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=64x48:rate=25:duration=2", "-pix_fmt", "yuv420p",
                                   "-g", "25", "-threads", "1"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(path);
  const RunResult r = RunTool(args);
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ffmpeg's own count: the frames its decoder hands on, one framecrc line each.
int FfmpegFrames(const std::string& clip) {
  const std::string crc = clip + ".crc";
  const RunResult r =
      RunTool({QEL_FFMPEG, "-v", "error", "-y", "-i", clip, "-map", "0:v:0", "-f", "framecrc", crc});
  int frames = 0;
  std::istringstream lines(ReadAll(crc));
  for (std::string line; std::getline(lines, line);) frames += !line.empty() && line[0] != '#';
  return frames;
}

int Files(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file();
  return n;
}

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

enum class Harm { kCorrupt, kTruncate };

struct DamageCase {
  const char* name;
  const char* file;
  std::vector<std::string> codec;  // ffmpeg's output options
  Harm harm;
  int percent;  // where 256 corrupt bytes go, or how much of the file stays
  int status;
  const char* says;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedInput : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedInput, KeepsWhatFfmpegDecodesAndSaysWhereItBroke) {
  const DamageCase& c = GetParam();
  const std::string dir = qeltest::Scratch(std::string("damage-") + c.name);
  const std::string clean = MakeClip(dir, std::string("clean-") + c.file, c.codec);
  std::string bytes = ReadAll(clean);
  ASSERT_GT(bytes.size(), 2000u);
  const size_t at = bytes.size() * static_cast<size_t>(c.percent) / 100;
  if (c.harm == Harm::kCorrupt)
    bytes.replace(at, 256, std::string(256, '\x5a'));
  else
    bytes.resize(at);
  const std::string damaged = dir + "/" + c.file;
  std::ofstream(damaged, std::ios::binary) << bytes;

  const int ffmpegFrames = FfmpegFrames(damaged);
  const RunResult r = RunTool({kRender, "--plugin", kPlugin, "--quiet", damaged, "-o",
                               dir + "/out/f_%04d.png"});
  EXPECT_EQ(r.status, c.status) << r.output;
  EXPECT_EQ(Lines(r.output), 1) << r.output;
  EXPECT_NE(r.output.find(c.file), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  EXPECT_EQ(Files(dir + "/out"), ffmpegFrames) << r.output;
  if (c.status == 0) {
    EXPECT_EQ(r.output.rfind("qelrender: warning: ", 0), 0u) << r.output;
    EXPECT_GT(ffmpegFrames, 0);
  } else {
    EXPECT_EQ(ffmpegFrames, 0);
    EXPECT_NE(r.output.find("no frame could be decoded"), std::string::npos) << r.output;
  }
  if (c.harm == Harm::kTruncate) {
    EXPECT_LT(ffmpegFrames, 50);
  }
}

const std::vector<std::string> kMpeg4 = {"-c:v", "mpeg4", "-q:v", "4"};
const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "veryfast",
                                        "-movflags", "+faststart"};
const std::vector<std::string> kH264IndexLast = {"-c:v", "libx264", "-preset", "veryfast"};
const std::vector<std::string> kVp9 = {"-c:v", "libvpx-vp9", "-deadline", "realtime",
                                       "-cpu-used", "8", "-b:v", "200k"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedInput,
    ::testing::Values(
        DamageCase{"mpeg4_avi_corrupt", "a.avi", kMpeg4, Harm::kCorrupt, 70, 0,
                   "1 frame repaired by the decoder, the first after frame"},
        DamageCase{"h264_mp4_corrupt", "h.mp4", kH264, Harm::kCorrupt, 80, 0,
                   "damaged packet skipped, the first after frame"},
        DamageCase{"vp9_webm_corrupt", "v.webm", kVp9, Harm::kCorrupt, 50, 0,
                   "damaged packet skipped, the first after frame"},
        DamageCase{"mpeg4_avi_truncated", "a.avi", kMpeg4, Harm::kTruncate, 60, 0,
                   "the video ends early: "},
        DamageCase{"h264_mp4_truncated", "h.mp4", kH264, Harm::kTruncate, 60, 0,
                   "the video ends early: "},
        DamageCase{"vp9_webm_truncated", "v.webm", kVp9, Harm::kTruncate, 60, 0,
                   "the video ends early: "},
        // Cut before anything decodes: the index of an MP4 written last, a
        // WebM inside its header and inside its first frame.
        DamageCase{"h264_mp4_index_lost", "h.mp4", kH264IndexLast, Harm::kTruncate, 60, 3,
                   "the file ends early"},
        DamageCase{"vp9_webm_header_cut", "v.webm", kVp9, Harm::kTruncate, 2, 3,
                   "the file ends early"},
        DamageCase{"vp9_webm_cut_in_first_frame", "v.webm", kVp9, Harm::kTruncate, 5, 3,
                   "the video ends early: 0 of 50 frames"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Outputs that cannot be written ------------------------------------------------

bool CanCreateIn(const std::string& dir) {
  const std::string probe = dir + "/.qel-probe";
  const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

struct WriteCase {
  const char* name;
  const char* output;  // -o, under the scratch folder ($) unless absolute
  const char* setup;   // what stands in the way
  const char* says;
  int kept;  // frames that must be readable afterwards (PNG)
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class UnwritableOutput : public ::testing::TestWithParam<WriteCase> {};

TEST_P(UnwritableOutput, StopsWithTheReasonAndKeepsTheFramesBefore) {
  const WriteCase& c = GetParam();
  const std::string dir = qeltest::Scratch(std::string("unwritable-") + c.name);
  std::string output = c.output;
  if (output[0] == '$') output = dir + output.substr(1);
  const std::string setup = c.setup;
  std::vector<std::string> input;
  if (setup == "directory") {
    fs::create_directories(dir + "/frame_0002.png");
  } else if (setup == "directory clip") {
    fs::create_directories(output);
  } else if (setup == "full") {
    fs::create_symlink("/dev/full", dir + "/frame_0002.png");
  } else if (setup == "full clip" || setup == "full clip with audio") {
    fs::create_symlink("/dev/full", output);
    if (setup == "full clip with audio") {
      const std::string talk = dir + "/talk.mkv";
      const RunResult r = RunTool(
          {QEL_FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
           "testsrc=size=64x48:rate=25:duration=0.4", "-f", "lavfi", "-i",
           "sine=frequency=440:duration=0.4", "-c:v", "ffv1", "-c:a", "libopus", "-shortest", talk});
      ASSERT_EQ(r.status, 0) << r.output;
      input.push_back(talk);
    }
  } else if (setup == "read-only") {
    // Root writes into a folder without write permission, so it gets a
    // folder no one may create files in.
    if (geteuid() == 0) {
      output = "/sys/f_%04d.png";
    } else {
      fs::create_directories(dir + "/locked");
      chmod((dir + "/locked").c_str(), 0555);
      output = dir + "/locked/f_%04d.png";
    }
    const std::string folder = fs::path(output).parent_path().string();
    if (CanCreateIn(folder)) GTEST_SKIP() << folder << " takes new files here (running as root?)";
  }
  std::vector<std::string> args = {kRender, "--plugin", kPlugin, "--quiet", "--size", "64x48",
                                   "--frames", "4"};
  args.insert(args.end(), input.begin(), input.end());
  args.push_back("-o");
  args.push_back(output);
  const RunResult r = RunTool(args);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_EQ(Lines(r.output), 1) << r.output;
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  for (int k = 0; k < c.kept; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%04d.png", k);
    hostkit::Picture picture;
    std::string error;
    EXPECT_TRUE(hostkit::ReadPicture(dir + name, &picture, &error)) << error;
    EXPECT_EQ(picture.width, 64);
  }
  if (setup == "full") {
    EXPECT_TRUE(fs::is_symlink(dir + "/frame_0002.png")) << "the link was removed";
  }
  if (setup == "read-only" && geteuid() != 0) chmod((dir + "/locked").c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableOutput,
    ::testing::Values(
        WriteCase{"png_is_a_directory", "$/frame_%04d.png", "directory", "Is a directory", 2},
        WriteCase{"png_read_only_folder", "", "read-only", "Permission denied", 0},
        WriteCase{"png_device_full", "$/frame_%04d.png", "full", "No space left on device", 2},
        WriteCase{"mov_device_full", "$/clip.mov", "full clip", "No space left on device", 0},
        WriteCase{"webm_device_full", "$/clip.webm", "full clip", "No space left on device", 0},
        WriteCase{"webm_with_audio_device_full", "$/clip.webm", "full clip with audio",
                  "No space left on device", 0},
        WriteCase{"mov_is_a_directory", "$/clip.mov", "directory clip", "Is a directory", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A clip that fails part way (here at a file-size limit of 4 KB): the
// render stops with the reason, and the frames written before it still play.
// WebM writes a cluster every 5 s of clip: at 10 fps the first comes soon.
TEST(UnwritableClip, FailingPartWayKeepsTheFramesBefore) {
  const std::string dir = qeltest::Scratch("unwritable-part-way");
  const std::string clip = dir + "/long.webm";
  const RunResult r = RunTool({"/usr/bin/prlimit", "--fsize=4096", "--", kRender, "--plugin",
                               kPlugin, "--quiet", "--size", "64x48", "--fps", "10", "--frames", "300", "-o", clip});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_EQ(Lines(r.output), 1) << r.output;
  EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("what was written before it is left in"), std::string::npos) << r.output;
  const int kept = FfmpegFrames(clip);
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 300);
}

}  // namespace
