/*
 * Declares the Vantrel effect's parameters, hands its embedded shader text to the framework, and
 * publishes one static identity record whose factory creates a new instance.
 */
#include "effects/vantrel.h"

#include "embedded_text.h"
#include "host/ffgl.h"
#include "host/registration.h"
#include "qel_version.h"

namespace qel {

KELD_Vantrel::KELD_Vantrel() {
  params_.AddRange("Hue", 0.7f, 0.0f, 1.0f);
  params_.AddRange("Bg_Hue", 0.02f, 0.0f, 1.0f);
  params_.AddRange("Cycle", 0.3f, 0.0f, 3.0f);
  params_.AddRange("Glitter", 0.5f, 0.0f, 1.0f);
  params_.AddRange("Lines", 0.6f, 0.0f, 1.0f);
  params_.AddRange("Keep", 0.2f, 0.0f, 1.0f);
  params_.AddRange("Background", 0.0f, 0.0f, 1.0f);
  params_.AddRange("Volume_3D", 0.0f, 0.0f, 1.0f);
  params_.AddRange("Mix", 1.0f, 0.0f, 1.0f);
  // Called after the effect's own parameters so the framework's follow them; material row 6
  // becomes the Auto row, and mask default 2 starts Scope at Full Frame.
  SetEffectShader(embedded::vantrel, /*make3D=*/1, /*autoMaterial=*/6, /*maskDefault=*/2);
}

KELD_Vantrel::~KELD_Vantrel() = default;

namespace {
Plugin* CreateVantrel() { return new KELD_Vantrel(); }
}  // namespace

const PluginIdentity& RegisteredPlugin() {
  static const PluginIdentity identity{
      {'Z', 'K', '3', '1'}, "Qel Vantrel", ffgl::kPluginTypeEffect, 2, 1, QEL_VERSION_MAJOR,
      QEL_VERSION_MINOR, "", "", &CreateVantrel};
  return identity;
}

}  // namespace qel
