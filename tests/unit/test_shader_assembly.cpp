/*
 * Checks the text steps that turn an effect's shader into the main program. SafeMathRewrite swaps
 * chosen built-in calls for fx versions, and MainEffectText renames the effect's main and its
 * coordinate. WantsGenericInertia scans the text for inertia use. ComposeMainSource joins the
 * defines, the declarations, the embedded safe-math block, the common code, the effect and a
 * wrapper main, in that order.
 */
#include <gtest/gtest.h>

#include "embedded_text.h"
#include "framework/shader_assembly.h"

namespace qel {
namespace {

struct RewriteCase {
  const char* in;
  const char* out;
};

TEST(SafeMathRewrite, RewritesOnlyRealCalls) {
  // A name is rewritten only when the character before it is not a letter, digit, underscore or
  // dot, and the next character after spaces or tabs is '('. A newline stops that search. Comments
  // are not skipped, and names such as atan2 or inversesqrt are left alone.
  const RewriteCase cases[] = {
      {"x = pow( a, b );", "x = fxPow( a, b );"},
      {"x = pow\t(a, b);", "x = fxPow\t(a, b);"},
      {"x = pow\n(a, b);", "x = pow\n(a, b);"},  // a newline ends the search
      {"pow(a,b)", "fxPow(a,b)"},                // start of text is a boundary
      {"a.pow(b) + my_sqrt(c) + mypow(d) + inversesqrt(e)",
       "a.pow(b) + my_sqrt(c) + mypow(d) + inversesqrt(e)"},
      {"atan2(y, x)", "atan2(y, x)"},
      {"log2(x) + log(y)", "fxLog2(x) + fxLog(y)"},
      {"atan(y, x) + sqrt(v) + normalize(n)", "fxAtan(y, x) + fxSqrt(v) + fxNormalize(n)"},
      {"smoothstep(0.0, 1.0, x)", "fxSmoothstep(0.0, 1.0, x)"},
      {"float pow = 1.0; pow", "float pow = 1.0; pow"},  // not followed by '('
      {"// sqrt(x) in a comment", "// fxSqrt(x) in a comment"},
      {"2sqrt(x)", "2sqrt(x)"},  // a digit before the name
  };
  for (const auto& c : cases) EXPECT_EQ(SafeMathRewrite(c.in), c.out) << c.in;
}

TEST(SafeMathRewrite, IsIdempotent) {
  // A second pass changes nothing because each replacement spells the name with a capital after
  // fx, which the lowercase search does not match.
  const std::string once = SafeMathRewrite("pow(a,b)+smoothstep(0.,1.,x)+log2(y)+sqrt(z)");
  EXPECT_EQ(SafeMathRewrite(once), once);
}

TEST(ShaderAssembly, MainTextRenamesMainAndCoordinate) {
  // i_uv is replaced inside longer names too, so my_i_uv becomes my_fxUV.
  EXPECT_EQ(MainEffectText("void main() { vec2 p = i_uv; float my_i_uv; }"),
            "void fxMainQel() { vec2 p = fxUV; float my_fxUV; }");
  // Only the first main() is renamed, even in a comment.
  EXPECT_EQ(MainEffectText("// void main()\nvoid main() {}"), "// void fxMainQel()\nvoid main() {}");
  // Spacing around the parentheses blocks the rename.
  EXPECT_EQ(MainEffectText("void main ( ) {}"), "void main ( ) {}");
}

TEST(ShaderAssembly, GenericInertiaFollowsTheEffectText) {
  // Generic inertia is on unless the text holds lowercase inertia or bodyVel.
  EXPECT_TRUE(WantsGenericInertia("void main() {}"));
  EXPECT_FALSE(WantsGenericInertia("// no inertia here\nvoid main() {}"));
  EXPECT_FALSE(WantsGenericInertia("vec2 v = bodyVel(uv);"));
  EXPECT_TRUE(WantsGenericInertia("float Inertia2;"));  // case-sensitive
}

TEST(ShaderAssembly, ComposedTextOrder) {
  ComposeOptions o;
  o.make3D = true;
  o.motionReveal = false;
  const ComposedShaders c = ComposeMainSource("void main() { fragColor = vec4(pow(1.0, 2.0)); }", o);
  EXPECT_TRUE(c.genericInertia);
  const std::string& s = c.mainSource;
  const std::string head =
      "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0\n"
      "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\nuniform sampler2D inertiaField;\n"
      "uniform float fxInertiaPre;\n";
  ASSERT_EQ(s.substr(0, head.size()), head);
  // The safe-math block follows unchanged (it calls the built-ins itself).
  EXPECT_EQ(s.substr(head.size(), embedded::safe_math.size()), embedded::safe_math);
  const size_t common = s.find("QelFX common");
  const size_t effect = s.find("void fxMainQel()");
  // rfind picks the last main(), which is the wrapper.
  const size_t wrapper = s.rfind("void main()");
  ASSERT_NE(common, std::string::npos);
  ASSERT_NE(effect, std::string::npos);
  ASSERT_NE(wrapper, std::string::npos);
  EXPECT_LT(common, effect);
  EXPECT_LT(effect, wrapper);
  EXPECT_NE(s.find("fragColor = vec4(fxPow(1.0, 2.0));"), std::string::npos);
}

TEST(ShaderAssembly, DefinesFollowOptions) {
  ComposeOptions o;
  o.make3D = false;
  o.motionReveal = true;
  const ComposedShaders c = ComposeMainSource("void main() { vec2 v = bodyVel(i_uv); }", o);
  EXPECT_FALSE(c.genericInertia);
  // The defines lead the text in this order, with 0 or 1 taken from the options and from the
  // inertia scan.
  EXPECT_EQ(c.mainSource.rfind(
                "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1\n", 0),
            0u);
}

}  // namespace
}  // namespace qel
