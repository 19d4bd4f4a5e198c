// qelrender's command line as a user types it: spellings read as they always
// were (where CLI11 alone would read them otherwise), the help made from the
// options, wildcards through glob, and the plugins found in an installed
// layout (bin/qelrender beside lib/qel-vantrel/).
#include <gtest/gtest.h>

#include <algorithm>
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

int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

struct Spelling {
  const char* name;
  std::vector<std::string> args;  // after qelrender --plugin ... --quiet
  int status;
  const char* says;  // "" = nothing is printed
};

class Spellings : public ::testing::TestWithParam<Spelling> {};

TEST_P(Spellings, ReadAsItAlwaysWas) {
  const Spelling& c = GetParam();
  std::vector<std::string> args = {kRender, "--plugin", kPlugin, "--quiet"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = RunTool(args);
  EXPECT_EQ(r.status, c.status) << r.output;
  if (*c.says) {
    EXPECT_EQ(Lines(r.output), 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

// --list-params ends before any GL work, after every option has been read and
// checked together: a case that passes there was read as intended.
INSTANTIATE_TEST_SUITE_P(
    Cases, Spellings,
    ::testing::Values(
        Spelling{"missing_value", {"--frames"}, 1, "qelrender: --frames needs a value (see --help)"},
        Spelling{"short_missing_value", {"-o"}, 1, "qelrender: -o needs a value (see --help)"},
        // "--name=" is an empty value, not a request for the next argument.
        Spelling{"empty_value", {"--frames=", "5"}, 1, "--frames needs a count of at least 1"},
        Spelling{"value_after_equals", {"--frames=2", "--first-frame=3", "--warmup=3", "--list-params"}, 0, ""},
        Spelling{"flag_value", {"--quiet=yes"}, 1, "qelrender: --quiet takes no value"},
        Spelling{"flag_true", {"--strict-state=true"}, 1, "--strict-state takes no value"},
        Spelling{"flag_empty", {"--window="}, 1, "--window takes no value"},
        Spelling{"unknown", {"--sparkle"}, 1, "qelrender: unknown option --sparkle (see --help)"},
        Spelling{"unknown_with_value", {"--sparkle=3"}, 1, "unknown option --sparkle (see"},
        // A number is no input name.
        Spelling{"dash_number", {"-5"}, 1, "unknown option -5"},
        // An input name is taken as it is, brackets and commas too.
        Spelling{"bracketed_name", {"[shot,take]"}, 2, "qelrender: [shot,take]: no such file"},
        // The first mistake on the line is the one reported.
        Spelling{"unknown_first", {"--sparkle", "--frames", "0"}, 1, "unknown option --sparkle"},
        Spelling{"bad_value_first", {"--frames", "0", "--sparkle"}, 1, "--frames needs a count"},
        Spelling{"number_first", {"-5", "--frames", "0"}, 1, "unknown option -5"},
        Spelling{"bad_before_help", {"--frames", "0", "--help"}, 1, "--frames needs a count"},
        // Decimal, whatever the leading zeros: 010 is ten, not eight.
        Spelling{"decimal", {"--first-frame", "010", "--warmup", "9", "--list-params"}, 0, ""},
        Spelling{"hex_refused", {"--frames", "0x10"}, 1, "--frames needs a count of at least 1"},
        // A value may start with '-': it is still the option's.
        Spelling{"negative_value", {"--first-frame", "-1"}, 1, "--first-frame needs an index of 0 or more"},
        Spelling{"negative_time", {"--start-time", "-2.5", "--list-params"}, 0, ""},
        // A later option overrides an earlier one.
        Spelling{"later_wins", {"--warmup", "5", "--warmup", "0", "--list-params"}, 0, ""},
        Spelling{"mask_later_wins", {"--mask", "auto", "--mask", "none", "--mask-param", "a=1"}, 1,
                 "--mask-param goes with --mask auto"},
        // An explicit "none" is not "not given": --mask-plugin does not turn it into auto.
        Spelling{"mask_none_with_plugin", {"--mask", "none", "--mask-plugin", "QelMatte.so"}, 1,
                 "--mask-plugin goes with --mask auto"},
        Spelling{"size_text", {"--size", "640x"}, 1, "--size needs WIDTHxHEIGHT of at least 1x1"},
        Spelling{"view", {"--view", "grey"}, 1, "--view is raw, black or checker"},
        Spelling{"param_text", {"--param", "=3"}, 1, "--param needs NAME=VALUE, got \"=3\""},
        Spelling{"bpm_range", {"--bpm", "10000"}, 1, "--bpm needs a tempo above 0"},
        Spelling{"frei0r_bpm", {"--frei0r-params", "BPM=0"}, 1, "BPM is 1 to 1000 in the frei0r module"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QelrenderCommandLine, HelpListsEveryOption) {
  const RunResult r = RunTool({kRender, "--help"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.rfind("Usage: qelrender", 0), 0u) << r.output;
  for (const char* option :
       {"-o,--output FILE", "--codec", "--matte", "--size WxH", "--out", "--pattern", "--view", "--frames N",
        "--first-frame", "--warmup", "--bpm", "--beats-per-bar", "--fps", "--start-time", "--wall-clock",
        "--input-size", "--exact-texture", "--premultiplied", "--plugin PATH", "--param NAME=VALUE",
        "--strict-state", "--list-params", "--frei0r-params", "--mask auto|FILE|none", "--mask-plugin",
        "--mask-param", "--window", "--camera-size", "--camera-fps", "--quiet", "-h,--help", "Exit status"})
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
  // --help stops reading at once: what follows it is not checked.
  EXPECT_EQ(RunTool({kRender, "-h", "--frames", "0"}).status, 0);
}

// Order in which --param and --frei0r-params set the same parameter: the later wins.
TEST(QelrenderCommandLine, ParamAndFrei0rParamsAddToOneList) {
  const RunResult a = RunTool({kRender, "--plugin", kPlugin, "--param", "Hue=0.1", "--frei0r-params", "Hue=0.9"});
  const RunResult b = RunTool({kRender, "--plugin", kPlugin, "--frei0r-params", "Hue=0.9", "--param", "Hue=0.1"});
  ASSERT_EQ(a.status, 0) << a.output;
  ASSERT_EQ(b.status, 0) << b.output;
  EXPECT_EQ(a.output.rfind("0.9|", 0), 0u) << a.output;
  EXPECT_EQ(b.output.rfind("0.1|", 0), 0u) << b.output;
}

// Input pictures named by wildcards: regular files only, sorted; a folder that
// cannot be read or a pattern that matches nothing stops with exit 2.
TEST(QelrenderCommandLine, WildcardsExpandToPictures) {
  const std::string dir = qeltest::Scratch("wildcards");
  std::string error;
  for (const char* name : {"a_2.png", "a_1.png", "b_1.png"})
    ASSERT_TRUE(hostkit::WritePicture(dir + "/" + name, hostkit::Picture(16, 8), &error)) << error;
  fs::create_directories(dir + "/a_3.png");  // a folder that matches: left out
  const auto render = [&](const std::string& input) {
    return RunTool({kRender, "--plugin", kPlugin, input, "--frames", "3", "--size", "16x8", "-o",
                    dir + "/out/f_%d.png"});
  };
  const RunResult ok = render(dir + "/a_?.png");
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("wrote 3 frames"), std::string::npos) << ok.output;
  const RunResult classes = render(dir + "/[ab]_1*.png");
  EXPECT_EQ(classes.status, 0) << classes.output;

  const RunResult none = render(dir + "/c_*.png");
  EXPECT_EQ(none.status, 2) << none.output;
  EXPECT_NE(none.output.find("no input file matches " + dir + "/c_*.png"), std::string::npos) << none.output;
  const RunResult folder = render(dir + "/gone/*.png");
  EXPECT_EQ(folder.status, 2) << folder.output;
  EXPECT_NE(folder.output.find("cannot list folder " + dir + "/gone: No such file or directory"),
            std::string::npos)
      << folder.output;
}

// An install: /usr/bin/qelrender finds /usr/lib/qel-vantrel/QelVantrel.so and
// QelMatte.so with no --plugin; a plugin next to qelrender is looked at first.
TEST(QelrenderCommandLine, InstalledLayoutFindsThePlugins) {
  const std::string root = qeltest::Scratch("installed");
  const fs::path bin = fs::path(root) / "bin", lib = fs::path(root) / "lib" / "qel-vantrel";
  fs::create_directories(bin);
  fs::create_directories(lib);
  fs::copy_file(kRender, bin / "qelrender");
  fs::copy_file(kPlugin, lib / fs::path(kPlugin).filename());
  fs::copy_file(QEL_MATTE_PLUGIN_PATH, lib / fs::path(QEL_MATTE_PLUGIN_PATH).filename());
  const std::string render = (bin / "qelrender").string();
  const std::string out = root + "/out/f_%d.png";

  RunResult r = RunTool({render, "--quiet", "--size", "64x36", "--frames", "1", "-o", out});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(root + "/out/f_0.png"));
  r = RunTool({render, "--quiet", "--mask", "auto", "--size", "64x36", "--frames", "1", "-o", out});
  EXPECT_EQ(r.status, 0) << r.output;
  r = RunTool({render, "--list-params", "--mask", "auto"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Qel Matte"), std::string::npos) << r.output;

  // Next to qelrender comes first: a broken file there is the one loaded.
  std::ofstream(bin / "QelVantrel.so") << "not a library\n";
  r = RunTool({render, "--quiet", "--frames", "1", "-o", out});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find((bin / "QelVantrel.so").string()), std::string::npos) << r.output;

  // Neither: one line naming both places.
  fs::remove(bin / "QelVantrel.so");
  fs::remove_all(fs::path(root) / "lib");
  r = RunTool({render, "--quiet", "--frames", "1", "-o", out});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_EQ(Lines(r.output), 1) << r.output;
  EXPECT_NE(r.output.find("plugin not found: " + (bin / "QelVantrel.so").string() + " or " +
                          (lib / "QelVantrel.so").string()),
            std::string::npos)
      << r.output;
}

}  // namespace
