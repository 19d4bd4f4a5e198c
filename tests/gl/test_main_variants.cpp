// Specialised main programs against the general one: over a table of feature
// states, the same frames drawn by an instance that always uses the general
// program and by one that uses the specialised programs must match byte for
// byte. Also the program object's compile-without-waiting path.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "framework/shader_assembly.h"
#include "hostkit/host_gl.h"
#include "hostkit/synthetic_input.h"
#include "pass_fixture.h"
#include "shader_probe.h"

namespace qel {
namespace {

constexpr int kW = 192, kH = 108;

class MainVariantTest : public PassTest {
 protected:
  static void SetUpTestSuite() {
    // Both instances must see the same "time": the host's clock drives it.
    setenv("FX_DEMO_CLOCK", "1", 1);
    PassTest::SetUpTestSuite();
  }

  std::vector<uint8_t> Read() {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo_);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
};

// The studio look's lighting sits in a longer chain of arithmetic after the
// effect; the compiler contracts and orders it differently once the blocks
// around it are gone, so a channel may round the other way: at most 1/255,
// on at most one byte in a thousand. Every other state draws the same bytes.
struct Case {
  const char* name;
  std::vector<std::pair<const char*, float>> params;
  bool exact = true;
};

TEST_F(MainVariantTest, SpecialisedProgramsDrawWhatTheGeneralProgramDraws) {
  auto general = MakeInstance(kW, kH);
  auto special = MakeInstance(kW, kH);
  ASSERT_TRUE(general && special);
  FXBaseTestPeer::Output(static_cast<FXBase&>(*general)).specialise = false;

  // The walking figure, in a texture larger than the picture, a few poses so
  // the motion and stabilisation passes see change.
  std::vector<hostkit::InputTexture> inputs(3);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(inputs[k].Create(kW, kH, 256, 128));
    ASSERT_TRUE(inputs[k].Upload(hostkit::SyntheticFrame(4 + 6 * k, kW, kH)));
  }

  const std::vector<Case> cases = {
      {"default", {}},
      {"Scope Person", {{"Scope", 1.0f}}},
      {"Luma Key", {{"Scope", 1.0f}, {"Mask_Source", 1.0f}, {"Luma_Key", 0.3f}}},
      {"Studio 3D", {{"Studio_3D", 1.0f}}, false},
      {"Motion Mode", {{"Motion_Mode", 1.0f}, {"Motion", 0.7f}}},
      {"Render Scale 50%", {{"Render_Scale", 3.0f}, {"Studio_3D", 0.5f}}, false},
      {"all on",
       {{"Scope", 1.0f},
        {"Studio_3D", 1.0f},
        {"Volume_3D", 1.0f},
        {"Motion_Mode", 1.0f},
        {"Background", 0.5f}},
       false},
      {"all off", {{"Inertia", 0.0f}, {"Edge_Smooth", 0.0f}, {"Mix", 0.6f}}},
      {"just above the thresholds",
       {{"Studio_3D", 0.0011f}, {"Volume_3D", 0.0011f}, {"Inertia", 1e-6f}},
       false},
      {"Volume 3D, Luma Key, no inertia",
       {{"Volume_3D", 1.0f}, {"Scope", 1.0f}, {"Mask_Source", 1.0f}, {"Inertia", 0.0f}}},
  };
  double t = 10.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Plugin* p : {general.get(), special.get()}) {
      for (uint32_t i = 0; i < p->Params().Count(); ++i)
        p->SetFloatParam(i, p->Params()[i].defaultValue);
      for (const auto& kv : c.params) Set(*p, kv.first, kv.second);
    }
    for (int k = 0; k < 2; ++k) {
      t += 0.25;  // new glitter and flashing rows each frame
      const auto& in = inputs[k];
      ASSERT_EQ(Frame(*general, t, in.Handle(), kW, kH, 256, 128), ffgl::kSuccess);
      if (general->Time() != static_cast<float>(t)) GTEST_SKIP() << "FX_DEMO_CLOCK came too late";
      const std::vector<uint8_t> a = Read();
      ASSERT_EQ(Frame(*special, t, in.Handle(), kW, kH, 256, 128), ffgl::kSuccess);
      const std::vector<uint8_t> b = Read();
      size_t differ = 0;
      int largest = 0;
      for (size_t i = 0; i < a.size(); ++i) {
        differ += a[i] != b[i];
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
      }
      if (c.exact) {
        EXPECT_EQ(differ, 0u) << "frame " << k;
      } else {
        EXPECT_LE(largest, 1) << "frame " << k;
        EXPECT_LE(differ, a.size() / 1000) << "frame " << k;
      }
    }
  }
  // Every state above got a program of its own, and none fell back for good.
  auto& variants = FXBaseTestPeer::Output(static_cast<FXBase&>(*special)).variants;
  EXPECT_GE(variants.size(), 8u);
  for (const auto& v : variants) EXPECT_TRUE(v->program.Ready()) << "state " << v->key;
  EXPECT_TRUE(FXBaseTestPeer::Output(static_cast<FXBase&>(*general)).variants.empty());
  for (auto& in : inputs) in.Destroy();
  general->GLRelease();
  special->GLRelease();
}

