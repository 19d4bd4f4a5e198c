// qelrender's clip writing and reading: a generated clip with alpha through
// each container and back, timestamps kept, bad names refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "video_io.h"
#include "video_support.h"

namespace {

// A premultiplied frame: a square that moves with k over a vertical alpha
// ramp (transparent at the top, opaque at the bottom) of orange.
hostkit::Picture Generated(int k, int w, int h) {
  // Each channel is stored premultiplied and rounded to nearest by (c*a+127)/255: orange red 240
  // at alpha 128 gives 30847/255, stored as 120. The square spans x from 4+4k to 20+4k and y from
  // 8 to 24, so for k up to 5 it stays inside the 64x48 frame.
  hostkit::Picture p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.At(x, y);
      const bool square = x >= 4 + 4 * k && x < 20 + 4 * k && y >= 8 && y < 24;
      // Alpha runs from 0 on the top row to 255 on the bottom one; for h=48, row 47 gives
      // 47*255/47 = 255. h must be at least 2, or the divisor is zero.
      const int a = square ? 255 : y * 255 / (h - 1);
      const int r = square ? 30 : 240, g = square ? 200 : 120, b = square ? 60 : 20;
      px[0] = uint8_t((r * a + 127) / 255);
      px[1] = uint8_t((g * a + 127) / 255);
      px[2] = uint8_t((b * a + 127) / 255);
      px[3] = uint8_t(a);
    }
  }
  return p;
}

struct Case {
  const char* name;
  const char* codec;
  // Colour is compared only where the expected alpha is above 200 (see the check below), because
  // straight colour under low alpha is too coarse to compare.
  int colourTolerance;  // on straight colour where alpha is high
  int alphaTolerance;
  // Also the value HasAlpha() must report on reading back.
  bool alpha;  // false: composited over the matte
};

class ClipRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(ClipRoundTrip, FramesAlphaAndTimesComeBack) {
  const Case& c = GetParam();
  const int w = 64, h = 48;
  const std::string path = qeltest::Scratch(std::string("roundtrip-") + c.name) + "/" + c.name;
  // Uneven steps: the times written are the times read.
  const double times[] = {0.0, 0.04, 0.1, 0.14, 0.3, 0.34};
  {
    qelvideo::VideoWriter writer;
    qelvideo::WriterOptions options;
    options.codec = c.codec;
    options.frameRate = 25;
    // Only the opaque case uses this: the expected frame below adds 255 minus alpha to blue alone,
    // so the matte here is blue only.
    options.matte[2] = 255;  // blue under .mp4
    std::string error;
    ASSERT_TRUE(writer.Open(path, w, h, options, &error)) << error;
    for (int k = 0; k < 6; ++k)
      ASSERT_TRUE(writer.Write(Generated(k, w, h), times[k], &error)) << error;
    ASSERT_TRUE(writer.Finish(&error)) << error;
  }
  qelvideo::VideoReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  EXPECT_EQ(reader.Width(), w);
  EXPECT_EQ(reader.Height(), h);
  EXPECT_EQ(reader.HasAlpha(), c.alpha);
  hostkit::Picture got;
  double t = -1;
  for (int k = 0; k < 6; ++k) {
    // Next returns 1 for each frame and 0 once the clip is exhausted, as the last check of this
    // test requires.
    ASSERT_EQ(reader.Next(&got, &t, &error), 1) << "frame " << k << " " << error;
    EXPECT_NEAR(t, times[k], 1e-3) << "frame " << k;
    hostkit::Picture want = Generated(k, w, h);
    if (c.alpha) {
      // A clip with alpha reads back as straight colour, so the premultiplied reference is
      // converted before comparing.
      qelvideo::Unpremultiply(&want);
    } else {
      for (size_t i = 0; i < want.rgba.size(); i += 4) {
        // This composites over the blue matte: a transparent top-row pixel (0,0,0,0) becomes
        // (0,0,255,255), while an opaque bottom-row pixel is left unchanged.
        want.rgba[i + 2] = uint8_t(std::min(255, want.rgba[i + 2] + 255 - want.rgba[i + 3]));
        want.rgba[i + 3] = 255;
      }
    }
    // Inside the square, on the opaque bottom row and on the transparent top row.
    for (auto [x, y] : {std::pair{12 + 4 * k, 16}, std::pair{60, h - 1}, std::pair{60, 0}}) {
      const uint8_t* a = got.At(x, y);
      const uint8_t* b = want.At(x, y);
      EXPECT_NEAR(a[3], b[3], c.alphaTolerance)
          << c.name << " frame " << k << " at " << x << "," << y;
      if (b[3] > 200) {
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_NEAR(a[ch], b[ch], c.colourTolerance)
              << c.name << " frame " << k << " at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(reader.Next(&got, &t, &error), 0);
}

// PNG is lossless, so the difference allowed is 1. The H.264 case allows an alpha difference of 0
// because both the read and the expected alpha are 255.
INSTANTIATE_TEST_SUITE_P(Containers, ClipRoundTrip,
                         ::testing::Values(Case{"png.mov", "png", 1, 0, true},
                                           Case{"prores.mov", "", 6, 2, true},
                                           Case{"vp9.webm", "", 16, 12, true},
                                           Case{"h264.mp4", "", 16, 0, false}),
                         [](const auto& info) {
                           // Test names may not contain '.', so for example "png.mov" becomes
                           // "png_mov".
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

TEST(ClipWriter, RefusesWhatItCannotWrite) {
  const std::string dir = qeltest::Scratch("refuse");
  qelvideo::WriterOptions options;
  std::string error;
  {
    qelvideo::VideoWriter writer;
    EXPECT_FALSE(writer.Open(dir + "/clip.avi", 64, 48, options, &error));
    EXPECT_NE(error.find(".mp4, .mov or .webm"), std::string::npos) << error;
  }
  {
    qelvideo::VideoWriter writer;
    EXPECT_FALSE(writer.Open(dir + "/odd.mp4", 63, 48, options, &error));
    EXPECT_NE(error.find("even"), std::string::npos) << error;
  }
  {
    qelvideo::VideoWriter writer;
    // Options are shared across the three blocks, so this codec stays set from here onward.
    options.codec = "vp9";
    EXPECT_FALSE(writer.Open(dir + "/clip.mov", 64, 48, options, &error));
    EXPECT_NE(error.find("ProRes"), std::string::npos) << error;
  }
  // Each refusal happens before anything is created, so the folder must still be empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(ClipReader, MissingAndNonVideoFilesSayWhy) {
  const std::string dir = qeltest::Scratch("reader");
  qelvideo::VideoReader missing;
  std::string error;
  EXPECT_FALSE(missing.Open(dir + "/nothing.mp4", &error));
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
  std::ofstream(dir + "/notes.mp4") << "this is not a video\n";
  qelvideo::VideoReader text;
  EXPECT_FALSE(text.Open(dir + "/notes.mp4", &error));
  EXPECT_NE(error.find("notes.mp4"), std::string::npos) << error;
}

TEST(Colours, MatteNamesAndHex) {
  uint8_t rgb[3];
  ASSERT_TRUE(qelvideo::ParseColour("#1A2b3C", rgb));
  EXPECT_EQ(rgb[0], 0x1a);
  EXPECT_EQ(rgb[2], 0x3c);
  ASSERT_TRUE(qelvideo::ParseColour("white", rgb));
  EXPECT_EQ(rgb[1], 255);
  // Five digits without a leading '#' are neither hex nor a name.
  EXPECT_FALSE(qelvideo::ParseColour("12345", rgb));
  EXPECT_FALSE(qelvideo::ParseColour("purple-ish", rgb));
}

}  // namespace
