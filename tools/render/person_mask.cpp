/*
 * Turns a mask picture, picture sequence or video clip into per-pixel coverage bytes, and
 * multiplies a rendered premultiplied picture by them. MaskFile reads the first frame when it
 * opens its source, so that Started can reject an empty picture and pick the channel, alpha or
 * luma, that every later frame uses. Each Next call then yields one frame's coverage, in order,
 * and checks that the frame has the first frame's size. ApplyCoverage scales a premultiplied frame
 * by that coverage.
 */
#include "person_mask.h"

#include <algorithm>

#include "hostkit/picture_io.h"
#if defined(QELRENDER_HAVE_VIDEO)
#include "video_io.h"
#endif

namespace qelrender {

// The picture must be straight RGBA, four bytes per pixel. The weights sum to 65536, so white maps
// to 255, and adding 32768 rounds: pure green (0,255,0) gives (11952105 + 32768) >> 16 = 182.
std::vector<uint8_t> Coverage(const hostkit::Picture& straight, MaskChannel channel) {
  const size_t n = static_cast<size_t>(straight.width) * straight.height;
  std::vector<uint8_t> coverage(n);
  const uint8_t* p = straight.rgba.data();
  for (size_t i = 0; i < n; ++i, p += 4) {
    if (channel == MaskChannel::kAlpha) {
      coverage[i] = p[3];
    } else {
      // Rec. 709 luma of the stored colour, weights in 1/65536.
      const uint32_t y = 13933u * p[0] + 46871u * p[1] + 4732u * p[2];
      coverage[i] = static_cast<uint8_t>((y + 32768u) >> 16);
    }
  }
  return coverage;
}

// Any pixel that is not fully opaque makes alpha the coverage; a fully opaque first frame is read
// by its brightness instead.
MaskChannel ChannelOf(const hostkit::Picture& firstStraight) {
  for (size_t i = 3; i < firstStraight.rgba.size(); i += 4)
    if (firstStraight.rgba[i] != 255) return MaskChannel::kAlpha;
  return MaskChannel::kLuma;
}

// All four channels, alpha included, are scaled by m/255 with rounding, so the colour stays
// premultiplied: 200 at m = 128 becomes (25600 + 127) / 255 = 100. Pixels beyond the shorter of
// the two lengths are left as they are.
void ApplyCoverage(hostkit::Picture* premultiplied, const std::vector<uint8_t>& coverage) {
  uint8_t* p = premultiplied->rgba.data();
  const size_t n = std::min(coverage.size(), premultiplied->rgba.size() / 4);
  for (size_t i = 0; i < n; ++i, p += 4) {
    const uint32_t m = coverage[i];
    for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>((p[c] * m + 127u) / 255u);
  }
}

#if defined(QELRENDER_HAVE_VIDEO)
// Holds the video reader only in builds with video support; elsewhere it is empty, and OpenClip
// fails.
struct MaskFile::Clip {
  qelvideo::VideoReader reader;
};
#else
struct MaskFile::Clip {};
#endif

MaskFile::MaskFile() = default;
MaskFile::~MaskFile() = default;

// The name is used only in messages. The files are the already matched pictures in frame order,
// and only the first is read here.
bool MaskFile::OpenPictures(const std::string& name, const std::vector<std::string>& files,
                            std::string* error) {
  path_ = name;
  pictures_ = files;
  if (pictures_.empty()) {
    *error = "no mask picture matches " + name;
    return false;
  }
  if (!hostkit::ReadPicture(pictures_[0], &first_, error)) return false;
  return Started(error);
}

bool MaskFile::OpenClip(const std::string& path, std::string* error) {
  path_ = path;
#if defined(QELRENDER_HAVE_VIDEO)
  clip_ = std::make_unique<Clip>();
  if (!clip_->reader.Open(path, error)) return false;
  clip_->reader.StopAtDamage(true);  // a skipped frame would put the mask out of step
  double seconds = 0;
  // Next gives 1 for a frame and 0 at the end; any other result also fails the open.
  const int r = clip_->reader.Next(&first_, &seconds, error);
  if (r == 0) *error = "the mask " + path + " has no frames";
  if (r != 1) return false;
  return Started(error);
#else
  *error = "cannot read the mask \"" + path + "\": this build reads PNG and PAM pictures only";
  return false;
#endif
}

// Shared end of both opens: count_ restarts at 0, and the first picture is marked to be handed out
// by the first Next rather than read again.
bool MaskFile::Started(std::string* error) {
  if (first_.Empty()) {
    *error = "the mask " + path_ + " has an empty picture";
    return false;
  }
  channel_ = ChannelOf(first_);
  firstPending_ = true;
  count_ = 0;
  return true;
}

int MaskFile::Next(std::vector<uint8_t>* coverage, std::string* error) {
  hostkit::Picture picture;
  const hostkit::Picture* straight = &picture;
  // A single picture is reused for every frame, so a still mask never runs out. In a sequence,
  // count_ indexes the next file: the first call gives first_ and leaves count_ at 1, so the
  // second call reads files[1]; past the last file the result is 0.
  if (firstPending_ || pictures_.size() == 1) {
    firstPending_ = false;
    straight = &first_;
  } else if (!pictures_.empty()) {
    if (static_cast<size_t>(count_) >= pictures_.size()) return 0;
    if (!hostkit::ReadPicture(pictures_[static_cast<size_t>(count_)], &picture, error)) return -1;
  } else {
#if defined(QELRENDER_HAVE_VIDEO)
    double seconds = 0;
    const int r = clip_->reader.Next(&picture, &seconds, error);
    if (r != 1) return r;
#else
    return 0;
#endif
  }
  // The frame number in the message counts from 0.
  if (straight->width != first_.width || straight->height != first_.height) {
    *error = "the mask " + path_ + " changes size at frame " + std::to_string(count_);
    return -1;
  }
  *coverage = Coverage(*straight, channel_);
  ++count_;
  return 1;
}

}  // namespace qelrender
