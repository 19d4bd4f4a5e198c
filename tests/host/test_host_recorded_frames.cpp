// Whole frames of a few feature states against the bytes recorded from an
// earlier build: work that only makes the frame cheaper must not change the
// picture. The recorded values are FNV-1a hashes of the last two frames of
// each state, recorded once per driver the tests run on (llvmpipe and zink
// round and fuse differently); an unknown driver is skipped.
//
// To compare two builds pixel by pixel instead, write one build's frames and
// compare the other's against them (the largest difference is reported):
//   QEL_TEST_PLUGIN=/other/build/QelVantrel.so QEL_FRAME_DUMP=/tmp/frames
//     build/tests/qel_host_tests --gtest_filter='*RecordedFrames*'
//   QEL_FRAME_DUMP=/tmp/frames build/tests/qel_host_tests --gtest_filter='*RecordedFrames*'
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host_support.h"

namespace qeltest {
namespace {

// The drivers the hashes were recorded on, in the order of each case's hashes.
constexpr const char* kRecordedOn[] = {"llvmpipe (LLVM 15.0.6, 256 bits)",
                                       "zink (llvmpipe (LLVM 15.0.6, 256 bits))"};

uint64_t Fnv1a(const std::vector<uint8_t>& bytes, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

TEST_F(HostTest, RecordedFramesOfTheFeatureStates) {
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, float>> settings;
    uint64_t recorded[2];  // per driver of kRecordedOn
  } kCases[] = {
      {"default", {}, {0x1da0ee420adca4b8ull, 0x9349c3390b13713full}},
      {"Scope Person", {{kScope, kPerson}, {kBackground, 0.3f}}, {0x463ac50db081d834ull, 0x76cbb6223f5aa87full}},
      {"Studio 3D 1", {{kStudio3D, 1}}, {0x04d89f1a19f441e5ull, 0xa108a5cfb84a575dull}},
      {"Volume 3D 1, Luma Key",
       {{kVolume3D, 1}, {kScope, kPerson}, {kMaskSource, kLumaSource}},
       {0x67fa533e635af4d2ull, 0xfe662697c195461dull}},
      {"Motion Mode on", {{kMotionMode, 1}, {kScope, kPerson}}, {0x5501758165d079eaull, 0xb1ffe71afe7e7d5bull}},
      {"Motion Mode on, Inertia 0", {{kMotionMode, 1}, {kInertia, 0}}, {0x1ce88e8c86b87fc8ull, 0x1ce88e8c86b87fc8ull}},
      {"Render Scale 50%", {{kRenderScale, kScale50}}, {0xcf1054032eb16a08ull, 0xcf1054032eb16a08ull}},
  };
  const char* dump = std::getenv("QEL_FRAME_DUMP");
  const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  int driver = -1;
  for (int d = 0; d < 2; ++d) driver = renderer == kRecordedOn[d] ? d : driver;
  // CI names the driver it means to test, so that a fallback cannot pass.
  if (const char* want = std::getenv("QEL_EXPECT_RENDERER")) {
    ASSERT_NE(renderer.find(want), std::string::npos) << renderer;
  }
  if (!dump && driver < 0) GTEST_SKIP() << "no frames recorded on " << renderer;
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  int frame = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetToDefaults(instance);
    SetAll(instance, c.settings);
    std::vector<uint8_t> last;
    for (int i = 0; i < 4; ++i, ++frame) {
      UploadFigure(frame * 3);  // a walking figure: motion, physics and inertia at work
      ASSERT_EQ(Frame(instance, 2.0 + frame * 0.13, std::fmod(frame * 0.29f, 1.0f)),
                ffgl::kSuccess);
      if (i >= 2) {
        const std::vector<uint8_t>& px = Output().rgba;
        last.insert(last.end(), px.begin(), px.end());
      }
    }
    if (!dump) {
      EXPECT_EQ(Fnv1a(last), c.recorded[driver]) << "0x" << std::hex << Fnv1a(last);
      continue;
    }
    const std::string path = std::string(dump) + "/" + c.name + ".rgba";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(last.data()),
                 static_cast<std::streamsize>(last.size()));
      continue;
    }
    std::vector<uint8_t> ref((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    ASSERT_EQ(ref.size(), last.size());
    size_t differ = 0;
    int largest = 0;
    for (size_t k = 0; k < ref.size(); ++k) {
      const int d = std::abs(int(ref[k]) - int(last[k]));
      differ += d != 0;
      largest = std::max(largest, d);
    }
    std::printf("%-28s %zu of %zu bytes differ, largest %d/255\n", c.name, differ, ref.size(),
                largest);
  }
}

}  // namespace
}  // namespace qeltest
