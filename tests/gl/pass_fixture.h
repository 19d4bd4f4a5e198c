// Shared set-up of the pipeline pass tests: one headless context per test
// process, an effect instance set up on it, a host framebuffer and an input
// texture, and read-back of any texture as floats.
#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "framework/fx_base.h"
#include "tools/hostkit/gl_context.h"

namespace qel {

// Reaches the framework's targets and counters from tests.
struct FXBaseTestPeer {
  static TargetPair& MaskField(FXBase& b) { return b.mask.maskField; }
  static RenderTarget& MaskFieldRaw(FXBase& b) { return b.mask.maskFieldRaw; }
  static TargetPair& StabInput(FXBase& b) { return b.mask.stabInput; }
  static TargetPair& PhysField(FXBase& b) { return b.phys.physField; }
  static TargetPair& PhysVelField(FXBase& b) { return b.phys.physVelField; }
  static TargetPair& MotionField(FXBase& b) { return b.motion.motionField; }
  static RenderTarget& InertiaField(FXBase& b) { return b.phys.inertiaField; }
  static SharedTarget* ScaledTarget(FXBase& b) { return b.output.scaledTarget; }
  static int FieldH(const FXBase& b) { return b.mask.fieldH; }
  static int FieldStabWarm(const FXBase& b) { return b.mask.fieldStabWarm; }
  static int StabWarm(const FXBase& b) { return b.mask.stabWarm; }
  static int PhysWarm(const FXBase& b) { return b.phys.physWarm; }
  static float FrameDt(const FXBase& b) { return b.frameDt; }
  static double PrevHostTime(const FXBase& b) { return b.prevHostTime; }
  static void SetFrameDt(FXBase& b, float dt) { b.frameDt = dt; }
  static void PhysicsPasses(FXBase& b, const FrameValues& f, float inertia) {
    b.PhysicsPasses(f, inertia);
  }
  static void InertiaLowPass(FXBase& b, const FrameValues& f) { b.InertiaLowPass(f); }
  // Whole state of a pass family.
  static MaskFieldState& Mask(FXBase& b) { return b.mask; }
  static MotionState& Motion(FXBase& b) { return b.motion; }
  static PhysicsState& Phys(FXBase& b) { return b.phys; }
  static OutputState& Output(FXBase& b) { return b.output; }
  static EchoState& Echo(FXBase& b) { return b.echo; }
  static PrePassState& Pre(FXBase& b) { return b.pre; }
  static StatePassState& State(FXBase& b) { return b.state; }
  static DebrisState& Debris(FXBase& b) { return b.debris; }
  static bool DebrisInit(FXBase& b, int w, int h) { return b.DebrisInit(w, h); }
  static PerfLogState& PerfLog(FXBase& b) { return b.perfLog; }
};

using Rgba = std::array<float, 4>;

// All texels of a texture, bottom row first.
std::vector<Rgba> ReadTexture(GLuint texture, int w, int h);

// Creates an RGBA8 texture (hardware size hw x hh) from premultiplied texels,
// bottom row first, of the picture size w x h.
GLuint MakeInputTexture(int w, int h, int hw, int hh,
                        const std::vector<std::array<uint8_t, 4>>& px);

class PassTest : public ::testing::Test {
 public:
  // Destroys the context the pass tests share (before the process exits).
  static void ReleaseContext();

 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Creates and sets up an effect instance on a viewport of w x h, with every
  // parameter at its default.
  std::unique_ptr<Plugin> MakeInstance(int w, int h);
  // Sets a parameter by name.
  static void Set(Plugin& p, const char* name, float value);
  // Runs one frame at the given host time with `input` (a texture of the
  // picture size w x h in a texture of hw x hh) into the host framebuffer.
  uint32_t Frame(Plugin& p, double time, GLuint input, int w, int h, int hw, int hh);

  GLuint hostFbo_ = 0, hostTex_ = 0;
  int hostW_ = 0, hostH_ = 0;
  void MakeHostTarget(int w, int h);

  static std::unique_ptr<hostkit::GlContext> context_;
};

}  // namespace qel
