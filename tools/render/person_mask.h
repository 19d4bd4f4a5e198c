// The person matte qelrender puts into the effect's input alpha when it is
// taken from files (--mask FILE): a second clip, a picture sequence, or one
// still picture, read frame by frame beside the input. The matte plugin's own
// chain (--mask auto) runs on the GL context and lives in main.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/picture.h"

namespace qelrender {

// Where a mask file's coverage comes from: its alpha, or its luma when the
// file has no alpha (its first frame is opaque everywhere).
enum class MaskChannel { kAlpha, kLuma };

// Coverage (0 = not the person, 255 = the person) of one straight-RGBA picture.
std::vector<uint8_t> Coverage(const hostkit::Picture& straight, MaskChannel channel);

// The channel a mask file is read from, decided on its first frame.
MaskChannel ChannelOf(const hostkit::Picture& firstStraight);

// Multiplies a premultiplied picture (colour and alpha) by the coverage:
// the person stays, everything else becomes transparent.
void ApplyCoverage(hostkit::Picture* premultiplied, const std::vector<uint8_t>& coverage);

// A mask file read in step with the input: a list of pictures (one picture is
// a still used for every frame), or a clip or sequence (m_%04d.png) read with
// FFmpeg.
class MaskFile {
 public:
  MaskFile();
  ~MaskFile();
  MaskFile(const MaskFile&) = delete;
  MaskFile& operator=(const MaskFile&) = delete;

  // Reads the first frame. False with a one-line reason.
  bool OpenPictures(const std::string& name, const std::vector<std::string>& files,
                    std::string* error);
  bool OpenClip(const std::string& path, std::string* error);
  int Width() const { return first_.width; }
  int Height() const { return first_.height; }
  const std::string& Path() const { return path_; }
  MaskChannel Channel() const { return channel_; }

  // The next frame's coverage. 1: a frame; 0: the file has no more frames;
  // -1: it could not be read (*error says why).
  int Next(std::vector<uint8_t>* coverage, std::string* error);
  // Frames handed out so far.
  int Count() const { return count_; }

 private:
  struct Clip;
  std::string path_;
  std::vector<std::string> pictures_;  // a list of pictures; one entry: a still
  std::unique_ptr<Clip> clip_;
  hostkit::Picture first_;  // straight, read by Open and handed out first
  bool Started(std::string* error);
  bool firstPending_ = false;
  MaskChannel channel_ = MaskChannel::kAlpha;
  int count_ = 0;
};

}  // namespace qelrender
