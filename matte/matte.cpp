/*
 * Turns each input frame into a person matte. The constructor declares the parameters in
 * ParamIndex order. Setup creates the network and compiles the model's programs and the two block
 * programs. Render sizes the analysis targets and picks the method, falling back to the background
 * model once the network has failed. It then runs the analysis and draws the output in the host's
 * viewport. OutputPass draws the whole picture with the main program, or makes two instanced block
 * draws for the Output view.
 */
#include "matte/matte.h"

#include <cmath>
#include <cstdio>

#include "host/registration.h"
#include "matte_text.h"
#include "draw/pass.h"
#include "qel_version.h"

namespace qel {

QelMatte::QelMatte() {
  // These are added in the enum's order because Render reads them as params_[kLearn] to
  // params_[kMethod], so any reordering here must be matched there.
  params_.AddEvent("Learn");
  params_.AddRange("Sensitivity", 0.5f, 0.0f, 1.0f);
  params_.AddRange("Adapt", 0.5f, 0.0f, 1.0f);
  params_.AddRange("Softness", 0.5f, 0.0f, 1.0f);
  params_.AddRange("Shadows", 0.5f, 0.0f, 1.0f);
  params_.AddOption("View", 0, {"Output", "Matte", "Background"});
  params_.AddOption("Method", static_cast<int>(MatteMethod::kBoth),
                    {"Background", "Person Model", "Both"});
  params_.SetDisplayNamesFromNames();
  SetMainFragmentText(MatteOutputText());
}

QelMatte::~QelMatte() = default;

std::string MatteOutputText() {
  return std::string(embedded::matte_shadow) + std::string(embedded::matte_output_fs);
}

bool QelMatte::Setup() {
  // Both block programs share this body. Program [0] also defines MATTE_PLAIN, which makes the
  // draw without the score.
  const std::string body = "#define MATTE_VIEW_OUTPUT\n" + MatteOutputText();
  // A network that cannot be created does not fail Setup; only the model or a block program
  // compile can.
  CreateNetwork(nn::PersonModel());
  return model_.CompilePrograms() &&
         blockPrograms_[0].Compile(embedded::matte_output_vs,
                                   ComposeEffectFragment("#define MATTE_PLAIN\n" + body)) &&
         blockPrograms_[1].Compile(embedded::matte_output_vs, ComposeEffectFragment(body));
}

void QelMatte::CreateNetwork(const nn::ModelTable& model) {
  net_.Release();
  netFailed_ = false;
  // MethodToRun is called here only to latch netFailed_ and print the message now; its result is
  // unused.
  if (!net_.runner().Create(model)) MethodToRun(MatteMethod::kPersonModel);
}

MatteMethod QelMatte::MethodToRun(MatteMethod asked) {
  if (asked == MatteMethod::kBackground) return asked;
  // netFailed_ latches, so the message prints once; only CreateNetwork clears it.
  if (!netFailed_ && (net_.runner().Failed() || net_.runner().PassCount() == 0)) {
    netFailed_ = true;
    std::fprintf(stderr,
                 "Qel Matte: the person network could not be made on this GL context; "
                 "\"Person Model\" and \"Both\" give the background model's matte\n");
  }
  // For example, if Both is asked for after the runner failed, Background is returned.
  return netFailed_ ? MatteMethod::kBackground : asked;
}

void QelMatte::Cleanup() {
  model_.Release();
  net_.Release();
  for (Program& p : blockPrograms_) p.Release();
}

uint32_t QelMatte::Render(const ffgl::ProcessOpenGLStruct& frame) {
  if (!HasInputTexture(&frame)) return ffgl::kFail;
  const ffgl::TextureStruct& input = *frame.inputTextures[0];

  // The host's viewport and framebuffers, as the frame found them.
  const HostOutput& out = FrameOutput();
  // The host's scissor, blending and culling (and its depth, stencil and
  // sRGB switches where its framebuffer has what they act on) are off for
  // the frame, targets made on the first frame included, as for the effect.
  ScopedPassState passState(out);
  FrameValues f;
  for (int k = 0; k < 4; ++k) f.hostViewport[k] = out.viewport[k];
  f.hostDrawFbo = out.drawFbo;
  f.hostReadFbo = out.readFbo;

  const float dt = StepFrameDt(prevHostTime_, HostTime());
  // No press is lost on a frame without targets, because learnPending is then set below.
  const bool learnAsked = params_.TakeEvent(kLearn);
  int aw = 0, ah = 0;
  MatteAnalysisSize(static_cast<int>(input.width), static_cast<int>(input.height), &aw, &ah);
  // This is false for an empty analysis size or a failed allocation; the output is then drawn with
  // haveMatte 0.
  const bool analysed = model_.EnsureTargets(aw, ah);
  const MatteSettings settings =
      MatteSettingsFor(params_[kSensitivity].value, params_[kAdapt].value,
                       params_[kSoftness].value, params_[kShadows].value, dt);
  nn::PersonNet* net = nullptr;
  MatteMethod method = MatteMethodFor(params_[kMethod].value);
  if (method != MatteMethod::kBackground && net_.Ready(true)) net = &net_;
  method = MethodToRun(method);
  if (analysed) {
    MatteFrame in{&f,
                  &FullScreenQuad(),
                  input.handle,
                  {static_cast<int>(input.width), static_cast<int>(input.height)},
                  learnAsked || model_.learnPending,
                  settings,
                  method,
                  net};
    // The flag is cleared once handed to the analysis, so each pending learn runs once.
    model_.learnPending = false;
    RunMatteAnalysis(model_, in);
  } else {
    // The learn waits until the targets exist.
    model_.learnPending = true;  // the model starts anew once targets exist
  }
  // The output covers the viewport the host had at frame start, whatever the analysis left set.
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  OutputPass(input, analysed, settings);
  return ffgl::kSuccess;
}

void QelMatte::OutputPass(const ffgl::TextureStruct& input, bool analysed,
                          const MatteSettings& s) {
  // The views that show the matte or the background, and a frame with no
  // analysis, draw the whole picture with the main program.
  if (!analysed || params_[kView].value >= 0.5f) {
    DrawOutput(MainProgram(), input, analysed, s, -1);
    return;
  }
  // Most of the picture is far from an edge: drawn without the score.
  DrawOutput(blockPrograms_[0], input, true, s, 0);
  DrawOutput(blockPrograms_[1], input, true, s, 1);
}

void QelMatte::DrawOutput(Program& p, const ffgl::TextureStruct& input, bool analysed,
                          const MatteSettings& s, int edgeBlocks) {
  glUseProgram(p.Handle());
  if (edgeBlocks >= 0) {
    // Only the block programs get these uniforms here.
    UploadHostValues(p);
    UploadParamValues(p);
  }
  // Without analysis, every model texture is bound as 0.
  ScopedTextures textures(p, {{"inputTexture", input.handle},
                              {"edgeTex", analysed ? model_.edge.texture : 0},
                              {"stageTex", analysed ? model_.stage.texture : 0},
                              {"grainTex", analysed ? model_.grain.Current().texture : 0},
                              {"backgroundTex", analysed ? model_.background.Current().texture : 0},
                              {"edgeBlocksTex", analysed ? model_.edgeBlocks.texture : 0},
                              {"joinedTex", analysed ? model_.joined.Current().texture : 0}});
  // For example, a 1280 x 720 picture in a 2048 x 1024 texture gives 0.625 and 0.703125.
  p.SetVec2("maxUV", static_cast<float>(input.width) / static_cast<float>(input.hardwareWidth),
            static_cast<float>(input.height) / static_cast<float>(input.hardwareHeight));
  p.SetFloat("haveMatte", analysed ? 1.0f : 0.0f);
  p.SetFloat("edgeGain", s.edgeGain);
  p.SetFloat("threshold", s.threshold);
  p.SetFloat("shadowStrength", s.shadowStrength);
  p.SetFloat("shadowLow", s.shadowLow);
  p.SetFloat("edgeCut", kMatteEdgeCut);
  if (edgeBlocks < 0) {
    FullScreenQuad().Draw();
    return;
  }
  const int bw = model_.edgeBlocks.width, bh = model_.edgeBlocks.height;
  p.SetIVec2("blocks", bw, bh);
  // For example, an 8-texel block on a 320-wide model gives 8 / 320 = 0.025.
  p.SetVec2("blockUV", static_cast<float>(kMatteOutputBlock) / static_cast<float>(model_.width),
            static_cast<float>(kMatteOutputBlock) / static_cast<float>(model_.height));
  p.SetFloat("wantEdge", static_cast<float>(edgeBlocks));
  FullScreenQuad().DrawInstanced(bw * bh);
}

namespace {
Plugin* CreateMatte() { return new QelMatte(); }
}  // namespace

const PluginIdentity& RegisteredMattePlugin() {
  // This is a function-local static, built on the first call and then shared by every caller.
  static const PluginIdentity identity{
      {'Z', 'K', 'M', '1'}, "Qel Matte", ffgl::kPluginTypeEffect, 2, 1, QEL_VERSION_MAJOR,
      QEL_VERSION_MINOR,
      "Person matte in the alpha channel", "", &CreateMatte};
  return identity;
}

}  // namespace qel
