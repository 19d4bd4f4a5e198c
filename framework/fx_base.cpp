/*
 * Sets the effect's single input, compiles every internal pass program at setup, and releases all
 * pass state and timing queries at cleanup. Which optional programs get compiled depends on flags
 * the effect's constructor set through SetEffectShader.
 */
#include "framework/fx_base.h"

#include "embedded_text.h"
#include "draw_text.h"
#include "draw/pass.h"

namespace qel {

FXBase::FXBase() {
  minInputs_ = 1;
  maxInputs_ = 1;
}

FXBase::~FXBase() = default;

bool FXBase::Setup() {
  const std::string_view vs = embedded::quad_vs;
  // The first failed compile returns false; programs compiled before it stay until Cleanup.
  if (!mask.maskFieldProgram.Compile(vs, WithFiniteHistory(embedded::mask_field_fs))) return false;
  if (!mask.blurProgram.Compile(vs, embedded::field_blur_fs)) return false;
  if (motionEnabled && !motion.motionProgram.Compile(vs, WithFiniteHistory(embedded::motion_fs)))
    return false;
  if (!SetupEffectPasses()) return false;  // state, pre, echo capture
  if (!phys.gradProgram.Compile(vs, embedded::physics_grad_fs)) return false;
  if (!phys.physProgram.Compile(vs, embedded::physics_fs)) return false;
  if (!phys.storeProgram.Compile(vs, WithFiniteHistory(embedded::physics_store_fs))) return false;
  if (!mask.stabProgram.Compile(vs, WithFiniteHistory(embedded::stab_fs))) return false;
  // WithDefines puts the define right after #version, ahead of the history helpers.
  if (!mask.stabFetchProgram.Compile(
          vs, WithDefines(WithFiniteHistory(embedded::stab_fs), "#define STAB_FETCH 1\n")))
    return false;
  if (!mask.fieldStabProgram.Compile(vs, WithFiniteHistory(embedded::field_stab_fs))) return false;
  if (genericInertia && !phys.inertiaProgram.Compile(vs, embedded::inertia_fs)) return false;
  return true;
}

void FXBase::Cleanup() {
  mask.Release();
  motion.Release();
  phys.Release();
  output.Release();
  echo.Release();
  pre.Release();
  state.Release();
  debris.Release();
  ForgetPassTimes();
  // The eight queries are deleted only if made; pending flags are cleared either way.
  if (perfLog.queriesMade) {
    glDeleteQueries(8, perfLog.queries);
    for (GLuint& q : perfLog.queries) q = 0;
    perfLog.queriesMade = false;
  }
  for (bool& p : perfLog.pending) p = false;
}

}  // namespace qel
