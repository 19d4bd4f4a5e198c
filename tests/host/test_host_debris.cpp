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
  // The outputs of one instance with `settings` over `frames` frames of the
  // figure (walking, or standing still), each checked for valid colour.
  std::vector<hostkit::Picture> Run(const Settings& settings, int frames, bool moving) {
    std::vector<hostkit::Picture> out;
    void* a = Instantiate();
    EXPECT_NE(a, nullptr);
    if (!a) return out;
    SetAll(a, settings);
    for (int i = 0; i < frames; ++i) {
      inputs_.push_back(UploadFigure(moving ? 6 * i : 12));
      EXPECT_EQ(Frame(a, 1.0 + i / 30.0, 0.3f), ffgl::kSuccess);
      out.push_back(Output());
      EXPECT_EQ(FirstInvalidPremultiplied(out.back()), "") << "frame " << i;
    }
    Destroy(a);
    return out;
  }
  std::vector<hostkit::Picture> inputs_;
};

const Settings kDebrisOn = {{kScope, kPerson}, {kDebris, 1.0f}, {kCollide, 1.0f}, {kGround, 1.0f}};

Settings With(Settings s, std::initializer_list<std::pair<uint32_t, float>> more) {
  s.insert(s.end(), more);
  return s;
}

TEST_F(HostDebrisTest, MovingFigureThrowsPiecesForEveryMaterial) {
  constexpr int kFrames = 7;
  const auto without = Run(With(kDebrisOn, {{kMaterial, kMaterialNone}}), kFrames, true);
  const std::vector<hostkit::Picture> inputs = inputs_;
  ASSERT_EQ(without.size(), size_t(kFrames));
  for (int material = 1; material <= 11; ++material) {
    SCOPED_TRACE(material);
    const auto with = Run(With(kDebrisOn, {{kMaterial, float(material)}}), kFrames, true);
    ASSERT_EQ(with.size(), size_t(kFrames));
    int off = 0;
    for (int i = 3; i < kFrames; ++i) off += ChangedOffTheBody(inputs[i], with[i], without[i]);
    EXPECT_GT(off, 0) << "no piece drawn off the body";
  }
}

TEST_F(HostDebrisTest, FloatOutputStaysFiniteAndValid) {
  UseTarget(kW, kH, GL_RGBA32F);
  void* a = Instantiate();
  ASSERT_NE(a, nullptr);
  for (int material : {5, 7, 9, 11}) {
    SetAll(a, With(kDebrisOn, {{kMaterial, float(material)}, {kInertia, 2.0f}}));
    for (int i = 0; i < 4; ++i) {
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
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Settings without = c.with;
    without.push_back({kMaterial, kMaterialNone});
    const auto a = Run(c.with, 6, c.moving);
    const auto b = Run(without, 6, c.moving);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_LE(MaxDifference(a[i], b[i]), 1) << "frame " << i;
  }
}

TEST_F(HostDebrisTest, TurningDebrisOffGivesTheFrameWithout) {
  // Debris runs for a while, then Debris 0: frames as if it never ran.
  const auto without = Run(With(kDebrisOn, {{kMaterial, kMaterialNone}}), 12, true);
  void* a = Instantiate();
  ASSERT_NE(a, nullptr);
  SetAll(a, With(kDebrisOn, {{kMaterial, 2}}));
  for (int frame = 0; frame < 12; ++frame) {
    if (frame == 6) Set(a, kDebris, 0.0f);
    UploadFigure(6 * frame);
    ASSERT_EQ(Frame(a, 1.0 + frame / 30.0, 0.3f), ffgl::kSuccess);
    if (frame >= 6) {
      EXPECT_LE(MaxDifference(Output(), without[frame]), 1) << "frame " << frame;
    }
  }
}

TEST_F(HostDebrisTest, TwoInstancesShareTheCanvasUndisturbed) {
  // Instance a alone, then a new a interleaved with b (another material on
  // the same canvas): a's frames are the same.
  const Settings sa = With(kDebrisOn, {{kMaterial, 2}});
  const Settings sb = With(kDebrisOn, {{kMaterial, 9}, {kInertia, 2.0f}});
  const auto alone = Run(sa, 8, true);
  void* a = Instantiate();
  void* b = Instantiate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  SetAll(a, sa);
  SetAll(b, sb);
  for (int i = 0; i < 8; ++i) {
    UploadFigure(6 * i);
    ASSERT_EQ(Frame(a, 1.0 + i / 30.0, 0.3f), ffgl::kSuccess);
    EXPECT_EQ(MaxDifference(Output(), alone[i]), 0) << "frame " << i;
    UploadFigure(6 * i + 3);
    ASSERT_EQ(Frame(b, 1.0 + i / 30.0, 0.3f), ffgl::kSuccess);
  }
}

}  // namespace
}  // namespace qeltest
