// The host side the plugin tests stand on: the GL state checker must see every
// kind of leak it claims to check (and nothing on a clean context), the input
// texture must hold the picture the right way up with its padding, the
// synthetic figure must be what the whole-frame tests assume, and picture
// files must keep the bytes they are given.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "host_support.h"
#include "hostkit/picture_io.h"
#include "hostkit/synthetic_input.h"

namespace qeltest {
namespace {

// Fixture for the kit tests: each test starts with the GL context current and its own state
// checker initialised, and ASSERT in SetUp stops the test with the loader's error text when no
// context can be made.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeContextCurrent()) << LoadError();
    checker_.Init();
  }
  hostkit::GlStateChecker checker_;
};

// Substring search, so a report line only has to contain the expected text; an empty report never
// matches.
bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(KitTest, StateCheckerSeesEveryLeakItChecks) {
  GLuint texture = 0, volume = 0, buffer = 0, vao = 0, fbo = 0, sampler = 0, renderbuffer = 0;
  glGenTextures(1, &texture);
  // Binding `texture` to GL_TEXTURE_3D after its 2D use would raise an error instead of leaving a
  // binding, so the 3D case needs its own name.
  glGenTextures(1, &volume);  // a name is tied to its first target
  glGenBuffers(1, &buffer);
  glGenVertexArrays(1, &vao);
  glGenFramebuffers(1, &fbo);
  glGenSamplers(1, &sampler);
  glGenRenderbuffers(1, &renderbuffer);
  // With 16 units, last is 15 and the expected text is "texture unit 15 2D binding"; the trailing
  // space in lastUnit keeps "texture unit 1" from matching a longer number.
  const int last = checker_.TextureUnits() - 1;
  ASSERT_GE(last, 15);
  const std::string lastUnit = "texture unit " + std::to_string(last) + " ";

  // Each case pairs one change of GL state with text the checker's report must contain for it.
  const struct {
    std::string expected;  // text the report must contain
    std::function<void()> leak;
  } kLeaks[] = {
      {"active texture unit", [] { glActiveTexture(GL_TEXTURE3); }},
      {"texture unit 0 2D binding", [&] { glBindTexture(GL_TEXTURE_2D, texture); }},
      {lastUnit + "2D binding",
       [&] {
         // The active unit is set back to 0 so that the case leaks only the binding on the last
         // unit, not the active-unit setting as well.
         glActiveTexture(GL_TEXTURE0 + last);
         glBindTexture(GL_TEXTURE_2D, texture);
         glActiveTexture(GL_TEXTURE0);
       }},
      {"texture unit 5 3D binding",
       [&] {
         glActiveTexture(GL_TEXTURE5);
         glBindTexture(GL_TEXTURE_3D, volume);
         glActiveTexture(GL_TEXTURE0);
       }},
      {"texture unit 0 sampler", [&] { glBindSampler(0, sampler); }},
      {"vertex array", [&] { glBindVertexArray(vao); }},
      {"array buffer", [&] { glBindBuffer(GL_ARRAY_BUFFER, buffer); }},
      {"uniform buffer binding point 3", [&] { glBindBufferBase(GL_UNIFORM_BUFFER, 3, buffer); }},
      {"pixel pack buffer", [&] { glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer); }},
      {"pixel unpack buffer", [&] { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer); }},
      {"draw-indirect buffer", [&] { glBindBuffer(GL_DRAW_INDIRECT_BUFFER, buffer); }},
      {"transform-feedback buffer", [&] { glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer); }},
      {"copy-read buffer", [&] { glBindBuffer(GL_COPY_READ_BUFFER, buffer); }},
      {"renderbuffer", [&] { glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer); }},
      {"polygon mode", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
      {"culling", [] { glEnable(GL_CULL_FACE); }},
      {"front face", [] { glFrontFace(GL_CW); }},
      {"blending", [] { glEnable(GL_BLEND); }},
      {"blend equation rgb", [] { glBlendEquation(GL_FUNC_SUBTRACT); }},
      {"blend source alpha", [] { glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_SRC_ALPHA, GL_ZERO); }},
      {"blend destination rgb", [] { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }},
      {"depth test", [] { glEnable(GL_DEPTH_TEST); }},
      {"depth function", [] { glDepthFunc(GL_ALWAYS); }},
      {"depth write mask", [] { glDepthMask(GL_FALSE); }},
      {"colour write mask", [] { glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE); }},
      {"draw framebuffer", [&] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo); }},
      {"read framebuffer", [&] { glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo); }},
      {"viewport", [] { glViewport(1, 2, 3, 4); }},
      {"scissor test", [] { glEnable(GL_SCISSOR_TEST); }},
      {"stencil test", [] { glEnable(GL_STENCIL_TEST); }},
      {"sRGB framebuffer writes", [] { glEnable(GL_FRAMEBUFFER_SRGB); }},
      {"unpack alignment", [] { glPixelStorei(GL_UNPACK_ALIGNMENT, 1); }},
      {"GL_INVALID_ENUM", [] { glEnable(GL_TEXTURE_2D); }},  // not a core capability
  };
  // Before snapshots the state, the leak changes it and After lists the differences; Restore must
  // then put everything back, checked by an empty second report, or one case's leak would show up
  // in every later case.
  for (const auto& c : kLeaks) {
    SCOPED_TRACE(c.expected);
    checker_.Before();
    c.leak();
    const std::vector<std::string> report = checker_.After();
    EXPECT_TRUE(Mentions(report, c.expected)) << hostkit::JoinLines(report);
    checker_.Restore();
    checker_.Before();
    EXPECT_EQ(hostkit::JoinLines(checker_.After()), "") << "after Restore";
  }
  // The names are deleted only after every leak has been restored, so no binding still refers to
  // them.
  glDeleteTextures(1, &texture);
  glDeleteTextures(1, &volume);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &fbo);
  glDeleteSamplers(1, &sampler);
  glDeleteRenderbuffers(1, &renderbuffer);
}

