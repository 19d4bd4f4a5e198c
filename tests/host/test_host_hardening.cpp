// What a hostile or careless host may hand the plugin: frame records that lie
// about the input, texture names that are no 2D texture, impossible record
// pointers, a pixel-unpack buffer left bound, outputs of extreme aspect, and a
// float input holding NaN. Every such call fails cleanly or draws as usual;
// none crashes, leaves a GL error or spoils later frames.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host_support.h"

namespace qeltest {
namespace {

ffgl::ProcessOpenGLStruct FrameOf(ffgl::TextureStruct** inputs, GLuint fbo) {
  return ffgl::ProcessOpenGLStruct{1, inputs, fbo};
}

TEST_F(HostTest, InputRecordsThatLieFailTheFrameAndAllocateNothing) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  // The person scope makes the stabilisation step allocate a copy of the
  // input at its hardware size.
  SetAll(instance, {{kScope, kPerson}, {kEdgeSmooth, 0.8f}});
  ASSERT_EQ(Frame(instance, 1.0), ffgl::kSuccess);
  const ffgl::TextureStruct good = InputTex().Record();  // 160 x 90 in 256 x 128
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  const uint32_t over = static_cast<uint32_t>(maxSize) + 1;
  const struct {
    const char* name;
    uint32_t width, height, hardwareWidth, hardwareHeight;
  } kCases[] = {
      {"hardware size 2^28", 160, 90, 1u << 28, 1u << 28},
      {"hardware size 2^31 - 1", 160, 90, 0x7FFFFFFFu, 128},
      {"hardware size 2^32 - 1", 160, 90, 256, 0xFFFFFFFFu},
      {"over the maximum texture size", 160, 90, over, 128},
      {"plausible but false: 256 x 128 declared as 16384 x 16384", 160, 90, 16384, 16384},
      {"picture wider than the hardware", 300, 90, 256, 128},
      {"picture taller than the hardware", 160, 200, 256, 128},
      {"empty picture", 0, 90, 256, 128},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ffgl::TextureStruct record{c.width, c.height, c.hardwareWidth, c.hardwareHeight, good.handle};
    ffgl::TextureStruct* inputs[1] = {&record};
    const ffgl::ProcessOpenGLStruct frame = FrameOf(inputs, Target().Framebuffer());
    Target().Clear(0.1f, 0.2f, 0.3f, 1.0f);
    const hostkit::Picture before = Output();
    EXPECT_EQ(RawFrame(instance, &frame), ffgl::kFail);
    EXPECT_EQ(Output().rgba, before.rgba) << "a failed frame drew";
  }
  // The instance goes on as before with a true record.
  EXPECT_EQ(Frame(instance, 2.0), ffgl::kSuccess);
}

TEST_F(HostTest, TextureNamesThatAreNoUsable2DTextureFailCleanly) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  const qeltest::UnusableTextures bad;
  const struct {
    const char* name;
    GLuint handle;
  } kCases[] = {
      {"deleted", bad.deleted},
      {"never created", 0x7FFF0},
      {"2D without storage", bad.unfilled},
      {"3D texture", bad.volume},
      {"2D array texture", bad.array},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ffgl::TextureStruct record{160, 90, 256, 128, c.handle};
    ffgl::TextureStruct* inputs[1] = {&record};
    const ffgl::ProcessOpenGLStruct frame = FrameOf(inputs, Target().Framebuffer());
    // RawFrame fails the test when a GL error is left pending.
    EXPECT_EQ(RawFrame(instance, &frame), ffgl::kFail);
  }
  EXPECT_EQ(Frame(instance, 1.0), ffgl::kSuccess);
}

