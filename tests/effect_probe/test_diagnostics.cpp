// Pass timing and the performance log, each run in a child process
// (probe_child) with its own environment and a temporary home folder: the
// switches are read when the library loads or every three seconds, and the
// log goes to the user's documents folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ChildResult {
  int status = -1;
  std::string out, err;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qel-diag-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    logDir_ = home_ / "Documents" / "QelFX";
    fs::create_directories(logDir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Runs probe_child with STEP and ACTIONS; HOME is the temporary folder, the
  // diagnostics variables and documents settings are only those in `env`.
  ChildResult Run(const std::map<std::string, std::string>& env, double step,
                  const std::vector<std::string>& actions) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("FX_", 0) == 0 || v.rfind("HOME=", 0) == 0 ||
          v.rfind("XDG_DOCUMENTS_DIR=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0)
        continue;
      vars.push_back(v);
    }
    vars.push_back("HOME=" + home_.string());
    vars.push_back("FX_DEMO_CLOCK=1");
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<std::string> args = {QEL_PROBE_CHILD, QEL_PROBE_PLUGIN, std::to_string(step)};
    args.insert(args.end(), actions.begin(), actions.end());

    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const fs::path outPath = home_ / "child.out", errPath = home_ / "child.err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ChildResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    return r;
  }

  std::vector<std::string> LogLines() const { return Lines(ReadAll(logDir_ / "perf.log")); }

  fs::path home_, logDir_;
};

// --- Pass timing ------------------------------------------------------------------

const std::regex kPassLine(
    R"(passes ms: stab (\d+\.\d{3}) fields (\d+\.\d{3}) hist (\d+\.\d{3}) pre (\d+\.\d{3}) )"
    R"(state (\d+\.\d{3}) main (\d+\.\d{3}) blit (\d+\.\d{3}) debris (\d+\.\d{3}))");

TEST_F(DiagnosticsTest, PassTimesPrintEveryThirtyCompletedFrames) {
  // Only the presence of the variable counts; failed frames are not counted.
  for (const char* value : {"1", "0"}) {
    const ChildResult r =
        Run({{"FX_PASS_TIMES", value}}, 1.0 / 60, {"frames=29", "fail=3", "frames=32"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << "FX_PASS_TIMES=" << value << "\n" << r.err;
    for (const std::string& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, kPassLine)) << line;
      double sum = 0;
      for (size_t k = 1; k <= 8; ++k) sum += std::stod(m[k]);
      EXPECT_GT(sum, 0.0) << line;
      // Plausible, not fast: a loaded machine stretches llvmpipe's times.
      EXPECT_LT(sum, 60000.0) << line;
      // The probe runs the main pass, echo capture, pre and state passes.
      EXPECT_GT(std::stod(m[6]), 0.0) << line;
    }
  }
  EXPECT_FALSE(fs::exists(logDir_ / "perf.log"));
}

