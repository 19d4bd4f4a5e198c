// The frei0r module as frei0r hosts use it: loaded with dlopen, described,
// instances made and destroyed, parameters set as 0..1 doubles and options as
// strings, frames sent from several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "frei0r/frei0r_rules.h"
#include "frei0r_fixture.h"
#include "hostkit/plugin.h"
#include "hostkit/truth_clip.h"
#include "qel_version.h"

namespace {

using qeltest::Frame;
using qeltest::Frei0rModule;

class Frei0rTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(module_.Load(QEL_FREI0R_PATH, &error)) << error;
    ASSERT_EQ(module_.init(), 1);
  }
  static Frei0rModule module_;
};
Frei0rModule Frei0rTest::module_;

// Top half opaque red, bottom half half-transparent blue, a grey left column.
Frame TestPicture(int w, int h) {
  Frame f(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = f.At(x, y);
      if (x < 4) {
        p[0] = p[1] = p[2] = 128;
        p[3] = 255;
      } else if (y < h / 2) {
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
      } else {
        p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 128;
      }
    }
  }
  return f;
}

TEST_F(Frei0rTest, DescribesTheEffectWithDisplayNamesAndATempo) {
  f0r_plugin_info_t info{};
  module_.pluginInfo(&info);
  EXPECT_STREQ(info.name, "Qel Vantrel");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.major_version, QEL_VERSION_MAJOR);
  EXPECT_EQ(info.minor_version, QEL_VERSION_MINOR);

  std::string error;
  auto plugin = hostkit::Plugin::Load(QEL_PLUGIN_PATH, &error);
  ASSERT_TRUE(plugin) << error;
  const auto params = plugin->DescribeParameters();
  // The plugin's parameters, then the module's own in the order they came.
  ASSERT_EQ(info.num_params, int(params.size()) + 2);
  for (size_t i = 0; i < params.size(); ++i) {
    f0r_param_info_t p{};
    module_.paramInfo(&p, int(i));
    EXPECT_EQ(p.name, params[i].ShownName());
    EXPECT_EQ(p.type, params[i].type == ffgl::kTypeBoolean  ? F0R_PARAM_BOOL
                      : params[i].type == ffgl::kTypeOption ? F0R_PARAM_STRING
                                                            : F0R_PARAM_DOUBLE);
    ASSERT_NE(p.explanation, nullptr);
  }
  f0r_param_info_t bpm{}, mask{};
  module_.paramInfo(&bpm, int(params.size()));
  EXPECT_STREQ(bpm.name, "BPM");
  EXPECT_EQ(bpm.type, F0R_PARAM_DOUBLE);
  module_.paramInfo(&mask, int(params.size()) + 1);
  EXPECT_STREQ(mask.name, "Mask");
  EXPECT_EQ(mask.type, F0R_PARAM_STRING);
  EXPECT_GE(module_.FindParam("Bg Hue"), 0);  // display name, not Bg_Hue
}

