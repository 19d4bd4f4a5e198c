// qelrender's live window under a private Xvfb: the X screen, photographed
// with xwd, shows the very frame the PNG output holds; keys sent with xdotool
// pause, step a parameter and stop, and the output is complete after a stop.
// Camera input: its arguments and error messages (no camera on a test machine).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hostkit/picture_io.h"
#include "video_support.h"

namespace {

using qeltest::RunResult;
using qeltest::RunTool;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kRender = QEL_QELRENDER_PATH;
const std::string kPlugin = QEL_PLUGIN_PATH;

// A program started in the background with its output in a file.
struct Background {
  pid_t pid = -1;
  std::string log;

  bool Start(const std::vector<std::string>& args, const Env& env, const std::string& logPath) {
    log = logPath;
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid = qeltest::StartTool(args, env, fd);
    if (fd >= 0) close(fd);
    return pid > 0;
  }
  // The exit status, or -1 when it is still running after `seconds` (then it is killed).
  int Wait(double seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    int status = 0;
    while (Clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
    return -1;
  }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string Output() const {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  ~Background() { Kill(); }
};

// An XWD screenshot of a TrueColor screen as RGB rows, top first.
bool ReadXwd(const std::string& path, hostkit::Picture* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  auto word = [&](size_t i) {
    const uint8_t* p = d.data() + 4 * i;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  if (d.size() < 100) return *error = "no XWD header in " + path, false;
  const uint32_t headerSize = word(0), format = word(2), width = word(4), height = word(5);
  const uint32_t byteOrder = word(7), bitsPerPixel = word(11), bytesPerLine = word(12);
  const uint32_t masks[3] = {word(14), word(15), word(16)};
  const uint32_t colours = word(19);
  const size_t pixels = headerSize + 12u * colours;
  // Pixels of bits_per_pixel each (xwd packs depth 24 into 3 bytes), rows of bytes_per_line.
  const uint32_t bytes = bitsPerPixel / 8;
  if (format != 2 || bytes < 3 || bytes > 4 || bytesPerLine < bytes * width || d.size() < pixels + size_t(bytesPerLine) * height)
    return *error = "an XWD picture that is not a TrueColor ZPixmap", false;
  *out = hostkit::Picture(int(width), int(height));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = d.data() + pixels + size_t(y) * bytesPerLine + bytes * x;
      uint32_t v = 0;
      for (uint32_t b = 0; b < bytes; ++b) v |= uint32_t(p[byteOrder == 0 ? b : bytes - 1 - b]) << (8 * b);
      uint8_t* o = out->At(int(x), int(y));
      for (int c = 0; c < 3; ++c) {
        int shift = 0;
        while (shift < 32 && !((masks[c] >> shift) & 1)) ++shift;
        o[c] = uint8_t((v & masks[c]) >> shift);
      }
      o[3] = 255;
    }
  }
  return true;
}

// One Xvfb for the suite, on a display number it picks itself (-displayfd).
class LiveWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new Background();
    if (std::string(QEL_XVFB).find("NOTFOUND") != std::string::npos) return;
    char logPath[] = "/tmp/qel-xvfb-XXXXXX";
    const int logFd = mkstemp(logPath);
    if (logFd >= 0) close(logFd);
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_->log = logPath;
    xvfb_->pid = fork();
    if (xvfb_->pid == 0) {
      close(fds[0]);
      const int fd = open(logPath, O_WRONLY | O_TRUNC);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
      const std::string displayFd = std::to_string(fds[1]);
      // -noreset: by default the server resets whenever its last client
      // leaves, and a client connecting during the reset is refused. The
      // test's xdotool calls come and go while qelrender is still starting,
      // so without it qelrender's window sometimes could not open the display.
      execl(QEL_XVFB, QEL_XVFB, "-displayfd", displayFd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    char c = 0;
    pollfd ready{fds[0], POLLIN, 0};
    while (poll(&ready, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  static void TearDownTestSuite() {
    if (xvfb_->pid > 0) {
      kill(xvfb_->pid, SIGTERM);
      waitpid(xvfb_->pid, nullptr, 0);
      xvfb_->pid = -1;
    }
    std::filesystem::remove(xvfb_->log);
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "Xvfb could not start: " << xvfb_->Output();
  }

  static Env Display() { return {{"DISPLAY", display_}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}; }
  static RunResult X(std::vector<std::string> args) { return RunTool(args, Display()); }

  // The id of qelrender's window once it is there ("" after `seconds`).
  static std::string FindWindow(double seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(static_cast<int>(seconds));
    while (Clock::now() < end) {
      const RunResult r = X({QEL_XDOTOOL, "search", "--name", "^qelrender"});
      if (r.status == 0 && !r.output.empty()) return r.output.substr(0, r.output.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "";
  }
  static std::string Title(const std::string& id) { return X({QEL_XDOTOOL, "getwindowname", id}).output; }
  // Waits until the title holds `text`; the last title seen.
  static std::string WaitForTitle(const std::string& id, const std::string& text, double seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(static_cast<int>(seconds));
    std::string t;
    while (Clock::now() < end && (t = Title(id)).find(text) == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return t;
  }
  // The frame count in a title ("qelrender - frame 12/48 - ..."), -1 without one.
  static int FrameInTitle(const std::string& title) {
    const size_t at = title.find(" frame ");
    return at == std::string::npos ? -1 : std::atoi(title.c_str() + at + 7);
  }
  static void Key(const std::string& id, const std::string& key) {
    EXPECT_EQ(X({QEL_XDOTOOL, "windowfocus", "--sync", id}).status, 0);
    const RunResult r = X({QEL_XDOTOOL, "key", "--clearmodifiers", key});
    EXPECT_EQ(r.status, 0) << r.output;
  }

  static Background* xvfb_;
  static std::string display_;
};
Background* LiveWindow::xvfb_ = nullptr;
std::string LiveWindow::display_;

// The window at the picture's size, the last frame held: the screen there is
// the last PNG, over black and over the checks. q and Esc close it.
struct ShownCase {
  const char* name;
  const char* view;
  const char* key;
};

class LiveWindowShows : public LiveWindow, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(LiveWindowShows, TheFrameThePngHoldsAndClosesOnAKey) {
  const ShownCase& c = GetParam();
  const std::string dir = qeltest::Scratch(std::string("window-") + c.name);
  Background render;
  ASSERT_TRUE(render.Start({kRender, "--plugin", kPlugin, "--window", "--size", "160x90", "--frames", "3",
                            "--param", "Debris=0", "--view", c.view, "-o", dir + "/f_%02d.png"},
                           Display(), dir + "/log.txt"));
  const std::string id = FindWindow(120);
  ASSERT_FALSE(id.empty()) << "no window: " << render.Output();
  const std::string title = WaitForTitle(id, "finished", 180);
  ASSERT_NE(title.find("frame 3/3"), std::string::npos) << title;

  const RunResult geometry = X({QEL_XDOTOOL, "getwindowgeometry", "--shell", id});
  int x = -1, y = -1, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(std::strstr(geometry.output.c_str(), "X=") ? std::strstr(geometry.output.c_str(), "X=") : "",
                        "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &w, &h), 4)
      << geometry.output;
  ASSERT_EQ(w, 160);
  ASSERT_EQ(h, 90);
  const RunResult shot = X({QEL_XWD, "-root", "-silent", "-out", dir + "/screen.xwd"});
  ASSERT_EQ(shot.status, 0) << shot.output;

  hostkit::Picture screen, png;
  std::string error;
  ASSERT_TRUE(ReadXwd(dir + "/screen.xwd", &screen, &error)) << error;
  ASSERT_TRUE(hostkit::ReadPicture(dir + "/f_02.png", &png, &error)) << error;
  ASSERT_EQ(png.width, 160);
  int worst = 0, differ = 0, lit = 0;
  for (int py = 0; py < png.height; ++py) {
    for (int px = 0; px < png.width; ++px) {
      const uint8_t* a = screen.At(x + px, y + py);
      const uint8_t* b = png.At(px, py);
      int d = 0;
      for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(a[k]) - int(b[k])));
      worst = std::max(worst, d);
      differ += d > 0;
      lit += b[0] + b[1] + b[2] > 60;
    }
  }
  EXPECT_GT(lit, 160 * 90 / 20) << "a frame with too little in it to tell";
  EXPECT_LE(worst, 1) << differ << " pixels differ";
  EXPECT_LT(differ, 160 * 90 / 100);

  Key(id, c.key);
  EXPECT_EQ(render.Wait(60), 0) << render.Output();
  EXPECT_TRUE(FindWindow(0.5).empty());
  // CI names the driver it means to test: the window's context must be on it.
  if (const char* want = std::getenv("QEL_EXPECT_RENDERER")) {
    EXPECT_NE(render.Output().find(std::string(" on ") + want), std::string::npos) << render.Output();
  }
}

INSTANTIATE_TEST_SUITE_P(Views, LiveWindowShows,
                         ::testing::Values(ShownCase{"black", "black", "q"}, ShownCase{"checker", "checker", "Escape"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mid-render, with the matte chained before the effect: space holds the frame
// count, m steps Material in the title, l reaches the matte, Esc stops, and the
// clip written so far is closed: it plays every frame counted.
TEST_F(LiveWindow, KeysPauseStepAndStopWithTheClipComplete) {
  const std::string dir = qeltest::Scratch("window-keys");
  const std::string clip = dir + "/live.mov";
  Background render;
  ASSERT_TRUE(render.Start({kRender, "--plugin", kPlugin, "--mask", "auto", "--mask-plugin", QEL_MATTE_PLUGIN_PATH,
                            "--window", "--size", "96x64", "--frames", "100000", "-o", clip},
                           Display(), dir + "/log.txt"));
  const std::string id = FindWindow(120);
  ASSERT_FALSE(id.empty()) << "no window: " << render.Output();
  const Clock::time_point end = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < end && FrameInTitle(Title(id)) < 3) std::this_thread::sleep_for(std::chrono::milliseconds(200));

  Key(id, "space");
  const std::string paused = WaitForTitle(id, "paused", 30);
  ASSERT_NE(paused.find("paused"), std::string::npos) << paused;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string later = Title(id);
  EXPECT_GE(FrameInTitle(paused), 3) << paused;
  EXPECT_EQ(FrameInTitle(later), FrameInTitle(paused)) << "frames went on while paused: " << later;

  Key(id, "m");
  EXPECT_NE(WaitForTitle(id, "Material: Auto", 30).find("Material: Auto"), std::string::npos);
  Key(id, "shift+m");
  EXPECT_NE(WaitForTitle(id, "Material: None", 30).find("Material: None"), std::string::npos);
  Key(id, "l");
  EXPECT_NE(WaitForTitle(id, "learning the scene", 30).find("learning the scene"), std::string::npos);
  Key(id, "space");
  Key(id, "Escape");
  EXPECT_EQ(render.Wait(60), 0) << render.Output();
  const std::string out = render.Output();
  int written = -1;
  const size_t at = out.find("stopped in the window after ");
  ASSERT_NE(at, std::string::npos) << out;
  std::sscanf(out.c_str() + at, "stopped in the window after %d", &written);
  EXPECT_GE(written, 3) << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  const RunResult probe = RunTool({QEL_FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", clip});
  ASSERT_EQ(probe.status, 0) << probe.output;
  EXPECT_EQ(std::atoi(probe.output.c_str()), written) << out;
}

// Camera input and the window, by their arguments: one clear line and the
// status, before any window or file is made.
struct CameraCase {
  const char* name;
  std::vector<std::string> args;
  Env env;
  int status;
  const char* says;
};

class CameraArguments : public ::testing::TestWithParam<CameraCase> {};

TEST_P(CameraArguments, OneClearLine) {
  const CameraCase& c = GetParam();
  const std::string dir = qeltest::Scratch(std::string("camera-") + c.name);
  std::vector<std::string> args = {kRender, "--plugin", kPlugin, "--quiet"};
  for (std::string a : c.args) args.push_back(a[0] == '$' ? dir + a.substr(1) : a);
  const RunResult r = RunTool(args, c.env);
  EXPECT_EQ(r.status, c.status) << r.output;
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a failed start left a file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraArguments,
    ::testing::Values(
        CameraCase{"missing", {"/dev/video77", "--window", "-o", "$/out.mov"}, {}, 2,
                   "no camera at /dev/video77: No such file or directory"},
        // A character device that is no camera: libavdevice's v4l2 input says why.
        CameraCase{"not_a_camera", {"/dev/null", "-o", "$/out.mov"}, {}, 2,
                   "cannot open the camera /dev/null: Inappropriate ioctl for device"},
        CameraCase{"size_text", {"/dev/video77", "--camera-size", "640x"}, {}, 1, "--camera-size needs WIDTHxHEIGHT"},
        CameraCase{"fps_zero", {"/dev/video77", "--camera-fps", "0"}, {}, 1, "--camera-fps needs a frame rate"},
        CameraCase{"size_without_camera", {"$/clip.mp4", "--camera-size", "640x480"}, {}, 1,
                   "go with a camera input such as /dev/video0"},
        CameraCase{"no_display", {"--window", "-o", "$/out.mov"}, {{"DISPLAY", ":31999"}}, 2,
                   "--window: no window: "},
        CameraCase{"window_value", {"--window=yes"}, {}, 1, "--window takes no value"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
