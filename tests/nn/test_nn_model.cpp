// The whole person model: the GL runner against the CPU reference on a
// photograph of a person (Debian's opencv-doc messi5.jpg), the result looked
// at as a picture, and bad inputs (a 1 x 1 picture, a very tall one, NaN
// pixels) that must still give a finite probability everywhere.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "nn_support.h"
#include "tools/hostkit/gl_state.h"
#include "tools/hostkit/picture_io.h"

namespace {

using qel::nn::Tensor;

// The photograph as a GL texture (rows bottom-up, as a host hands pictures
// over) and as the same floats for the CPU.
struct Photo {
  int w = 0, h = 0;
  std::vector<float> rgba;  // bottom-up rows
};

Photo LoadPhoto() {
  hostkit::Picture p;
  std::string err;
  Photo out;
  if (!hostkit::ReadPicture(QEL_NN_PHOTO, &p, &err)) return out;
  out.w = p.width;
  out.h = p.height;
  out.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 4; ++c)
        out.rgba[(static_cast<size_t>(p.height - 1 - y) * p.width + x) * 4 + c] =
            static_cast<float>(p.At(x, y)[c]) / 255.0f;
  return out;
}

void WriteGrey(const std::string& name, const Tensor& t, int channel, float scale) {
  std::vector<uint8_t> grey(static_cast<size_t>(t.w) * t.h);
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      grey[static_cast<size_t>(y) * t.w + x] = static_cast<uint8_t>(
          std::clamp(std::lround(t.at(y, x, channel) * scale * 255.0f), 0L, 255L));
  std::string err;
  hostkit::WriteGreyPicture(std::string(QEL_NN_OUT_DIR) + "/" + name, t.w, t.h, grey, &err);
}

class PersonModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(nntest::EnsureContext(&err)) << err;
    if (const char* want = std::getenv("QEL_EXPECT_RENDERER")) {
      const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      ASSERT_NE(renderer.find(want), std::string::npos) << renderer;
    }
  }
};

// The runner's result for a picture texture, read back.
Tensor RunGl(qel::nn::Runner& runner, GLuint tex, int w, int h) {
  qel::FrameValues f;
  const GLuint out = runner.Run(f, tex, w, h);
  EXPECT_NE(out, 0u);
  return nntest::Download(runner, runner.Model().output);
}

// The reference on the photograph, computed once for the tests that use it.
const std::vector<Tensor>& ReferenceOnPhoto(const Photo& photo) {
  static std::vector<Tensor> all;
  if (all.empty()) {
    const qel::nn::ModelTable& m = qel::nn::PersonModel();
    const auto& s = m.tensors[m.input];
    all = qel::nn::RunReference(m, qel::nn::AreaInput(photo.rgba.data(), photo.w, photo.h, s.h, s.w));
  }
  return all;
}

TEST_F(PersonModelTest, TableIsTheModel) {
  const qel::nn::ModelTable& m = qel::nn::PersonModel();
  EXPECT_EQ(m.weightCount, 106401);
  EXPECT_EQ(m.opCount, 246 - 110);  // the DEQUANTIZE operators became the table
  const auto& in = m.tensors[m.input];
  const auto& out = m.tensors[m.output];
  EXPECT_EQ(in.h, 256);
  EXPECT_EQ(in.w, 256);
  EXPECT_EQ(in.c, 3);
  EXPECT_EQ(out.h, 256);
  EXPECT_EQ(out.w, 256);
  EXPECT_EQ(out.c, 1);
}

// The reference finds the person: most of the player's body is person, the
// grass and the crowd's far rows are not.
TEST_F(PersonModelTest, ReferenceSeesThePerson) {
  const Photo photo = LoadPhoto();
  ASSERT_GT(photo.w, 0) << "no photograph at " << QEL_NN_PHOTO;
  const auto& all = ReferenceOnPhoto(photo);
  const qel::nn::ModelTable& m = qel::nn::PersonModel();
  const Tensor& out = all[m.output];
  WriteGrey("nn_photo_input.png", all[m.input], 1, 1.0f);
  WriteGrey("nn_photo_reference.png", out, 0, 1.0f);
  ASSERT_TRUE(nntest::AllFinite(out));
  // Mean probability over boxes of the 256 x 256 output (x0, y0, x1, y1).
  auto mean = [&](int x0, int y0, int x1, int y1) {
    double s = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) s += out.at(y, x, 0);
    return s / ((x1 - x0) * (y1 - y0));
  };
  EXPECT_GT(mean(100, 60, 130, 110), 0.6) << "the torso";
  EXPECT_LT(mean(0, 230, 60, 256), 0.2) << "grass";
  EXPECT_LT(mean(0, 0, 40, 40), 0.3) << "crowd at the top left";
}

