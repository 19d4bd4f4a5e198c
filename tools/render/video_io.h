// Video files for qelrender, through Debian's FFmpeg libraries: any file or
// stream libavformat opens is decoded with libavcodec and converted with
// libswscale into straight RGBA pictures with their times; clips are written
// by file name (.mp4 H.264 over a matte colour, .mov ProRes 4444 or PNG with
// alpha, .webm VP9 with alpha), with the input's audio copied when the
// container takes it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "hostkit/picture.h"

namespace qelvideo {

class VideoReader {
 public:
  VideoReader();
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // Opens the first video stream of `path`. False with a one-line reason;
  // Truncated() then says whether the file is a video cut short before
  // anything in it can be decoded (an MP4 or MOV whose index was never written).
  bool Open(const std::string& path, std::string* error);
  bool Truncated() const;

  // Opens a camera (v4l2 on Linux) through FFmpeg's device layer; frame times
  // are the camera's own timestamps. 0 in `options` leaves the camera's choice.
  struct CameraOptions {
    int width = 0, height = 0;
    double fps = 0;
  };
  bool OpenCamera(const std::string& device, const CameraOptions& options, std::string* error);

  int Width() const;
  int Height() const;
  // Frames per second as the file states it (0 when unknown), and the frame
  // count the file states or its duration implies (0 when unknown).
  double FrameRate() const;
  int64_t FrameCountHint() const;
  bool HasAlpha() const;

  // The next picture (straight RGBA, rows top first) and its time in seconds
  // from the first frame. 1: a frame; 0: the end; -1: the stream is broken,
  // *error says where (frame index and time).
  //
  // Damage is decoded past as ffmpeg does: a packet the decoder refuses is
  // skipped and counted, a frame it repaired (concealed) is kept and counted,
  // a stream that stops before the length its container states is noted at the
  // end. With StopAtDamage(true) the first damage is -1 instead (a mask file,
  // which must stay in step with its input frame for frame).
  int Next(hostkit::Picture* straight, double* seconds, std::string* error);
  void StopAtDamage(bool stop);

  // What was decoded past so far.
  struct Damage {
    int64_t skippedPackets = 0;   // refused by the decoder and left out
    int64_t concealedFrames = 0;  // kept, with areas the decoder filled in
    std::string first;            // where the first was and the decoder's reason
    bool endedEarly = false;      // the stream stopped before its stated length
    int64_t statedFrames = 0;     // the container's frame count (or duration x rate)
    double statedSeconds = 0;     // the container's duration, 0 when unknown
    bool Any() const { return skippedPackets > 0 || concealedFrames > 0 || endedEarly; }
  };
  const Damage& DamageSeen() const;
  int64_t FramesDecoded() const;
  // One line about the damage ("" when there was none), for the end of a render.
  std::string DamageSummary() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether an input names a camera: a character device, or a /dev/video* or
// /dev/v4l/ path (which need not exist, so that a missing camera is reported as one).
bool IsCamera(const std::string& path);

enum class Container { kNone, kMp4, kMov, kWebm };

// The container a file name asks for; kNone for anything else.
Container ContainerFor(const std::string& path);

struct WriterOptions {
  std::string codec;                       // "" = the container's default; mov: "prores" or "png"
  uint8_t matte[3] = {0, 0, 0};            // what .mp4 frames are composited over
  double frameRate = 30.0;                 // nominal rate for the stream header
  const VideoReader* audioFrom = nullptr;  // copy this input's audio when the container takes it
};

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Creates the file and writes its header. False with a one-line reason
  // (unknown codec, odd size for H.264, ...); nothing is left behind then.
  bool Open(const std::string& path, int width, int height, const WriterOptions& options,
            std::string* error);
  // One premultiplied frame shown at `seconds` (from the start of the clip).
  bool Write(const hostkit::Picture& premultiplied, double seconds, std::string* error);
  // Input audio up to `untilSeconds` of the clip, when audio is copied.
  bool CopyAudio(double untilSeconds, std::string* error);
  // Flushes the encoder and writes the trailer, so the file plays.
  bool Finish(std::string* error);

  // What was decided about audio, for the summary ("copied aac", "no audio", ...).
  const std::string& AudioNote() const;
  const std::string& CodecName() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Straight colour from premultiplied (rgb / a rounded, black where a is 0).
void Unpremultiply(hostkit::Picture* picture);

// "RRGGBB", "#RRGGBB" or a few names (black, white, grey, green, blue).
bool ParseColour(const std::string& text, uint8_t rgb[3]);

}  // namespace qelvideo
