// Every internal pass shader and the effect vertex stage pass the reference
// GLSL 4.10 core front end, not only Mesa's compiler.
#include <gtest/gtest.h>

#include "debris/debris.h"
#include "embedded_text.h"
#include "draw_text.h"
#include "host_text.h"
#include "draw/pass.h"
#include "shader_probe.h"

namespace {

// One shader to check: a label for failure messages, the full source text, and the file extension
// that tells the validator which stage it is.
struct Stage {
  const char* name;
  std::string text;
  const char* extension;
};

TEST(InternalShaders, PassTheReferenceValidator) {
  using namespace qel::embedded;
  // Several texts are checked after WithFiniteHistory or WithDefines, so the validator sees them
  // as composed rather than raw. stab_fs is checked both without and with STAB_FETCH defined. The
  // generated debris draw text is checked for presets 0, 2 and 9 of kMaterialPresets.
  const Stage stages[] = {
      {"quad_vs", std::string(quad_vs), ".vert"},
      {"effect_vertex", std::string(effect_vertex), ".vert"},
      {"mask_field_fs", qel::WithFiniteHistory(mask_field_fs), ".frag"},
      {"field_blur_fs", std::string(field_blur_fs), ".frag"},
      {"stab_fs", qel::WithFiniteHistory(stab_fs), ".frag"},
      {"stab_fs_fetch", qel::WithDefines(qel::WithFiniteHistory(stab_fs), "#define STAB_FETCH 1\n"),
       ".frag"},
      {"field_stab_fs", qel::WithFiniteHistory(field_stab_fs), ".frag"},
      {"copy_fs", std::string(copy_fs), ".frag"},
      {"motion_fs", qel::WithFiniteHistory(motion_fs), ".frag"},
      {"reveal_fs", qel::WithFiniteHistory(reveal_fs), ".frag"},
      {"physics_grad_fs", std::string(physics_grad_fs), ".frag"},
      {"reveal_raw_fs", std::string(reveal_raw_fs), ".frag"},
      {"physics_fs", std::string(physics_fs), ".frag"},
      {"physics_store_fs", qel::WithFiniteHistory(physics_store_fs), ".frag"},
      {"inertia_fs", std::string(inertia_fs), ".frag"},
      {"debris_update_fs", qel::WithFiniteHistory(debris_update_fs), ".frag"},
      {"debris_atlas_fs", std::string(debris_atlas_fs), ".frag"},
      {"debris_draw_fs", std::string(debris_draw_fs), ".frag"},
      {"debris_tiles_fs", std::string(debris_tiles_fs), ".frag"},
      {"debris_copy_fs", std::string(debris_copy_fs), ".frag"},
      {"debris_orient_fs", std::string(debris_orient_fs), ".frag"},
      {"debris_tiles_vs", std::string(debris_tiles_vs), ".vert"},
      {"debris_draw_fs Fragment",
       qel::DebrisKindDrawText(qel::DebrisDrawKind(qel::kMaterialPresets[0])), ".frag"},
      {"debris_draw_fs Leaf Paper",
       qel::DebrisKindDrawText(qel::DebrisDrawKind(qel::kMaterialPresets[2])), ".frag"},
      {"debris_draw_fs Digital",
       qel::DebrisKindDrawText(qel::DebrisDrawKind(qel::kMaterialPresets[9])), ".frag"},
      {"input_copy_fs", qel::WithFiniteHistory(input_copy_fs), ".frag"},
  };
  // EXPECT_TRUE rather than ASSERT_TRUE keeps the loop running, so one run reports every failing
  // stage. Each failure prints the stage's label followed by the validator output collected in
  // out.
  for (const Stage& s : stages) {
    std::string out;
    EXPECT_TRUE(shader_probe::ValidateShader(std::string(s.text), s.extension, &out))
        << s.name << "\n"
        << out;
  }
}

}  // namespace