TEST_F(Frei0rTest, ParametersMapFromZeroToOneAndOptionsByLabelOrIndex) {
  f0r_instance_t in = module_.construct(32, 16);
  ASSERT_NE(in, nullptr);
  // Cycle runs 0..3: 0.5 is 1.5 in the plugin, and reads back as 0.5.
  module_.Set(in, "Cycle", 0.5);
  EXPECT_NEAR(module_.Get(in, "Cycle"), 0.5, 1e-6);
  module_.Set(in, "Cycle", 7.0);  // clamped
  EXPECT_NEAR(module_.Get(in, "Cycle"), 1.0, 1e-6);
  module_.Set(in, "Cycle", std::nan(""));  // ignored
  EXPECT_NEAR(module_.Get(in, "Cycle"), 1.0, 1e-6);
  module_.Set(in, "BPM", 0.128);
  EXPECT_NEAR(module_.Get(in, "BPM"), 0.128, 1e-9);
  // Options read back as their labels; a label, an index or the number an
  // option took as a double before sets them; anything else leaves them.
  EXPECT_EQ(module_.GetText(in, "Material"), "None");
  struct Case {
    const char *param, *text, *reads;
  };
  for (const Case& c : {Case{"Material", "Sparks", "Sparks"}, Case{"Material", "gas_fire", "Gas Fire"},
                        Case{"Material", "Spark", "Gas Fire"}, Case{"Material", "3", "Solid"},
                        Case{"Material", "8.6", "Sparks"}, Case{"Material", "", "Sparks"},
                        Case{"Render Scale", "50%", "50%"}, Case{"Render Scale", "75 %", "50%"},
                        Case{"Scope", "person", "Person"}, Case{"Scope", "9", "Person"},
                        Case{"Scope", "nan", "Person"}, Case{"Mask", "auto", "Auto"},
                        Case{"Mask", "0", "None"}, Case{"Mask", "1.0", "Auto"}}) {
    module_.SetText(in, c.param, c.text);
    EXPECT_EQ(module_.GetText(in, c.param), c.reads) << c.param << " = \"" << c.text << "\"";
  }
  // GStreamer's frei0r element passes the char* itself when a property
  // changes on a running element: long and short text, and a null pointer.
  char gasFire[] = "Gas Fire", half[] = "75%", empty[] = "";
  module_.setParam(in, gasFire, module_.FindParam("Material"));
  EXPECT_EQ(module_.GetText(in, "Material"), "Gas Fire");
  module_.setParam(in, half, module_.FindParam("Render Scale"));
  EXPECT_EQ(module_.GetText(in, "Render Scale"), "75%");
  module_.setParam(in, empty, module_.FindParam("Render Scale"));
  const char* null = nullptr;
  module_.setParam(in, &null, module_.FindParam("Render Scale"));
  EXPECT_EQ(module_.GetText(in, "Render Scale"), "75%");
  module_.destruct(in);
}

TEST(Frei0rRules, ValuesMapBothWays) {
  hostkit::ParamInfo range;
  range.type = ffgl::kTypeStandard;
  range.hasRange = true;
  range.min = -2;
  range.max = 2;
  float v = 0;
  ASSERT_TRUE(qelfrei0r::ToPluginValue(range, 0.75, &v));
  EXPECT_FLOAT_EQ(v, 1.0f);
  EXPECT_DOUBLE_EQ(qelfrei0r::FromPluginValue(range, v), 0.75);
  EXPECT_FALSE(qelfrei0r::ToPluginValue(range, INFINITY, &v));

  hostkit::ParamInfo option;
  option.type = ffgl::kTypeOption;
  option.optionLabels = {"A", "B", "C"};
  option.optionValues = {0, 1, 2};
  ASSERT_TRUE(qelfrei0r::ToPluginValue(option, 1.4, &v));
  EXPECT_EQ(v, 1.0f);
  ASSERT_TRUE(qelfrei0r::ToPluginValue(option, -3, &v));
  EXPECT_EQ(v, 0.0f);

  hostkit::ParamInfo flag;
  flag.type = ffgl::kTypeBoolean;
  ASSERT_TRUE(qelfrei0r::ToPluginValue(flag, 0.49, &v));
  EXPECT_EQ(v, 0.0f);
  ASSERT_TRUE(qelfrei0r::ToPluginValue(flag, 0.5, &v));
  EXPECT_EQ(v, 1.0f);
}

// ffmpeg's filter_params: one slot per parameter in order, each written so
// that the module reads back the very value it stands for.
TEST(Frei0rRules, FilterParamsGiveBackEveryValue) {
  hostkit::ParamInfo decay;  // a range whose 0..1 values are not short decimals
  decay.type = ffgl::kTypeStandard;
  decay.hasRange = true;
  decay.min = 0;
  decay.max = 0.99f;
  hostkit::ParamInfo cycle = decay;
  cycle.max = 3;
  hostkit::ParamInfo option;
  option.type = ffgl::kTypeOption;
  option.optionLabels = {"Auto", "Full", "75%", "50%"};
  option.optionValues = {0, 1, 2, 3};
  hostkit::ParamInfo flag;
  flag.type = ffgl::kTypeBoolean;
  const std::vector<hostkit::ParamInfo> params = {decay, cycle, option, flag};

  EXPECT_EQ(qelfrei0r::FilterParams(params, {0.92f, 1.5f, 3.0f, 1.0f}, 120.0, true),
            "0.92929294|0.5|50%|y|0.12|Auto");
  EXPECT_EQ(qelfrei0r::FilterParams(params, {0.0f, 3.0f, 0.0f, 0.0f}, 128.0, false),
            "0|1|Auto|n|0.128|None");
  for (float v : {0.92f, 0.1f, 0.987654f, 1e-7f}) {
    float back = -1;
    ASSERT_TRUE(qelfrei0r::ToPluginValue(
        decay, std::strtod(qelfrei0r::FilterParamText(decay, v).c_str(), nullptr), &back));
    EXPECT_EQ(back, v) << qelfrei0r::FilterParamText(decay, v);
  }
  float v = -1;
  for (size_t k = 0; k < option.optionLabels.size(); ++k) {
    ASSERT_TRUE(qelfrei0r::OptionFromText(option, qelfrei0r::FilterParamText(option, float(k)), &v));
    EXPECT_EQ(v, float(k));
  }
}

