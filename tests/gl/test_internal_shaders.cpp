// Every internal pass shader and the effect vertex stage pass the reference
// GLSL 4.10 core front end, not only Mesa's compiler.
#include <gtest/gtest.h>

#include "embedded_text.h"
#include "shader_probe.h"

namespace {

struct Stage {
  const char* name;
  std::string_view text;
  const char* extension;
};

TEST(InternalShaders, PassTheReferenceValidator) {
  using namespace qel::embedded;
  const Stage stages[] = {
      {"quad_vs", quad_vs, ".vert"},
      {"effect_vertex", effect_vertex, ".vert"},
      {"mask_field_fs", mask_field_fs, ".frag"},
      {"field_blur_fs", field_blur_fs, ".frag"},
      {"stab_fs", stab_fs, ".frag"},
      {"field_stab_fs", field_stab_fs, ".frag"},
      {"copy_fs", copy_fs, ".frag"},
      {"debris_update_fs", debris_update_fs, ".frag"},
      {"debris_atlas_fs", debris_atlas_fs, ".frag"},
      {"debris_draw_fs", debris_draw_fs, ".frag"},
      {"debris_tiles_fs", debris_tiles_fs, ".frag"},
      {"motion_fs", motion_fs, ".frag"},
      {"reveal_fs", reveal_fs, ".frag"},
      {"physics_fs", physics_fs, ".frag"},
      {"inertia_fs", inertia_fs, ".frag"},
  };
  for (const Stage& s : stages) {
    std::string out;
    EXPECT_TRUE(shader_probe::ValidateShader(std::string(s.text), s.extension, &out))
        << s.name << "\n"
        << out;
  }
}

}  // namespace
