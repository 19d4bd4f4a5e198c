// Qel Matte given what a hostile or careless host may hand it: frame records
// that lie about the input and texture names that are no usable 2D texture.
// Each such frame fails, draws nothing, leaves no GL error and changes
// nothing in the instance.
#include <GL/glew.h>

#include "host/host_support.h"

namespace {

class MatteHardeningTest : public qeltest::HostTest {};

TEST_F(MatteHardeningTest, BadInputRecordsFailTheFrameAndDrawNothing) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  UploadFigure(0);
  ASSERT_EQ(Frame(instance, 1.0), ffgl::kSuccess);  // targets made, the model learning

  const qeltest::UnusableTextures bad;

  const GLuint good = InputTex().Record().handle;  // 160 x 90 in 256 x 128
  const struct {
    const char* name;
    uint32_t width, height, hardwareWidth, hardwareHeight;
    GLuint handle;
  } kCases[] = {
      {"hardware size 2^28", 160, 90, 1u << 28, 1u << 28, good},
      {"hardware size 2^32 - 1", 160, 90, 256, 0xFFFFFFFFu, good},
      {"plausible but false: 256 x 128 declared as 16384 x 16384", 160, 90, 16384, 16384, good},
      {"picture wider than the hardware", 300, 90, 256, 128, good},
      {"empty picture", 0, 90, 256, 128, good},
      {"deleted texture", 160, 90, 256, 128, bad.deleted},
      {"never created", 160, 90, 256, 128, 0x7FFF0},
      {"2D without storage", 160, 90, 256, 128, bad.unfilled},
      {"3D texture", 160, 90, 256, 128, bad.volume},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ffgl::TextureStruct record{c.width, c.height, c.hardwareWidth, c.hardwareHeight, c.handle};
    ffgl::TextureStruct* inputs[1] = {&record};
    const ffgl::ProcessOpenGLStruct frame{1, inputs, Target().Framebuffer()};
    Target().Clear(0.1f, 0.2f, 0.3f, 1.0f);
    const hostkit::Picture before = Output();
    // RawFrame fails the test when a GL error is left pending.
    EXPECT_EQ(RawFrame(instance, &frame), ffgl::kFail);
    EXPECT_EQ(Output().rgba, before.rgba) << "a failed frame drew";
  }
  // The failed frames changed nothing: the next true frame comes out as on
  // an instance that never saw them.
  UploadFigure(1);
  ASSERT_EQ(Frame(instance, 2.0), ffgl::kSuccess);
  const hostkit::Picture afterBadFrames = Output();
  void* fresh = Instantiate();
  ASSERT_NE(fresh, nullptr);
  UploadFigure(0);
  ASSERT_EQ(Frame(fresh, 1.0), ffgl::kSuccess);
  UploadFigure(1);
  ASSERT_EQ(Frame(fresh, 2.0), ffgl::kSuccess);
  EXPECT_EQ(Output().rgba, afterBadFrames.rgba) << "the failed frames changed the matte";
}

}  // namespace