TEST(Frei0rRules, HostTimeBecomesSeconds) {
  // A host that sends seconds (MLT, GStreamer) at 25 fps.
  qelfrei0r::HostClock seconds;
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(seconds.Seconds(k * 0.04), k * 0.04);
  EXPECT_FALSE(seconds.Milliseconds());
  // libavfilter, known by name: milliseconds from the first frame.
  EXPECT_TRUE(qelfrei0r::CallerSendsMilliseconds("/usr/lib/x86_64-linux-gnu/libavfilter.so.8"));
  EXPECT_FALSE(
      qelfrei0r::CallerSendsMilliseconds("/usr/lib/x86_64-linux-gnu/mlt-7/libmltfrei0r.so"));
  qelfrei0r::HostClock known(true);
  EXPECT_DOUBLE_EQ(known.Seconds(1040.0), 1.04);
  // An unknown host sending milliseconds is recognised from its second step on.
  qelfrei0r::HostClock guessed;
  guessed.Seconds(0);
  guessed.Seconds(40);
  EXPECT_DOUBLE_EQ(guessed.Seconds(80), 0.08);
  EXPECT_DOUBLE_EQ(guessed.Seconds(120), 0.12);
  EXPECT_TRUE(guessed.Milliseconds());
  // A seek of a few seconds in a seconds host does not switch it.
  qelfrei0r::HostClock seeking;
  seeking.Seconds(1.00);
  seeking.Seconds(1.04);
  seeking.Seconds(6.00);
  EXPECT_DOUBLE_EQ(seeking.Seconds(6.04), 6.04);
  // Garbage moves on by the last step (ffmpeg 5.1 loses the time of frames
  // whose rows it repacks), and a good time takes over again.
  EXPECT_NEAR(seeking.Seconds(NAN), 6.08, 1e-9);
  EXPECT_NEAR(seeking.Seconds(-9.2233720368547758e18), 6.12, 1e-9);
  EXPECT_DOUBLE_EQ(seeking.Seconds(6.16), 6.16);
  // Garbage from the first frame on: frames at 30 per second.
  qelfrei0r::HostClock none(true);
  EXPECT_EQ(none.Seconds(-3.7e20), 0.0);
  EXPECT_NEAR(none.Seconds(-3.7e20), 1.0 / 30, 1e-12);
}

// Which frames start the history afresh, from frame numbers at 25 per second
// as MLT sends them: '|' marks a frame that starts afresh.
TEST(Frei0rRules, SeeksStartAfreshAndPlayingCarriesOn) {
  struct Case {
    const char* what;
    std::vector<int> frames;
    std::string afresh;  // one character per frame: '|' afresh, '.' carries on
  };
  const std::vector<Case> cases = {
      {"playing", {0, 1, 2, 3, 4, 5}, "......"},
      {"a frame or two dropped", {10, 11, 13, 14, 16, 17}, "......"},
      {"seek back", {10, 11, 12, 3, 4, 5}, "...|.."},
      {"the paused frame drawn again", {10, 11, 11, 11, 12}, "..||."},
      {"a frame out of order", {10, 12, 11, 13}, "..|."},
      {"seek forward", {10, 11, 12, 40, 41}, "...|."},
      {"three frames on is a seek", {10, 11, 14, 15}, "..|."},
      {"scrubbing", {50, 20, 80, 79, 81}, ".|||."},
      {"a steady skip (frames dropped in real time) carries on from its second step",
       {0, 1, 2, 7, 12, 17, 22, 23},
       "...|...."},
      {"a first step of two frames, then single frames", {0, 2, 3, 4, 7}, "....|"},
      {"slower than a frame a second: every frame afresh", {0, 50, 100}, ".||"},
  };
  for (const Case& c : cases) {
    qelfrei0r::FrameSequence sequence;
    std::string got;
    for (int k : c.frames) got += sequence.StartsAfresh(k / 25.0) ? '|' : '.';
    EXPECT_EQ(got, c.afresh) << c.what;
  }
}