TEST_F(HostTest, ImpossibleRecordPointersAreRefused) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  alignas(16) unsigned char buffer[128] = {};
  const std::vector<std::pair<const char*, uintptr_t>> kPointers = {
      {"0xFFFFFFFF", uintptr_t{0xFFFFFFFFu}},
      {"misaligned", reinterpret_cast<uintptr_t>(buffer) + 1},
      {"misaligned by 2", reinterpret_cast<uintptr_t>(buffer) + 2},
      {"kernel half", ~uintptr_t{0} - 15},
      {"non-canonical", uintptr_t{1} << 60},
  };
  // Codes that take a record (none of their records has an alignment of 1).
  const uint32_t kRecordCodes[] = {ffgl::kProcessOpenGL,
                                   ffgl::kSetParameter,
                                   ffgl::kSetTime,
                                   ffgl::kResize,
                                   ffgl::kSetBeatInfo,
                                   ffgl::kSetHostInfo,
                                   ffgl::kGetParameterEvents,
                                   ffgl::kGetRange,
                                   ffgl::kGetElementName,
                                   ffgl::kGetElementDefault,
                                   ffgl::kGetParameterGroup,
                                   ffgl::kGetParameterDisplayName,
                                   ffgl::kInstantiateGL};
  for (const auto& [name, address] : kPointers) {
    const ffgl::FFMixed input = ffgl::MixedPtr(reinterpret_cast<const void*>(address));
    for (uint32_t code : kRecordCodes) {
      const ffgl::FFMixed r =
          Checked("record pointer", [&] { return P().Call(code, input, instance); });
      EXPECT_EQ(r.UIntValue, ffgl::kFail) << name << ", code " << code;
    }
  }
  // Pointers inside a frame record: the texture list and its first entry.
  ffgl::TextureStruct good = InputTex().Record();
  for (const auto& [name, address] : kPointers) {
    SCOPED_TRACE(name);
    const ffgl::ProcessOpenGLStruct badList{1, reinterpret_cast<ffgl::TextureStruct**>(address),
                                            Target().Framebuffer()};
    EXPECT_EQ(RawFrame(instance, &badList), ffgl::kFail);
    ffgl::TextureStruct* inputs[1] = {reinterpret_cast<ffgl::TextureStruct*>(address)};
    const ffgl::ProcessOpenGLStruct badEntry = FrameOf(inputs, Target().Framebuffer());
    EXPECT_EQ(RawFrame(instance, &badEntry), ffgl::kFail);
    // Text pointers inside the host identity record (any alignment will do).
    if (std::string(name).rfind("misaligned", 0) == 0) continue;
    const ffgl::HostInfoStruct host{reinterpret_cast<const char*>(address), "1.0"};
    EXPECT_EQ(
        Checked("host info", [&] { return P().CallRecord(ffgl::kSetHostInfo, &host, instance); }),
        ffgl::kFail);
    ffgl::ParamStringStruct group{kHue, {reinterpret_cast<char*>(address), 16}};
    EXPECT_EQ(Checked("group", [&] { return P().CallRecord(ffgl::kGetParameterGroup, &group); }),
              ffgl::kFail);
  }
  ffgl::TextureStruct* inputs[1] = {&good};
  const ffgl::ProcessOpenGLStruct frame = FrameOf(inputs, Target().Framebuffer());
  EXPECT_EQ(RawFrame(instance, &frame), ffgl::kSuccess);
}

TEST_F(HostTest, PixelUnpackBufferLeftBoundByTheHost) {
  // Buffers smaller and larger than any target the frame allocates.
  for (GLsizeiptr size : {GLsizeiptr{16}, GLsizeiptr{8 << 20}}) {
    SCOPED_TRACE("buffer of " + std::to_string(size) + " bytes");
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    std::vector<unsigned char> garbage(static_cast<size_t>(size), 0xA5);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, size, garbage.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

    void* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    SetAll(instance, {{kScope, kPerson}, {kRenderScale, kScale50}});
    UploadFigure(0);
    ffgl::TextureStruct record = InputTex().Record();
    ffgl::TextureStruct* inputs[1] = {&record};
    const ffgl::ProcessOpenGLStruct frame = FrameOf(inputs, Target().Framebuffer());
    for (int i = 0; i < 3; ++i) {
      // The host's buffer stays bound through the call and is unbound after it,
      // so the state check sees the default.
      const uint32_t result = Checked("frame with an unpack buffer bound", [&] {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        const uint32_t r = P().CallRecord(ffgl::kProcessOpenGL, &frame, instance);
        GLint bound = 0;
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), buffer) << "the host's buffer binding changed";
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        return r;
      });
      EXPECT_EQ(result, ffgl::kSuccess) << "frame " << i;
    }
    EXPECT_EQ(FirstInvalidPremultiplied(Output()), "");
    EXPECT_EQ(Destroy(instance), ffgl::kSuccess);
    glDeleteBuffers(1, &buffer);
  }
}

TEST_F(HostTest, OutputsOfExtremeAspectDraw) {
  // LED strips: far taller than wide (the field would need tens of thousands
  // of rows), and far wider than tall.
  const struct { int w, h; } kSizes[] = {{8, 600}, {16, 544}, {600, 8}};
  for (const auto& s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    UseTarget(s.w, s.h);
    void* instance = Instantiate(s.w, s.h);
    ASSERT_NE(instance, nullptr);
    SetAll(instance, {{kScope, kPerson}, {kBackground, 1}, {kStudio3D, 1}});
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Frame(instance, 1.0 + i / 30.0), ffgl::kSuccess);
    EXPECT_EQ(FirstInvalidPremultiplied(Output()), "");
    EXPECT_EQ(Destroy(instance), ffgl::kSuccess);
  }
}