TEST_F(DiagnosticsTest, PassTimesKeepOneQuerySetPerGlContext) {
  // Two instances on two contexts, frames alternating: a query made on one
  // context and used on the other would be a GL error in the child.
  const ChildResult r = Run({{"FX_PASS_TIMES", ""}}, 1.0 / 60, {"frames=2", "second", "frames=58"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_TRUE(std::regex_match(lines[1], kPassLine)) << lines[1];
}

TEST_F(DiagnosticsTest, PassTimesTrustNoQueryNameOfADestroyedContext) {
  // A second context times a frame while the performance log is off, so the
  // timer's queries there are its first names. The log is switched on; the
  // context is destroyed with its instance, and a new one (which the child
  // gives the old one's handle, as WGL may) starts with the log's timestamp
  // queries under those same names. Taking them for the timer's would begin
  // a time-elapsed query on a timestamp query: a GL error in the child.
  const ChildResult r = Run({{"FX_PASS_TIMES", ""}}, 0.5,
                            {"second", "frames=2", "marker=on", "frames=8", "drop", "second",
                             "frames=22"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_match(lines[0], kPassLine)) << lines[0];
  EXPECT_FALSE(LogLines().empty()) << "the performance log never came on";
}

// --- Performance log ---------------------------------------------------------------

// 2026-12-13 16:40:02  Qel Pass Probe E    480x32    scale 100%   10.0 fps  gpu   0.41 ms (max
// 0.93)  cpu  2.10 ms (max  3.20)
const std::regex kLogLine(
    R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  Qel Pass Probe E    480x32    scale 100%  )"
    R"(( *\d+\.\d) fps  gpu ( *-?\d+\.\d\d) ms \(max ( *\d+\.\d\d)\)  )"
    R"(cpu ( *\d+\.\d\d) ms \(max ( *\d+\.\d\d)\))");

TEST_F(DiagnosticsTest, NothingIsWrittenWithBothSwitchesOff) {
  const ChildResult r = Run({}, 0.5, {"frames=26"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(logDir_ / "perf.log"));
}

TEST_F(DiagnosticsTest, FxPerfWritesALineEveryFiveSeconds) {
  // Any value, the empty one included, switches the log on; the line goes to
  // the first candidate folder. 0.5 s frames: 13 s give two lines. The child
  // flushes each frame and idles 40 ms after it, as a host paced by its
  // display: drawn back to back, frames queue up on zink over lavapipe far
  // faster than it runs them (about 10 ms each), and without the flush a
  // buffer swap makes, zink may keep them in its batch: no GPU time would
  // come back within 26 frames on a loaded machine.
  for (const char* value : {"1", "0", ""}) {
    fs::remove(logDir_ / "perf.log");
    const ChildResult r = Run({{"FX_PERF", value}}, 0.5, {"pace=40", "frames=26"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u) << "FX_PERF=" << value;
    for (const std::string& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, kLogLine)) << "'" << line << "'";
      const double fps = std::stod(m[2]), gpu = std::stod(m[3]), gpuMax = std::stod(m[4]);
      const double cpu = std::stod(m[5]), cpuMax = std::stod(m[6]);
      // A window of 5 s holds at most the 11 frames that end in it, 0.5 s
      // apart; the child's clock also runs on by the real time of each frame,
      // so a loaded machine shows fewer.
      EXPECT_GT(fps, 0.0) << line;
      EXPECT_LE(fps, 2.2) << line;
      EXPECT_GT(gpu, 0.0) << line;  // timestamp pairs were collected
      EXPECT_GE(gpuMax, gpu) << line;
      EXPECT_GT(cpu, 0.0) << line;
      EXPECT_GE(cpuMax, cpu) << line;
      EXPECT_LT(cpuMax, 10000.0) << line;
    }
  }
}

TEST_F(DiagnosticsTest, MarkerSwitchesTheLogWhileRunning) {
  // Off for 4 s; the marker turns it on within 3 s (a line 5 s later); its
  // removal turns it off within 3 s, after which the count stays.
  const ChildResult r = Run({}, 0.5,
                            {"frames=8", "count", "marker=on", "frames=18", "count", "marker=off",
                             "frames=8", "count", "frames=20", "count"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0], "count 0");
  EXPECT_NE(out[1], "count 0");
  EXPECT_EQ(out[2], out[3]) << "logging went on after the marker was removed";
  for (const std::string& line : LogLines()) EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
}

TEST_F(DiagnosticsTest, FolderNamedPerfOnCountsAsTheMarker) {
  fs::create_directory(logDir_ / "perf_on");
  const ChildResult r = Run({}, 0.5, {"frames=12"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(DiagnosticsTest, NonAsciiDocumentsFolder) {
  const fs::path docs = home_ / "D\xC3\xB6kumente \xE2\x98\x83";
  fs::create_directories(docs / "QelFX");
  const ChildResult r =
      Run({{"FX_PERF", "1"}, {"XDG_DOCUMENTS_DIR", docs.string()}}, 0.5, {"frames=12"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = Lines(ReadAll(docs / "QelFX" / "perf.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], kLogLine)) << lines[0];
  EXPECT_FALSE(fs::exists(logDir_ / "perf.log"));
}

TEST_F(DiagnosticsTest, LogThatCannotBeWrittenNeverFailsAFrame) {
  // A missing folder, a perf.log that is a folder, and a full disk: every
  // frame still succeeds and nothing is printed.
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& logDir);
  };
  const Case cases[] = {
      {"missing folder", [](const fs::path& d) { fs::remove_all(d); }},
      {"perf.log is a folder", [](const fs::path& d) { fs::create_directory(d / "perf.log"); }},
      {"full disk", [](const fs::path& d) { fs::create_symlink("/dev/full", d / "perf.log"); }},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(logDir_, ec);
    fs::create_directories(logDir_);
    c.prepare(logDir_);
    const ChildResult r = Run({{"FX_PERF", "1"}}, 0.5, {"frames=26"});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

}  // namespace
