// The effect in a Kdenlive and a Shotcut project, as each editor saves it
// (tests/video/projects: the clip on a timeline track with the effect on it,
// every parameter written as the editor's form writes it), rendered with melt
// as the editors render: the frames qelrender draws with the same settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "video_support.h"

namespace {

using qeltest::RunResult;
using qeltest::RunTool;

constexpr int kW = 128, kH = 72, kFrames = 8;

struct EditorProject {
  const char* name;
  const char* file;  // template in QEL_EDITOR_PROJECTS; @CLIP@, @DIR@, @HASH@ filled in
  std::vector<std::string> params;  // the same settings for qelrender --param
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

class EditorProjects : public ::testing::TestWithParam<EditorProject> {};

TEST_P(EditorProjects, MeltRendersWhatQelrenderDraws) {
  const EditorProject& p = GetParam();
  const std::string dir = qeltest::Scratch(std::string("editor-") + p.name);
  const std::string clip = qeltest::PersonClip(dir, kFrames);
  ASSERT_FALSE(clip.empty());
  std::string project = ReadFile(std::string(QEL_EDITOR_PROJECTS) + "/" + p.file + ".in");
  ASSERT_FALSE(project.empty()) << p.file;
  ReplaceAll(&project, "@CLIP@", clip);
  ReplaceAll(&project, "@DIR@", dir);
  ReplaceAll(&project, "@HASH@", "0");
  const std::string projectPath = dir + "/" + p.file;
  std::ofstream(projectPath) << project;

  // One render thread, as the module's own notes ask (each thread would have
  // an instance that sees only some frames). Kdenlive's track compositing
  // (qtblend) is MLT's Qt module, which wants a display: Qt's offscreen
  // platform stands in for it. Debian's frei0r plugins stay on the path for
  // the editors' own transitions.
  std::vector<std::pair<std::string, std::string>> env = {
      {"FREI0R_PATH", std::string(QEL_FREI0R_DIR) + ":/usr/lib/frei0r-1"},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0"}};
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string runtime = dir + "/runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    env.emplace_back("XDG_RUNTIME_DIR", runtime);
  }
  const RunResult melt = RunTool(
      {QEL_MELT, "-silent", projectPath, "-consumer", "avformat:" + dir + "/editor.mov",
       "vcodec=png", "pix_fmt=rgba", "an=1", "real_time=-1", "terminate_on_pause=1"},
      env);
  ASSERT_EQ(melt.status, 0) << melt.output;
  for (const char* refused : {"failed to load", "not an option of"})
    EXPECT_EQ(melt.output.find(refused), std::string::npos) << melt.output;

  // qelrender with `params`, as RGBA frames.
  auto qelrender = [&](const std::string& name, const std::vector<std::string>& params) {
    std::vector<std::string> args = {QEL_QELRENDER_PATH, "--plugin", QEL_PLUGIN_PATH, "--quiet",
                                     "--exact-texture", clip, "-o", dir + "/" + name + ".mov",
                                     "--codec", "png"};
    for (const auto& s : params) args.insert(args.end(), {"--param", s});
    const RunResult q = RunTool(args);
    EXPECT_EQ(q.status, 0) << q.output;
    std::string log;
    return qeltest::RawFrames(dir + "/" + name + ".mov", &log);
  };
  std::string log;
  const std::vector<uint8_t> editor = qeltest::RawFrames(dir + "/editor.mov", &log);
  const std::vector<uint8_t> input = qeltest::RawFrames(clip, &log);
  ASSERT_EQ(editor.size(), size_t(kW * kH * 4 * kFrames)) << melt.output << log;
  const std::vector<uint8_t> expected = qelrender("same", p.params);
  ASSERT_EQ(expected.size(), editor.size());
  // The tolerance of the frei0r hosts' test (test_video_tools.cpp).
  EXPECT_LT(qeltest::PremultipliedDifference(editor, expected), 0.05);
  EXPECT_GT(qeltest::PremultipliedDifference(editor, input), 5.0) << "the effect changed nothing";
  // Each setting the project holds reaches the module: without any one of
  // them (at its default), qelrender draws another picture, by three times
  // the tolerance above or more (the least here: Debris, about 0.3).
  for (size_t i = 1; i < p.params.size(); ++i) {
    std::vector<std::string> without = p.params;
    without.erase(without.begin() + long(i));
    const std::vector<uint8_t> other = qelrender("without-" + std::to_string(i), without);
    EXPECT_GT(qeltest::PremultipliedDifference(other, expected), 0.15)
        << "the project's " << p.params[i] << " changes nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Editors, EditorProjects,
    ::testing::Values(
        // Kdenlive writes numbers as keyframes ("00:00:00.000=0.4").
        EditorProject{"kdenlive",
                      "person.kdenlive",
                      {"Scope=Person", "Material=Sparks", "Debris=1", "Render Scale=50%",
                       "Hue=0.4", "Glitter=0.8"}},
        EditorProject{"shotcut",
                      "person.shotcut.mlt",
                      {"Scope=Person", "Material=Gas Fire", "Debris=1", "Render Scale=50%",
                       "Hue=0.3"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
