// The matte's camera-motion passes on real footage: a window of a clip
// (vtest.avi of Debian's opencv-doc: 768 x 576, 10 fps, people walking under
// a still camera) zoomed 2x and moved in known ways, so the camera's true
// motion is known to a fraction of a pixel. Prints, per way of moving (and
// without a matte, or with the clip's moving parts as a stand-in), the
// error of this frame's motion and of the offset O against the stage (the
// window's first picture), and when the camera was called panning.
//
//   build/bench/qel_camera_footage /usr/share/doc/opencv-doc/examples/data/vtest.avi
//
// The clip is decoded by ffmpeg into a pipe (nothing is kept on disk). The
// window is 384 x 288 clip pixels, drawn at 320 x 240 analysis texels (1.2
// pixels a texel, each texel the mean of four bilinear samples); moving the
// window by d pixels moves the picture by -d / 1.2 texels.
#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hostkit/gl_context.h"
#include "matte/matte_camera.h"
#include "platform/platform.h"

namespace {

constexpr int kClipW = 768, kClipH = 576;
constexpr int kW = 320, kH = 240;
constexpr double kPixelsPerTexel = 1.2;
constexpr float kDt = 0.1f;  // 10 fps

struct Point {
  double x, y;
};

// One way of moving the window: its origin in clip pixels at frame f.
struct Move {
  const char* name;
  int frames;
  std::function<Point(int)> origin;
  bool pans;  // the camera truly pans (else it only sways or stands)
};

class Clip {
 public:
  explicit Clip(const std::string& path) {
    const std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -";
    pipe_ = popen(command.c_str(), "r");
  }
  ~Clip() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  bool Next(std::vector<unsigned char>& frame) {
    frame.resize(static_cast<size_t>(kClipW) * kClipH * 3);
    return pipe_ != nullptr && fread(frame.data(), 1, frame.size(), pipe_) == frame.size();
  }

 private:
  FILE* pipe_ = nullptr;
};

// The window with its origin at `o` drawn at analysis size.
std::vector<std::array<float, 4>> Window(const std::vector<unsigned char>& clip, Point o) {
  auto at = [&](int x, int y, int c) {
    x = std::clamp(x, 0, kClipW - 1);
    y = std::clamp(y, 0, kClipH - 1);
    return clip[(static_cast<size_t>(y) * kClipW + x) * 3 + c] / 255.0f;
  };
  auto bilinear = [&](double x, double y, int c) {
    const double fx = std::floor(x - 0.5), fy = std::floor(y - 0.5);
    const float ax = static_cast<float>(x - 0.5 - fx), ay = static_cast<float>(y - 0.5 - fy);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    return (1 - ay) * ((1 - ax) * at(ix, iy, c) + ax * at(ix + 1, iy, c)) +
           ay * ((1 - ax) * at(ix, iy + 1, c) + ax * at(ix + 1, iy + 1, c));
  };
  std::vector<std::array<float, 4>> px(static_cast<size_t>(kW) * kH);
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i) {
      std::array<float, 4> c{0, 0, 0, 1};
      for (int s = 0; s < 4; ++s) {
        const double x = o.x + (i + 0.25 + 0.5 * (s & 1)) * kPixelsPerTexel;
        const double y = o.y + (j + 0.25 + 0.5 * (s >> 1)) * kPixelsPerTexel;
        for (int k = 0; k < 3; ++k) c[k] += 0.25f * bilinear(x, y, k);
      }
      px[static_cast<size_t>(j) * kW + i] = c;
    }
  return px;
}

