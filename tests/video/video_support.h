// Helpers for the video tests: running a program (no shell) with its output
// captured, scratch folders, and raw RGBA frames of a clip through ffmpeg.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qeltest {

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // standard output and error together
};

// Starts `args` (argv[0] a path; no shell) with its standard output and error
// going to `outFd` and no standard input; -1 when fork fails.
inline pid_t StartTool(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env, int outFd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (outFd >= 0) dup2(outFd, 1), dup2(outFd, 2);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline RunResult RunTool(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env = {}) {
  RunResult r;
  char log[] = "/tmp/qel-video-run-XXXXXX";
  const int fd = mkstemp(log);
  if (fd < 0) return r;
  const pid_t pid = StartTool(args, env, fd);
  close(fd);
  int status = 0;
  if (pid > 0) {
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  r.output = ss.str();
  std::filesystem::remove(log);
  return r;
}

// A fresh folder under the build tree for one test.
inline std::string Scratch(const std::string& name) {
  const std::filesystem::path p = std::filesystem::path(QEL_VIDEO_SCRATCH) / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

// Every frame of a clip as straight RGBA bytes, decoded by ffmpeg.
inline std::vector<uint8_t> RawFrames(const std::string& clip, std::string* log) {
  const std::string raw = clip + ".rgba";
  const RunResult r = RunTool(
      {QEL_FFMPEG, "-v", "error", "-y", "-i", clip, "-f", "rawvideo", "-pix_fmt", "rgba", raw});
  *log = r.output;
  std::ifstream in(raw, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// testsrc at 128x72, 25 fps, with a moving disc as the person in its alpha:
// `dir`/person.mov (QuickTime PNG, straight RGBA).
inline std::string PersonClip(const std::string& dir, int frames) {
  const std::string path = dir + "/person.mov";
  const RunResult r = RunTool(
      {QEL_FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=128x72:rate=25,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
       "a='255*lt(hypot((X-64-20*sin(T*4))/14,(Y-40)/26),1)'",
       "-frames:v", std::to_string(frames), "-c:v", "png", path});
  return r.status == 0 ? path : std::string();
}

// Mean difference of premultiplied colour, 0..255: where alpha is small the
// straight colour says little.
inline double PremultipliedDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); i += 4)
    for (size_t c = 0; c < 3; ++c)
      sum += std::abs(a[i + c] * a[i + 3] - b[i + c] * b[i + 3]) / 255.0;
  return sum / double(a.size() / 4 * 3);
}

}  // namespace qeltest