// Specialised texts pass the reference compiler as GLSL 4.10 core, like the
// general one.
TEST_F(MainVariantTest, SpecialisedTextsPassTheReferenceValidator) {
  auto p = MakeInstance(64, 36);
  ASSERT_TRUE(p);
  const std::string& main = static_cast<FXBase&>(*p).MainSource();
  // Every block off, every block on, and mixes that leave each block out once.
  for (int key : {0, 95, 42, 21}) {
    FeatureState s;
    s.inertia = key & 1;
    s.inertiaPre = key & 2;
    s.studio3D = key & 4;
    s.reveal = key & 8;
    s.volume3D = key & 16;
    s.maskMode = (key >> 5) % 3;
    std::string out;
    EXPECT_TRUE(shader_probe::ValidateShader(
        p->ComposeEffectFragment(SpecialisedMainSource(main, s, true)), ".frag", &out))
        << "state " << key << "\n"
        << out;
  }
  p->GLRelease();
}

const char* kVS =
    "#version 410 core\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n";

TEST_F(MainVariantTest, ProgramsCompiledWithoutWaitingAreSharedAndReportFailures) {
  const std::string fs =
      "#version 410 core\nout vec4 c;\nuniform float k;\nvoid main() { c = vec4( k ); }\n";
  const size_t before = ProgramCacheSize();
  Program a, b, c;
  ASSERT_TRUE(a.CompileAsync(kVS, fs));
  ASSERT_TRUE(b.CompileAsync(kVS, fs));  // shares the one being built
  EXPECT_EQ(a.Handle(), b.Handle());
  EXPECT_EQ(ProgramCacheSize(), before + 1);
  while (!a.Poll()) {
  }
  EXPECT_TRUE(a.Ready());
  EXPECT_GE(a.Location("k"), 0);
  ASSERT_TRUE(c.Compile(kVS, fs));  // the waiting path finds it linked
  EXPECT_EQ(c.Handle(), a.Handle());
  while (!b.Poll()) {
  }
  a.Release();
  b.Release();
  c.Release();
  EXPECT_EQ(ProgramCacheSize(), before);

  // A text that does not compile: reported once it is read, nothing kept.
  Program bad;
  ASSERT_TRUE(bad.CompileAsync(kVS, "#version 410 core\nvoid main() { undefined_call(); }\n"));
  while (bad.Pending() && !bad.Poll()) {
  }
  EXPECT_TRUE(bad.Failed());
  EXPECT_FALSE(bad.Ready());
  EXPECT_EQ(bad.Handle(), 0u);
  EXPECT_EQ(ProgramCacheSize(), before);
}

}  // namespace
}  // namespace qel