void CompareWhole(GLenum format, double bound) {
  const Photo photo = LoadPhoto();
  ASSERT_GT(photo.w, 0) << "no photograph at " << QEL_NN_PHOTO;
  const auto& all = ReferenceOnPhoto(photo);
  qel::nn::Runner runner;
  qel::nn::RunnerOptions options;
  options.format = format;
  options.wait = true;
  options.keepAll = true;
  ASSERT_TRUE(runner.Create(qel::nn::PersonModel(), options));
  ASSERT_TRUE(runner.Ready());
  const GLuint tex = nntest::MakeTexture(photo.w, photo.h, GL_RGBA8, photo.rgba);
  const Tensor got = RunGl(runner, tex, photo.w, photo.h);
  const qel::nn::ModelTable& m = runner.Model();
  // Every tensor a pass keeps, for the record (the first large one says where
  // a fault starts).
  for (int n = 0; n < m.layerCount; ++n) {
    const int t = m.layers[n].out;
    const double d = nntest::MaxAbsDiff(nntest::Download(runner, t), all[t]);
    std::printf("layer %2d tensor %3d (%3dx%3dx%3d): max diff %.3g\n", n, t, m.tensors[t].h,
                m.tensors[t].w, m.tensors[t].c, d);
  }
  const double d = nntest::MaxAbsDiff(got, all[m.output]);
  std::printf("whole network, %s: largest output difference %.3g\n",
              format == GL_RGBA32F ? "RGBA32F" : "RGBA16F", d);
  EXPECT_LE(d, bound);
  WriteGrey(format == GL_RGBA32F ? "nn_photo_gl32.png" : "nn_photo_gl16.png", got, 0, 1.0f);
  glDeleteTextures(1, &tex);
  runner.Release();
}

// Activations in RGBA32F (the runner's default). In RGBA16F the same photo
// ends 0.31 away at worst: the first layers' values reach tens, where a half
// float's step is a few hundredths, and the error grows through the layers.
TEST_F(PersonModelTest, WholeNetworkMatchesReference) { CompareWhole(GL_RGBA32F, 1e-3); }

// --- The host's pixel-store state ----------------------------------------------------

// Every pixel-store parameter, with the odd value a host leaves it at.
struct PixelStore {
  GLenum name;
  GLint odd, normal;
};
const PixelStore kPixelStore[] = {
    {GL_UNPACK_SWAP_BYTES, 1, 0},  {GL_UNPACK_LSB_FIRST, 1, 0},   {GL_UNPACK_ROW_LENGTH, 5, 0},
    {GL_UNPACK_IMAGE_HEIGHT, 9, 0}, {GL_UNPACK_SKIP_ROWS, 3, 0},   {GL_UNPACK_SKIP_PIXELS, 2, 0},
    {GL_UNPACK_SKIP_IMAGES, 1, 0}, {GL_UNPACK_ALIGNMENT, 8, 4},   {GL_PACK_SWAP_BYTES, 1, 0},
    {GL_PACK_LSB_FIRST, 1, 0},     {GL_PACK_ROW_LENGTH, 7, 0},    {GL_PACK_IMAGE_HEIGHT, 11, 0},
    {GL_PACK_SKIP_ROWS, 2, 0},     {GL_PACK_SKIP_PIXELS, 3, 0},   {GL_PACK_SKIP_IMAGES, 1, 0},
    {GL_PACK_ALIGNMENT, 2, 4},
};

// A host that leaves every pixel-store parameter (unpack and pack) set to
// odd values: the network made and run under it gives the same output as
// one made under the defaults, and the host gets its values back.
TEST_F(PersonModelTest, HostPixelStoreStateIsNeitherUsedNorChanged) {
  std::vector<float> rgba(160 * 90 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<float>((i * 53) % 97) / 96.0f;
  const GLuint tex = nntest::MakeTexture(160, 90, GL_RGBA8, rgba);
  qel::nn::RunnerOptions options;
  options.wait = true;
  // Makes and runs a network under the current state; checks that state is
  // still `odd` (or the defaults), then reads the output under the defaults.
  auto runOnce = [&](bool odd, Tensor* out) {
    qel::nn::Runner runner;
    ASSERT_TRUE(runner.Create(qel::nn::PersonModel(), options));
    ASSERT_TRUE(runner.Ready());
    qel::FrameValues f;
    ASSERT_NE(runner.Run(f, tex, 160, 90), 0u);
    for (const PixelStore& p : kPixelStore) {
      GLint v = -1;
      glGetIntegerv(p.name, &v);
      EXPECT_EQ(v, odd ? p.odd : p.normal) << "parameter 0x" << std::hex << p.name << " changed";
      glPixelStorei(p.name, p.normal);
    }
    *out = nntest::Download(runner, runner.Model().output);
    runner.Release();
  };
  Tensor want, got;
  runOnce(false, &want);
  for (const PixelStore& p : kPixelStore) glPixelStorei(p.name, p.odd);
  runOnce(true, &got);
  const double d = nntest::MaxAbsDiff(got, want);
  std::printf("host pixel-store state: largest output difference %.3g\n", d);
  EXPECT_LE(d, 1e-6);
  glDeleteTextures(1, &tex);
}

// --- Bad input -------------------------------------------------------------------------

struct BadInput {
  const char* name;
  int w, h;
  GLenum format;
  int badPixels;  // 0 none, 1 NaN and infinities in blocks
};

class PersonModelBadInput : public ::testing::TestWithParam<BadInput> {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(nntest::EnsureContext(&err)) << err;
  }
};

