// qelrender's progress on a terminal: a bar with the frame count, frames per
// second and the time left when the total is known.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qelrender {

// Whether standard output is a terminal (a bar there; nothing in a file or pipe).
inline bool Interactive() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

// Shows nothing unless `show`; `total` 0 when unknown.
class Progress {
 public:
  Progress(bool show, int64_t total) : show_(show), total_(total), start_(Clock::now()) {}
  void Frame(int64_t done) {
    if (!show_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const double fps = elapsed > 0 ? done / elapsed : 0.0;
    char line[160];
    if (total_ > 0) {
      constexpr int kWidth = 24;
      const int filled = static_cast<int>(std::min<int64_t>(kWidth, done * kWidth / total_));
      const double left = fps > 0 ? (total_ - done) / fps : 0.0;
      std::snprintf(line, sizeof line, "\r  [%s%s] %lld/%lld  %.1f fps  %d:%02d left ",
                    std::string(static_cast<size_t>(filled), '#').c_str(),
                    std::string(static_cast<size_t>(kWidth - filled), '.').c_str(),
                    static_cast<long long>(done), static_cast<long long>(total_), fps,
                    static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    } else {
      std::snprintf(line, sizeof line, "\r  frame %lld  %.1f fps ", static_cast<long long>(done), fps);
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
    shown_ = true;
  }
  void End() {
    if (shown_) std::fputs("\n", stdout);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool show_;
  int64_t total_;
  Clock::time_point start_;
  bool shown_ = false;
};

}  // namespace qelrender
