// Helpers for the video tests: running a program (no shell) with its output
// captured, scratch folders, and raw RGBA frames of a clip through ffmpeg.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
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

}  // namespace qeltest
