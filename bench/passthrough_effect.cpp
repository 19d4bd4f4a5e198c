// The floor the effect is measured against: an effect on the same host bridge
// that does nothing but copy its input into the host framebuffer once.
#include "bench_text.h"
#include "host/plugin.h"
#include "host/registration.h"
#include "draw/render_target.h"

namespace qel {
namespace {

class PassThroughEffect : public Plugin {
 public:
  PassThroughEffect() {
    params_.AddRange("Amount", 1.0f, 0.0f, 1.0f);
    SetMainFragmentText(std::string(embedded::passthrough_copy_fs));
  }

 protected:
  uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override {
    if (!HasInputTexture(&frame)) return ffgl::kFail;
    const ffgl::TextureStruct& in = *frame.inputTextures[0];
    ScopedTexture input(0, in.handle);
    MainProgram().SetInt("inputTexture", 0);
    MainProgram().SetVec2("maxUV", static_cast<float>(in.width) / in.hardwareWidth,
                          static_cast<float>(in.height) / in.hardwareHeight);
    FullScreenQuad().Draw();
    return ffgl::kSuccess;
  }
};

Plugin* Create() { return new PassThroughEffect(); }

}  // namespace

const PluginIdentity& RegisteredPlugin() {
  static const PluginIdentity identity{{'Z', 'K', 'P', 'T'}, "Pass Through", 0, 2, 1, 1, 0,
                                       "", "", &Create};
  return identity;
}

}  // namespace qel