TEST_F(HostTest, OneFrameOfNaNDoesNotSpoilLaterFrames) {
  // Two instances see the same float input and host clock, except for one
  // frame: one of them gets NaN everywhere, the other a transparent frame
  // (what NaN is taken as). Afterwards their pictures must agree: the NaN
  // frame leaves nothing behind that an ordinary bad frame would not.
  // With Scope "Person" the stabilised copy stands between the host picture
  // and the analysis; with "Full Frame" the motion field and the echo of the
  // host picture read it directly, and debris keeps its own state.
  const std::vector<std::pair<uint32_t, float>> cases[] = {
      {{kScope, kPerson}, {kVolume3D, 1}, {kStudio3D, 1}, {kBackground, 0.5f}},
      {{kScope, kFullFrame}, {kMotionMode, 1}, {kVolume3D, 1}, {kBackground, 0.5f}},
      {{kScope, kPerson}, {kDebris, 1}, {kMaterial, 11}, {kBackground, 0.5f}}};
  for (const auto& settings : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&settings - cases));
    [&] {
      UseTarget(kW, kH, GL_RGBA16F);
      FloatInput input(kW, kH);
      void* control = Instantiate();
      void* hit = Instantiate();
      ASSERT_NE(control, nullptr);
      ASSERT_NE(hit, nullptr);
      SetAll(control, settings);
      SetAll(hit, settings);
      ffgl::TextureStruct record = input.Record();
      ffgl::TextureStruct* inputs[1] = {&record};
      const ffgl::ProcessOpenGLStruct frame = FrameOf(inputs, Target().Framebuffer());
      const hostkit::Picture transparent(kW, kH);
      constexpr int kBadFrame = 3, kFrames = 12;
      hostkit::PictureF controlOut, hitOut;
      for (int i = 0; i < kFrames; ++i) {
        const double time = 1.0 + i / 60.0;
        const hostkit::Picture picture = UploadFigure(i % 4);  // a figure that stirs
        input.Upload(i == kBadFrame ? &transparent : &picture);
        ASSERT_EQ(SetTime(control, time), ffgl::kSuccess);
        ASSERT_EQ(RawFrame(control, &frame), ffgl::kSuccess);
        controlOut = OutputFloat();
        if (i == kBadFrame) input.Upload(nullptr);
        ASSERT_EQ(SetTime(hit, time), ffgl::kSuccess);
        ASSERT_EQ(RawFrame(hit, &frame), ffgl::kSuccess);
        hitOut = OutputFloat();
      }
      EXPECT_EQ(FirstInvalidFloat(hitOut), "");
      float worst = 0.0f;
      for (size_t k = 0; k < controlOut.rgba.size(); ++k) {
        const float d = std::fabs(controlOut.rgba[k] - hitOut.rgba[k]);
        worst = std::isnan(d) ? 1e9f : std::max(worst, d);
      }
      EXPECT_LT(worst, 2e-3f) << "the NaN frame still shows " << kFrames - kBadFrame - 1
                              << " frames later";
      EXPECT_EQ(Destroy(control), ffgl::kSuccess);
      EXPECT_EQ(Destroy(hit), ffgl::kSuccess);
    }();
  }
}

TEST_F(HostTest, AnswersHostsReadAsCountsAndStrings) {
  // No parameter takes files or has option separators: a count of 0.
  for (uint32_t code : {ffgl::kGetNumFileExtensions, ffgl::kGetNumElementSeparators}) {
    EXPECT_EQ(Checked("count", [&] { return P().CallWord(code, kMaterial); }), 0u)
        << "code " << code;
    EXPECT_EQ(Checked("count", [&] { return P().CallWord(code, kParamCount); }), ffgl::kFail)
        << "code " << code << " past the list";
  }
  // No parameter is in a group: an empty name, nothing written.
  char text[8];
  std::memset(text, '#', sizeof(text));
  ffgl::ParamStringStruct group{kHue, {text, sizeof(text)}};
  EXPECT_EQ(Checked("group", [&] { return P().CallRecord(ffgl::kGetParameterGroup, &group); }),
            ffgl::kSuccess);
  EXPECT_EQ(std::string(text, sizeof(text)), std::string(sizeof(text), '#'));
  group.param = kParamCount;
  EXPECT_EQ(Checked("group", [&] { return P().CallRecord(ffgl::kGetParameterGroup, &group); }),
            ffgl::kFail);

  // An option parameter keeps the value the host set; readers round it.
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  const struct {
    uint32_t param;
    float set, stored;
  } kCases[] = {{kRenderScale, 2.6f, 2.6f},
                {kMaterial, 11.4f, 11.4f},
                {kScope, 0.7f, 0.7f},
                {kScope, 2.0f, 0.0f},
                {kMaskSource, -0.5f, 0.0f}};
  for (const auto& c : kCases) {
    EXPECT_EQ(Set(instance, c.param, c.set), ffgl::kSuccess);
    EXPECT_FLOAT_EQ(Checked("get", [&] { return P().GetParameter(instance, c.param); }), c.stored)
        << "parameter " << c.param << " set to " << c.set;
  }
  // 2.6 reads as "50%", and the frame draws at that scale.
  EXPECT_EQ(Frame(instance, 1.0), ffgl::kSuccess);
  EXPECT_EQ(FirstInvalidPremultiplied(Output()), "");
}

}  // namespace
}  // namespace qeltest
