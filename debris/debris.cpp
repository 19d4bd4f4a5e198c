// Debris: pieces of the finished picture thrown off the moving body.
#include "debris/debris.h"

#include "framework/fx_base.h"
#include "pipeline/pass.h"

namespace qel {

// Debris is off until its passes exist.
bool FXBase::DebrisInit(int /*renderW*/, int /*renderH*/) { return false; }

void FXBase::DebrisPasses(const FrameValues&) {}

void DebrisState::Release() {
  debrisUpdateProgram.Release();
  debrisDrawProgram.Release();
  debrisAtlasProgram.Release();
  ReleaseShared(debrisCanvas);
  for (TargetPair* p : {&debrisState0, &debrisState1, &debrisState2, &debrisState3, &debrisAtlas})
    p->Release();
  debrisW = debrisH = 0;
  debrisCompileFailed = false;
}

}  // namespace qel