// With Mix 0 the effect hands its input back: whatever comes out must be the
// input, the right way up, in straight colour.
TEST_F(Frei0rTest, RowOrderAndStraightColourSurviveTheRoundTrip) {
  const int w = 64, h = 32;
  f0r_instance_t in = module_.construct(w, h);
  ASSERT_NE(in, nullptr);
  module_.Set(in, "Mix", 0.0);
  const Frame src = TestPicture(w, h);
  Frame out(w, h);
  for (int k = 0; k < 3; ++k) module_.update(in, k * 0.04, src.pixels.data(), out.pixels.data());
  for (int y : {0, h / 2 - 1, h / 2, h - 1}) {
    for (int x : {0, 10, w - 1}) {
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(out.At(x, y)[c], src.At(x, y)[c], 2) << "x " << x << " y " << y << " c " << c;
    }
  }
  module_.destruct(in);
}

// Each thread its own instances, all at once, as MLT's frame threads do; each
// must give what one instance alone gives for the same frames.
TEST_F(Frei0rTest, InstancesOnSeveralThreadsAtOnceMatchOneThread) {
  const int w = 48, h = 32, frames = 4;
  const Frame src = TestPicture(w, h);
  auto run = [&](std::vector<Frame>* results) {
    f0r_instance_t in = module_.construct(w, h);
    if (!in) return;
    module_.SetText(in, "Scope", "Person");
    for (int k = 0; k < frames; ++k) {
      results->emplace_back(w, h);
      module_.update(in, k / 25.0, src.pixels.data(), results->back().pixels.data());
    }
    module_.destruct(in);
  };
  std::vector<Frame> alone;
  run(&alone);
  ASSERT_EQ(alone.size(), size_t(frames));
  EXPECT_NE(std::memcmp(alone.back().pixels.data(), src.pixels.data(), src.pixels.size() * 4), 0)
      << "the effect changed nothing";

  std::vector<std::vector<Frame>> results(3);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back(run, &r);
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_EQ(r.size(), size_t(frames));
    for (int k = 0; k < frames; ++k)
      EXPECT_EQ(std::memcmp(r[k].pixels.data(), alone[k].pixels.data(), alone[k].pixels.size() * 4),
                0)
          << "frame " << k;
  }
}

// An instance handed from one thread to the next (hosts with thread pools),
// and a thread that has another instance's context in between.
TEST_F(Frei0rTest, AnInstanceMovesBetweenThreads) {
  const int w = 32, h = 16;
  f0r_instance_t a = module_.construct(w, h);
  f0r_instance_t b = module_.construct(w, h);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const Frame src = TestPicture(w, h);
  Frame out(w, h);
  for (int k = 0; k < 4; ++k) {
    std::thread t([&] {
      module_.update(a, k * 0.04, src.pixels.data(), out.pixels.data());
      module_.update(b, k * 0.04, src.pixels.data(), out.pixels.data());
    });
    t.join();
  }
  module_.update(a, 0.2, src.pixels.data(), out.pixels.data());
  EXPECT_NE(out.At(w / 2, 2)[3], 0);
  module_.destruct(a);
  std::thread([&] { module_.destruct(b); }).join();
}

