// Qel Matte: turns a picture into a person matte in the alpha channel, for
// effects that read the person from alpha (Qel Vantrel's Mask Source "Alpha
// (Mattix)") to run after it. The person comes from a background model of a
// static camera, from a person network run in the plugin's own passes, or
// from both (the "Method" parameter).
#pragma once
#include "host/plugin.h"
#include "matte/matte_model.h"

namespace qel {

class QelMatte : public Plugin {
 public:
  // Parameter indices, in the order the host is shown them.
  enum ParamIndex : uint32_t {
    kLearn, kSensitivity, kAdapt, kSoftness, kShadows, kView, kMethod
  };

  QelMatte();
  ~QelMatte() override;

 protected:
  bool Setup() override;
  uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override;
  void Cleanup() override;

 private:
  friend struct QelMatteTestPeer;
  void OutputPass(const ffgl::TextureStruct& input, bool analysed, const MatteSettings& s);
  // Makes the network from `model` (the embedded person model in Setup).
  void CreateNetwork(const nn::ModelTable& model);
  // The method this frame runs: `asked`, or "Background" once the network
  // has failed (said once on the standard error stream).
  MatteMethod MethodToRun(MatteMethod asked);
  // One draw of the output: with the main program over the whole target
  // (`edgeBlocks` -1), or with blockPrograms_[edgeBlocks] over the blocks
  // whose edge flag is `edgeBlocks`.
  void DrawOutput(Program& p, const ffgl::TextureStruct& input, bool analysed,
                  const MatteSettings& s, int edgeBlocks);

  MatteModel model_;
  // Made in Setup, its programs compiled in the background from then on.
  // The first frame that uses it waits for what is left of that compile
  // (once per instance: with the default method, the instance's first
  // frame), so every frame of a clip has the network's person whatever the
  // driver's speed; turning Method later never waits. Once it has failed
  // (made or compiled), the methods that use it run the background model.
  nn::PersonNet net_;
  bool netFailed_ = false;
  // The "Output" view drawn block by block: [0] without the score (no
  // edge), [1] with it.
  Program blockPrograms_[2];
  double prevHostTime_ = -1.0;
};

// The output pass's fragment text (after the effect header): the shadow
// helper and the output.
std::string MatteOutputText();

}  // namespace qel