// Whatever the picture, the probability is finite and in 0..1 everywhere,
// and the context is left as the host had it: its framebuffer bound, its
// viewport, nothing bound on any unit, program 0.
TEST_P(PersonModelBadInput, OutputFiniteAndStateRestored) {
  const BadInput& c = GetParam();
  std::vector<float> rgba(static_cast<size_t>(c.w) * c.h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  if (c.badPixels) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f};
    for (size_t i = 0; i < rgba.size(); ++i)
      if ((i / 4 / 7) % 3 == 0) rgba[i] = bad[(i / 4) % 4];
  }
  static qel::nn::Runner runner;  // one per program: compiled once
  if (!runner.Ready()) {
    qel::nn::RunnerOptions options;
    options.wait = true;
    ASSERT_TRUE(runner.Create(qel::nn::PersonModel(), options));
    ASSERT_TRUE(runner.Ready());
  }
  const GLuint tex = nntest::MakeTexture(c.w, c.h, c.format, rgba);
  // The host's framebuffer and viewport.
  qel::RenderTarget host;
  ASSERT_TRUE(host.Allocate(64, 48, GL_RGBA8));
  glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
  glViewport(3, 4, 50, 40);
  hostkit::GlStateChecker checker;
  checker.Init();
  checker.Before();
  qel::FrameValues f;
  f.hostDrawFbo = f.hostReadFbo = host.framebuffer;
  f.hostViewport[0] = 3;
  f.hostViewport[1] = 4;
  f.hostViewport[2] = 50;
  f.hostViewport[3] = 40;
  const GLuint out = runner.Run(f, tex, c.w, c.h);
  const std::vector<std::string> diffs = checker.After();
  for (const std::string& d : diffs) ADD_FAILURE() << d;
  ASSERT_NE(out, 0u);
  const Tensor got = nntest::Download(runner, runner.Model().output);
  ASSERT_TRUE(nntest::AllFinite(got));
  for (float v : got.v) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteTextures(1, &tex);
  host.Release();
}

const BadInput kBadInputs[] = {
    {"one_texel", 1, 1, GL_RGBA8, 0},
    {"very_tall", 3, 12000, GL_RGBA8, 0},
    {"very_wide_float", 9000, 2, GL_RGBA16F, 1},
    {"nan_and_infinities", 160, 90, GL_RGBA32F, 1},
};
INSTANTIATE_TEST_SUITE_P(Pictures, PersonModelBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// No input, no size or a runner not made: no result and no GL work.
TEST_F(PersonModelTest, RunWithoutInputOrProgramsGivesNothing) {
  qel::nn::Runner idle;
  qel::FrameValues f;
  EXPECT_EQ(idle.Run(f, 1, 16, 16), 0u) << "never created";
  qel::nn::Runner runner;
  ASSERT_TRUE(runner.Create(qel::nn::PersonModel()));
  // Compiling in the background where the driver can: Ready() never waits,
  // and Run gives 0 until it is.
  int polls = 0;
  while (!runner.Ready() && polls < 100000) {
    EXPECT_EQ(runner.Run(f, 1, 16, 16), 0u);
    ++polls;
    usleep(1000);
  }
  ASSERT_TRUE(runner.Ready());
  std::printf("ready after %d polls\n", polls);
  EXPECT_EQ(runner.Run(f, 0, 16, 16), 0u) << "no texture";
  EXPECT_EQ(runner.Run(f, 1, 0, 16), 0u) << "no width";
  EXPECT_EQ(runner.Run(f, 1, 16, -3), 0u) << "negative height";
  runner.Release();
  EXPECT_FALSE(runner.Ready());
  EXPECT_EQ(runner.Run(f, 1, 16, 16), 0u) << "released";
}

}  // namespace