// A stand-in for the matte (the clip's camera stands still): the clip's
// pixels that differ from five frames before by more than 10%, seen through
// the window, grown by two texels.
std::vector<std::array<float, 4>> MovingParts(const std::vector<unsigned char>& now,
                                              const std::vector<unsigned char>& before, Point o) {
  std::vector<unsigned char> on(static_cast<size_t>(kW) * kH, 0);
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i)
      for (int s = 0; s < 4 && on[static_cast<size_t>(j) * kW + i] == 0; ++s) {
        const int x = std::clamp(static_cast<int>(o.x + (i + 0.25 + 0.5 * (s & 1)) * kPixelsPerTexel), 0, kClipW - 1);
        const int y = std::clamp(static_cast<int>(o.y + (j + 0.25 + 0.5 * (s >> 1)) * kPixelsPerTexel), 0, kClipH - 1);
        for (int c = 0; c < 3; ++c) {
          const size_t k = (static_cast<size_t>(y) * kClipW + x) * 3 + c;
          if (std::abs(static_cast<int>(now[k]) - static_cast<int>(before[k])) > 25) on[static_cast<size_t>(j) * kW + i] = 1;
        }
      }
  std::vector<std::array<float, 4>> px(static_cast<size_t>(kW) * kH, std::array<float, 4>{0, 0, 0, 1});
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i)
      for (int dj = -2; dj <= 2; ++dj)
        for (int di = -2; di <= 2; ++di) {
          const int x = std::clamp(i + di, 0, kW - 1), y = std::clamp(j + dj, 0, kH - 1);
          if (on[static_cast<size_t>(y) * kW + x] != 0) px[static_cast<size_t>(j) * kW + i][0] = 1.0f;
        }
  return px;
}

