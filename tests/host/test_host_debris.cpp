// Debris through plugMain as a host drives it: pieces break off a moving
// figure for every material, a still figure or the whole-frame scope spawns
// none, debris off gives the frame without debris, and two instances share
// the debris canvas without disturbing each other. The GL state is checked
// after every call by the fixture.
#include <algorithm>
#include <cmath>

#include "host_support.h"

namespace qeltest {
namespace {

using Settings = std::vector<std::pair<uint32_t, float>>;

int MaxDifference(const hostkit::Picture& a, const hostkit::Picture& b) {
  int d = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) d = std::max(d, std::abs(a.rgba[i] - b.rgba[i]));
  return d;
}

// Pixels off the figure (transparent input) where two outputs differ.
int ChangedOffTheBody(const hostkit::Picture& input, const hostkit::Picture& a,
                      const hostkit::Picture& b) {
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      // Output rows are top first, input rows too (both as pictures).
      if (input.At(x, y)[3] != 0) continue;
      for (int c = 0; c < 4; ++c)
        if (std::abs(a.At(x, y)[c] - b.At(x, y)[c]) > 8) {
          ++n;
          break;
        }
    }
  return n;
}

class HostDebrisTest : public HostTest {
 protected:
  // Runs the same frames through two instances, one with `with` and one
  // with `without`, and calls `check` with the input and both outputs.
  template <typename Check>
  void Compare(const Settings& with, const Settings& without, int frames, bool moving,
               Check&& check) {
    void* a = Instantiate();
    void* b = Instantiate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    SetAll(a, with);
    SetAll(b, without);
    for (int i = 0; i < frames; ++i) {
      const hostkit::Picture& in = UploadFigure(moving ? 6 * i : 12);
      const double t = 1.0 + i / 30.0;
      ASSERT_EQ(Frame(a, t, 0.3f), ffgl::kSuccess);
      const hostkit::Picture outA = Output();
      EXPECT_EQ(FirstInvalidPremultiplied(outA), "") << "frame " << i;
      ASSERT_EQ(Frame(b, t, 0.3f), ffgl::kSuccess);
      check(i, in, outA, Output());
    }
    Destroy(a);
    Destroy(b);
  }
};

const Settings kDebrisOn = {{kScope, kPerson}, {kDebris, 1.0f}, {kCollide, 1.0f}, {kGround, 1.0f}};

Settings With(Settings s, std::initializer_list<std::pair<uint32_t, float>> more) {
  s.insert(s.end(), more);
  return s;
}

TEST_F(HostDebrisTest, MovingFigureThrowsPiecesForEveryMaterial) {
  for (int material = 1; material <= 11; ++material) {
    SCOPED_TRACE(material);
    int off = 0;
    Compare(With(kDebrisOn, {{kMaterial, float(material)}}),
            With(kDebrisOn, {{kMaterial, kMaterialNone}}), 14, true,
            [&](int i, const hostkit::Picture& in, const hostkit::Picture& a,
                const hostkit::Picture& b) {
              if (i >= 4) off += ChangedOffTheBody(in, a, b);
            });
    EXPECT_GT(off, 0) << "no piece drawn off the body";
  }
}

TEST_F(HostDebrisTest, FloatOutputStaysFiniteAndValid) {
  UseTarget(kW, kH, GL_RGBA32F);
  void* a = Instantiate();
  ASSERT_NE(a, nullptr);
  for (int material : {3, 5, 7, 8, 9, 11}) {
    SetAll(a, With(kDebrisOn, {{kMaterial, float(material)}, {kInertia, 2.0f}}));
    for (int i = 0; i < 6; ++i) {
      UploadFigure(material * 5 + 4 * i);
      ASSERT_EQ(Frame(a, 2.0 + material + i / 24.0, 0.1f), ffgl::kSuccess);
      EXPECT_EQ(FirstInvalidFloat(OutputFloat()), "") << "material " << material << " frame " << i;
    }
  }
}

TEST_F(HostDebrisTest, NoPiecesWhereNothingBreaksOff) {
  const struct {
    const char* name;
    Settings with;
    bool moving;
  } kCases[] = {
      {"still figure, solid", With(kDebrisOn, {{kMaterial, 3}}), false},
      {"still figure, sparks", With(kDebrisOn, {{kMaterial, 9}}), false},
      {"whole frame scope", {{kScope, kFullFrame}, {kDebris, 1.0f}, {kMaterial, 2}}, true},
      {"debris 0", With(kDebrisOn, {{kMaterial, 2}, {kDebris, 0.0f}}), true},
      {"material none", With(kDebrisOn, {{kMaterial, kMaterialNone}}), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Settings without = c.with;
    without.push_back({kMaterial, kMaterialNone});
    Compare(c.with, without, 10, c.moving,
            [&](int i, const hostkit::Picture&, const hostkit::Picture& a,
                const hostkit::Picture& b) { EXPECT_LE(MaxDifference(a, b), 1) << "frame " << i; });
  }
}

TEST_F(HostDebrisTest, TurningDebrisOffGivesTheFrameWithout) {
  // Debris runs for a while, then Debris 0: frames as if it never ran.
  void* a = Instantiate();
  void* b = Instantiate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  SetAll(a, With(kDebrisOn, {{kMaterial, 2}}));
  SetAll(b, With(kDebrisOn, {{kMaterial, kMaterialNone}}));
  for (int frame = 0; frame < 16; ++frame) {
    if (frame == 8) Set(a, kDebris, 0.0f);
    UploadFigure(5 * frame);
    ASSERT_EQ(Frame(a, 1.0 + frame / 30.0, 0.2f), ffgl::kSuccess);
    const hostkit::Picture outA = Output();
    ASSERT_EQ(Frame(b, 1.0 + frame / 30.0, 0.2f), ffgl::kSuccess);
    if (frame >= 8) {
      EXPECT_LE(MaxDifference(outA, Output()), 1) << "frame " << frame;
    }
  }
}

TEST_F(HostDebrisTest, TwoInstancesShareTheCanvasUndisturbed) {
  // Instance a alone, then a new a interleaved with b (another material on
  // the same canvas): a's frames are the same.
  const Settings sa = With(kDebrisOn, {{kMaterial, 2}});
  const Settings sb = With(kDebrisOn, {{kMaterial, 9}, {kInertia, 2.0f}});
  std::vector<hostkit::Picture> alone;
  void* a = Instantiate();
  ASSERT_NE(a, nullptr);
  SetAll(a, sa);
  for (int i = 0; i < 10; ++i) {
    UploadFigure(6 * i);
    ASSERT_EQ(Frame(a, 1.0 + i / 30.0, 0.3f), ffgl::kSuccess);
    alone.push_back(Output());
  }
  Destroy(a);
  a = Instantiate();
  void* b = Instantiate();
  ASSERT_NE(b, nullptr);
  SetAll(a, sa);
  SetAll(b, sb);
  for (int i = 0; i < 10; ++i) {
    UploadFigure(6 * i);
    ASSERT_EQ(Frame(a, 1.0 + i / 30.0, 0.3f), ffgl::kSuccess);
    EXPECT_EQ(MaxDifference(Output(), alone[i]), 0) << "frame " << i;
    UploadFigure(6 * i + 3);
    ASSERT_EQ(Frame(b, 1.0 + i / 30.0, 0.3f), ffgl::kSuccess);
  }
}

}  // namespace
}  // namespace qeltest