// On an untouched context the report is empty, and querying the whole state must not itself leave
// a GL error pending.
TEST_F(KitTest, StateCheckerIsQuietOnACleanContextAndRaisesNoErrors) {
  checker_.Before();
  EXPECT_EQ(hostkit::JoinLines(checker_.After()), "");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the checker's own queries";
  // State a host keeps set is compared with what it was, not with defaults.
  glEnable(GL_SCISSOR_TEST);
  glScissor(1, 1, 8, 8);
  checker_.Before();
  EXPECT_EQ(hostkit::JoinLines(checker_.After()), "");
  // The scissor test is switched off again so that the context goes on in its default state.
  glDisable(GL_SCISSOR_TEST);
}

// A 40x30 picture is placed in a 64x32 texture; the record must report both the picture size and
// the padded hardware size.
TEST_F(KitTest, InputTextureHoldsThePictureUprightWithPadding) {
  const hostkit::Picture picture = hostkit::SyntheticFrame(9, 40, 30);
  hostkit::InputTexture input;
  ASSERT_TRUE(input.Create(40, 30, 64, 32));
  ASSERT_TRUE(input.Upload(picture));
  const ffgl::TextureStruct r = input.Record();
  EXPECT_EQ(r.width, 40u);
  EXPECT_EQ(r.height, 30u);
  EXPECT_EQ(r.hardwareWidth, 64u);
  EXPECT_EQ(r.hardwareHeight, 32u);
  // Read the texture back through a framebuffer: GL row 0 is the bottom.
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input.Handle(), 0);
  // 64 * 32 * 4 = 8192 bytes covers the whole texture, padding included; RGBA rows of 256 bytes
  // need no extra pack alignment.
  std::vector<uint8_t> texels(64 * 32 * 4);
  glReadPixels(0, 0, 64, 32, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  input.Destroy();
  // Picture row y (counted from the top) must sit at GL row 29 - y: the top row y = 0 lands in row
  // 29, the highest row the picture occupies.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(std::memcmp(&texels[((29 - y) * 64 + x) * 4], picture.At(x, y), 4), 0) << x << ", " << y;
  // The padding holds opaque magenta: texel (40, 0) is the first column right of the picture, and
  // (3, 31) is in row 31, above the picture's 30 rows.
  const uint8_t magenta[4] = {255, 0, 255, 255};
  EXPECT_EQ(std::memcmp(&texels[(0 * 64 + 40) * 4], magenta, 4), 0);
  EXPECT_EQ(std::memcmp(&texels[(31 * 64 + 3) * 4], magenta, 4), 0);
}