// A frame is the same however an editor reached it: frame K drawn right after
// frame K+100 (a seek back), or after a seek forward, is the frame K of a
// render that starts at K, and playing on from there stays the same as that
// render. The settings keep history in every part that has some (motion,
// inertia, debris; with Mask "Auto" the matte's learnt scene), which frame K
// played from K-4 shows: without the fresh start the seek would carry it.
class Frei0rSeekTest : public Frei0rTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Frei0rSeekTest, AFrameReachedBySeekingIsTheFrameOfARenderStartedThere) {
  constexpr int w = 128, h = 72, K = 40;
  hostkit::TruthClipSpec spec;
  spec.width = w;
  spec.height = h;
  spec.start = hostkit::TruthStart::FigureFromStart;
  spec.standSeconds = 0.2f;
  auto picture = [&](int k) {
    const hostkit::Picture p = hostkit::RenderTruthFrame(spec, k).picture;
    Frame f(w, h);
    std::memcpy(f.pixels.data(), p.rgba.data(), f.pixels.size() * 4);
    return f;
  };
  auto instance = [&] {
    f0r_instance_t in = module_.construct(w, h);
    EXPECT_NE(in, nullptr);
    if (!in) return in;
    for (const auto& [name, text] :
         {std::pair{"Scope", "Person"}, std::pair{"Motion Mode", "Motion"},
          std::pair{"Material", "Sparks"}, std::pair{"Mask", GetParam()}})
      module_.SetText(in, name, text);
    module_.Set(in, "Debris", 1.0);
    return in;
  };
  // Draws frames `ks` in that order (25 per second, as MLT sends them); the last ones.
  auto draw = [&](f0r_instance_t in, std::vector<int> ks, size_t keep) {
    std::vector<Frame> out;
    for (int k : ks) {
      const Frame src = picture(k);
      out.emplace_back(w, h);
      module_.update(in, k / 25.0, src.pixels.data(), out.back().pixels.data());
    }
    return std::vector<Frame>(out.end() - long(std::min(keep, out.size())), out.end());
  };
  auto same = [](const Frame& a, const Frame& b) {
    return std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * 4) == 0;
  };

  // A render started at K; one that played into K, then went on to K+100 and
  // was sent back to K (each instance compiles its programs: three of them).
  f0r_instance_t fresh = instance(), seeking = instance();
  ASSERT_TRUE(fresh && seeking);
  const std::vector<Frame> started = draw(fresh, {K, K + 1, K + 2}, 3);
  const std::vector<Frame> played = draw(seeking, {K - 4, K - 3, K - 2, K - 1, K}, 1);
  EXPECT_FALSE(same(played[0], started[0])) << "frame K does not depend on the frames before it";
  const std::vector<Frame> back = draw(seeking, {K + 98, K + 99, K + 100, K, K + 1, K + 2}, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(same(back[size_t(i)], started[size_t(i)]))
        << "frame K+" << i << " after the seek back";
  module_.destruct(fresh);

  // On from there, then a seek forward: frame K+60 as a render started at K+60.
  fresh = instance();
  ASSERT_NE(fresh, nullptr);
  const std::vector<Frame> later = draw(fresh, {K + 60, K + 61}, 2);
  const std::vector<Frame> forward = draw(seeking, {K + 3, K + 60, K + 61}, 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(same(forward[size_t(i)], later[size_t(i)]))
        << "frame K+6" << i << " after the seek forward";
  module_.destruct(fresh);
  module_.destruct(seeking);
}

INSTANTIATE_TEST_SUITE_P(Mask, Frei0rSeekTest, ::testing::Values("None", "Auto"));

TEST_F(Frei0rTest, ManyInstancesComeAndGoAndBadCallsAreIgnored) {
  EXPECT_EQ(module_.construct(0, 16), nullptr);
  EXPECT_EQ(module_.construct(16, 0), nullptr);
  EXPECT_EQ(module_.construct(100000, 16), nullptr);
  const Frame src = TestPicture(16, 8);
  Frame out(16, 8);
  for (int i = 0; i < 12; ++i) {
    f0r_instance_t in = module_.construct(16, 8);
    ASSERT_NE(in, nullptr) << "instance " << i;
    if (i % 3 == 0) module_.update(in, i * 0.04, src.pixels.data(), out.pixels.data());
    module_.destruct(in);
  }
  f0r_instance_t in = module_.construct(16, 8);
  ASSERT_NE(in, nullptr);
  double value = 0.5;
  module_.setParam(in, &value, -1);
  module_.setParam(in, &value, 1000);
  module_.setParam(in, nullptr, 0);
  module_.getParam(in, nullptr, 0);
  module_.update(in, 0.0, nullptr, out.pixels.data());
  module_.update(nullptr, 0.0, src.pixels.data(), out.pixels.data());
  module_.destruct(in);
  module_.destruct(nullptr);
  module_.deinit();  // hosts call it once per filter they close; the module stays usable
  module_.init();
  in = module_.construct(16, 8);
  EXPECT_NE(in, nullptr);
  module_.destruct(in);
}

}  // namespace