void Write(const qel::RenderTarget& t, const std::vector<std::array<float, 4>>& px) {
  glBindTexture(GL_TEXTURE_2D, t.texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.width, t.height, GL_RGBA, GL_FLOAT, px.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

struct Errors {
  std::vector<double> e;
  void Add(double v) { e.push_back(v); }
  std::string Text() {
    if (e.empty()) return "-";
    std::sort(e.begin(), e.end());
    double mean = 0;
    for (double v : e) mean += v;
    mean /= static_cast<double>(e.size());
    char s[96];
    std::snprintf(s, sizeof s, "%.3f / %.3f / %.3f", mean,
                  e[static_cast<size_t>(0.95 * static_cast<double>(e.size() - 1))], e.back());
    return s;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s vtest.avi [--frames]\n", argv[0]);
    return 1;
  }
  const bool perFrame = argc > 2 && std::string(argv[2]) == "--frames";
  std::string error;
  std::unique_ptr<hostkit::GlContext> context = hostkit::CreateHeadlessContext(&error);
  if (!context || !qel::platform::InitGlew()) {
    std::fprintf(stderr, "no GL context: %s\n", error.c_str());
    return 2;
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> jitter(-1.5, 1.5);
  std::vector<Point> shake(800);
  for (Point& p : shake) p = {jitter(rng), jitter(rng)};
  const double cx = (kClipW - kW * kPixelsPerTexel) / 2, cy = (kClipH - kH * kPixelsPerTexel) / 2;
  const Move moves[] = {
      {"still", 300, [&](int) { return Point{cx, cy}; }, false},
      {"hand-held (drift 3 px, jitter 1.5 px)", 300,
       [&](int f) {
         return Point{cx + 3.0 * std::sin(6.2832 * f / 100.0) + shake[f].x,
                      cy + 2.0 * std::cos(6.2832 * f / 140.0) - 2.0 + shake[f].y};
       },
       false},
      {"pan 1 px/frame, then rest", 420,
       [&](int f) { return Point{std::min(f, 380) * 1.0, cy}; }, true},
      {"pan 2.5 px/frame diagonal, then rest", 200,
       [&](int f) { return Point{std::min(f, 150) * 2.5, 40.0 + std::min(f, 150) * 0.8}; }, true},
  };
  qel::Quad quad;
  qel::MatteCamera cam;
  qel::RenderTarget small, background, matte;
  if (!quad.Create() || !cam.CompilePrograms() || !small.Allocate(kW, kH, GL_RGBA16F) ||
      !background.Allocate(kW, kH, GL_RGBA32F) || !matte.Allocate(kW, kH, GL_RGBA8)) {
    std::fprintf(stderr, "GL set-up failed\n");
    return 2;
  }
  qel::FrameValues values;
  std::printf("| camera | matte | frames | motion error, texels (mean / 95%% / max) | O error while not panning | "
              "O error at the end of the pan | panning frames (first) | confidence (mean) |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const Move& m : moves)
  for (bool withMatte : {false, true}) {
    Clip clip(argv[1]);
    std::vector<unsigned char> frame;
    std::vector<std::vector<unsigned char>> history;  // the last six frames, oldest first
    cam.ReleaseTargets();  // every way of moving from a camera that saw nothing yet
    if (!cam.EnsureTargets(kW, kH)) return 2;
    Errors motion, offset;
    double panEnd = -1.0, confSum = 0.0;
    int panning = 0, firstPan = -1, frames = 0;
    float lastRest = qel::kMatteCameraNoPan;
    Point o0{}, prev{};
    for (int f = 0; f < m.frames && clip.Next(frame); ++f) {
      const Point o = m.origin(f);
      Write(small, Window(frame, o));
      // Last frame's matte: what moved in the clip by then, where the
      // window is now (the matte follows the picture as the model does).
      history.push_back(frame);
      if (history.size() > 6) history.erase(history.begin());
      if (withMatte && history.size() == 6) Write(matte, MovingParts(history[4], history[0], o));
      if (f == 0) {
        // The stage is this picture (as the matte learns it).
        Write(background, Window(frame, o));
        o0 = o;
      }
      qel::MatteCameraInputs in;
      in.small = small.texture;
      in.background = background.texture;
      in.matte = withMatte && history.size() == 6 ? matte.texture : 0;
      in.dt = kDt;
      in.reset = f == 0;
      cam.Run(values, quad, in);
      std::array<float, 8> r{};
      glBindTexture(GL_TEXTURE_2D, cam.Result().texture);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, r.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      // When the rest after a pan first reaches the relearn time the matte
      // learns this picture as the stage (and O is 0 from this frame on).
      const bool pan = r[2] > 0.0f;
      if (!pan && lastRest < qel::kMatteCameraRestSeconds && r[3] >= qel::kMatteCameraRestSeconds) {
        Write(background, Window(frame, o));
        o0 = o;
      }
      lastRest = r[3];
      if (perFrame)
        std::printf("%s %d true m %.3f %.3f O %.3f %.3f | m %.3f %.3f conf %.2f res %.3f O %.3f %.3f pan %.2f rest %.2f\n",
                    m.name, f, -(o.x - prev.x) / kPixelsPerTexel, -(o.y - prev.y) / kPixelsPerTexel,
                    -(o.x - o0.x) / kPixelsPerTexel, -(o.y - o0.y) / kPixelsPerTexel, r[4], r[5], r[6],
                    r[7], r[0], r[1], r[2], r[3]);
      const double tmx = -(o.x - prev.x) / kPixelsPerTexel, tmy = -(o.y - prev.y) / kPixelsPerTexel;
      const double tox = -(o.x - o0.x) / kPixelsPerTexel, toy = -(o.y - o0.y) / kPixelsPerTexel;
      if (f > 0) {
        motion.Add(std::hypot(r[4] - tmx, r[5] - tmy));
        confSum += r[6];
        ++frames;
      }
      if (pan) {
        ++panning;
        if (firstPan < 0) firstPan = f;
        panEnd = std::hypot(r[0] - tox, r[1] - toy);
      } else if (f > 0 && r[3] >= qel::kMatteCameraRestSeconds) {
        offset.Add(std::hypot(r[0] - tox, r[1] - toy));
      }
      prev = o;
    }
    char first[32];
    std::snprintf(first, sizeof first, "%d (%d)", panning, firstPan);
    char end[32];
    std::snprintf(end, sizeof end, "%s", panEnd >= 0.0 ? std::to_string(panEnd).substr(0, 5).c_str() : "-");
    std::printf("| %s | %s | %d | %s | %s | %s | %s | %.2f |\n", m.name,
                withMatte ? "moving parts" : "none", frames, motion.Text().c_str(),
                offset.Text().c_str(), m.pans ? end : "-", first,
                frames > 0 ? confSum / frames : 0.0);
    std::fflush(stdout);
  }
  cam.Release();
  small.Release();
  background.Release();
  matte.Release();
  quad.Release();
  context.reset();
  hostkit::ReleaseHeadlessDisplay();
  return 0;
}