// The same seed must give identical bytes and a different seed different bytes, so the figure is
// reproducible yet moves.
TEST_F(KitTest, SyntheticFigureIsADeterministicPremultipliedPerson) {
  const hostkit::Picture a = hostkit::SyntheticFrame(17, 160, 90);
  EXPECT_EQ(a.rgba, hostkit::SyntheticFrame(17, 160, 90).rgba);
  EXPECT_NE(a.rgba, hostkit::SyntheticFrame(18, 160, 90).rgba) << "the figure moves";
  EXPECT_EQ(FirstInvalidPremultiplied(a), "");
  // A pixel with alpha 0 but nonzero colour counts in none of the three classes.
  int opaque = 0, partial = 0, clear = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const uint8_t* p = a.At(x, y);
      if (p[3] == 255) ++opaque;
      else if (p[3] == 0) clear += (p[0] | p[1] | p[2]) == 0;
      else ++partial;
    }
  // For 160 x 90, n = 14400: more than 720 and fewer than 7200 opaque pixels, more than 7200 clear
  // ones and more than 50 partial ones.
  const int n = a.width * a.height;
  EXPECT_GT(opaque, n / 20) << "a body to draw";
  EXPECT_LT(opaque, n / 2) << "ground around it";
  EXPECT_GT(clear, n / 2) << "a fully transparent ground";
  EXPECT_GT(partial, 50) << "soft edges and a shadow";
  // Bit 0 picks the right column and bit 1 the bottom row, so corner 3 is pixel (159, 89).
  for (int corner : {0, 1, 2, 3}) {
    const uint8_t* p = a.At(corner & 1 ? a.width - 1 : 0, corner & 2 ? a.height - 1 : 0);
    EXPECT_EQ(p[3], 0) << "corner " << corner;
  }
}

TEST_F(KitTest, PictureFilesKeepTheirBytes) {
  const hostkit::Picture p = hostkit::SyntheticFrame(3, 48, 27);
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::vector<std::string> names = {"qel_kit_roundtrip.pam"};
  // PAM files are always tried; PNG only where the build reports support for it.
  if (hostkit::PictureFormatSupported("x.png")) names.push_back("qel_kit_roundtrip.png");
  for (const std::string& name : names) {
    const std::string path = (dir / name).string();
    std::string error;
    ASSERT_TRUE(hostkit::WritePicture(path, p, &error)) << error;
    hostkit::Picture back;
    ASSERT_TRUE(hostkit::ReadPicture(path, &back, &error)) << error;
    EXPECT_EQ(back.width, p.width);
    EXPECT_EQ(back.height, p.height);
    EXPECT_EQ(back.rgba, p.rgba) << name;
    std::remove(path.c_str());
  }
  // Over black, a premultiplied picture keeps its colour and becomes opaque.
  const hostkit::Picture black = hostkit::CompositeForViewing(p, hostkit::ViewBackground::kBlack);
  // Stepping by 4 visits each pixel; only the three colour bytes are compared with the source.
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    ASSERT_EQ(std::memcmp(&black.rgba[i], &p.rgba[i], 3), 0);
    ASSERT_EQ(black.rgba[i + 3], 255);
  }
}

}  // namespace
}  // namespace qeltest
