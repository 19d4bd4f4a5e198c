/*
 * Reads video clips, picture sequences and v4l2 cameras through FFmpeg, and writes rendered frames
 * into .mp4, .mov or .webm clips. VideoReader::Open sets up the demuxer and decoder. Each Next
 * call then pulls packets until one frame decodes, converts it to packed RGBA with swscale and
 * timestamps it relative to the first frame. Along the way it counts damaged packets and repaired
 * frames, which DamageSummary reports. VideoWriter::Open picks the encoder from the file
 * extension. Write turns each premultiplied frame into the container's form and encodes it,
 * CopyAudio drains the reader's queued audio packets up to a time, and Finish flushes and closes
 * the file. The writer keeps a pointer to the reader's Impl and sets its keepAudio flag, so the
 * reader must stay alive while the writer copies audio.
 */
#include "video_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
#if defined(QELVIDEO_HAVE_DEVICES)
#include <libavdevice/avdevice.h>
#endif
}
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

namespace qelvideo {
namespace {

// The buffer starts zeroed, so the returned string is well formed even if nothing is written into
// it.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Each char is cast to unsigned char first, because passing a negative char to std::tolower is
// undefined.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// av_packet_free takes a pointer to the pointer, so the deleter passes the address of its own
// copy. The unique_ptr then frees the packet when it goes out of scope.
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// The YUV matrix a frame was made with; unspecified ones follow the usual
// convention of their size.
int SwsColourspace(AVColorSpace space, int height) {
  // BT.470BG and SMPTE 170M share one matrix, so both map to ITU-601. In the default branch, an
  // untagged 1080-line frame gets 709 and an untagged 480-line frame gets 601.
  switch (space) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

// FFmpeg's own log lines are off: what goes wrong comes back as one line of ours.
void QuietLibraries() {
  // A function-local static is initialised only once, so the several Open calls that use it set
  // the log level a single time.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
}

// An ISO media file (MP4, MOV, M4V, 3GP) whose top-level boxes run past the
// end of the file: it was cut short. `where` names the box it ends inside.
bool IsoFileEndsEarly(const std::string& path, std::string* where) {
  // Walks the top-level boxes. Each starts with a 32-bit big-endian size and a four-letter type.
  // For example, in a 1000-byte file, a 32-byte ftyp followed by a 2000-byte mdat at offset 32
  // gives 32 + 2000 > 1000, so `where` becomes inside its "mdat" box, 968 of 2000 bytes.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  static const char* kTopLevel[] = {"ftyp", "wide", "free", "skip", "mdat", "moov", "pnot"};
  uint64_t at = 0;
  bool first = true, cut = false;
  // If file_size failed, ec is set and the loop never runs, so the answer is false. A box header
  // needs at least 8 bytes left in the file.
  while (!ec && at + 8 <= size) {
    unsigned char h[16];
    if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(h, 1, 8, f) != 8) break;
    uint64_t box = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
    const std::string type(reinterpret_cast<const char*>(h + 4), 4);
    // Only the first box's type is checked. An unknown first type means the file is left to the
    // generic error messages.
    if (first && std::none_of(std::begin(kTopLevel), std::end(kTopLevel),
                              [&](const char* t) { return type == t; }))
      break;  // not an ISO media file
    first = false;
    // A size of 1 means the real size follows as a 64-bit big-endian value in the next 8 bytes.
    if (box == 1) {
      if (std::fread(h + 8, 1, 8, f) != 8) break;
      box = 0;
      for (int k = 8; k < 16; ++k) box = (box << 8) | h[k];
    }
    if (box == 0) break;  // runs to the end of the file by definition
    if (box < 8) break;   // not a box: some other damage
    if (at + box > size) {
      *where = "inside its \"" + type + "\" box, " + std::to_string(size - at) + " of " +
               std::to_string(box) + " bytes";
      cut = true;
      break;
    }
    at += box;
  }
  std::fclose(f);
  return cut;
}

// Whether a local file reads from start to end without a system error.
bool ReadsToTheEnd(const std::string& path) {
  // Anything that is not a regular file, such as a URL, a pattern or a device, returns false.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> chunk(1 << 20);
  // Reads in 1 MiB chunks until a short read. ferror then tells a read error apart from a plain
  // end of file.
  while (std::fread(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Formats flagged as RGB and single-component grey formats are excluded, so YUV colour matrices
// are only set for formats that have one.
bool IsYuv(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

}  // namespace

// --- Reading -------------------------------------------------------------------

struct VideoReader::Impl {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  int audioStream = -1;
  // Filled in Next only when keepAudio is set. Audio packets read before that are dropped.
  std::deque<PacketPtr> audio;  // read ahead of the video, waiting to be copied
  bool keepAudio = false;       // set by a writer that copies it
  // Seconds measures from this value, so the first decoded frame is at 0 s.
  int64_t firstPts = AV_NOPTS_VALUE;
  int64_t lastPts = AV_NOPTS_VALUE;
  // Frames handed out by Next.
  int64_t decoded = 0;
  // Set once the demuxer has stopped. A null packet has been sent, and the decoder only hands out
  // what it still holds.
  bool draining = false;
  bool ended = false;
  bool truncated = false;  // Open: cut short before anything can be decoded
  // Set through StopAtDamage. Every piece of damage and every read error then becomes a -1 from
  // Next.
  bool stopAtDamage = false;
  int errorsInARow = 0;    // decoder errors with no packet read between: a dead decoder
  std::string readError;   // why the demuxer stopped early, when it said
  VideoReader::Damage damage;
  FramePtr frame{av_frame_alloc()};
  // A device input (a camera): its demuxer and the options asked of it.
  const AVInputFormat* device = nullptr;
  AVDictionary* deviceOptions = nullptr;
  PacketPtr packet{av_packet_alloc()};
  // The size and format the current sws context was built for. A format of -1 forces a build on
  // the first frame.
  int swsW = 0, swsH = 0, swsFormat = -1;
  bool alphaLayer = false;  // VP8/VP9 alpha kept beside the picture

  // These FFmpeg free calls accept null pointers, so a reader that never opened or failed halfway
  // is torn down the same way.
  ~Impl() {
    sws_freeContext(sws);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    av_dict_free(&deviceOptions);
  }

  // Needs firstPts set. For example, with a time base of 1/90000, a pts 3003 ticks after the first
  // gives 0.0334 s.
  double Seconds(int64_t pts) const {
    return (pts - firstPts) * av_q2d(format->streams[stream]->time_base);
  }

  // Gives text such as after frame 12 (0.400 s), used in damage and error messages.
  std::string Where() const {
    if (decoded == 0) return "before the first frame";
    char s[96];
    const double t = lastPts == AV_NOPTS_VALUE ? 0.0 : Seconds(lastPts);
    std::snprintf(s, sizeof s, "after frame %lld (%.3f s)", static_cast<long long>(decoded), t);
    return s;
  }

  // Counts one piece of damage; false when the caller stops at it (*error set).
  bool Damaged(bool skipped, const std::string& reason, std::string* error) {
    // Only the place of the first damage is kept. Skipped packets and repaired frames are counted
    // separately for DamageSummary.
    const std::string here = Where() + (reason.empty() ? "" : ": " + reason);
    if (stopAtDamage) {
      *error = path + ": corrupt video data " + here;
      return false;
    }
    if (damage.first.empty()) damage.first = here;
    ++(skipped ? damage.skippedPackets : damage.concealedFrames);
    return true;
  }

  // The length the container states for the video: its frame count, else its
  // duration (the stream's, a Matroska track's DURATION tag, or the file's
  // when the video is its only stream).
  void StatedLength(double rate) {
    // Uses the stream's duration first, then a DURATION tag, then the file's duration. The file's
    // duration is used only when the video is the only stream, since otherwise it could belong to
    // a longer audio track.
    const AVStream* s = format->streams[stream];
    double seconds = 0;
    if (s->duration > 0 && s->duration != AV_NOPTS_VALUE) {
      seconds = s->duration * av_q2d(s->time_base);
    } else if (const AVDictionaryEntry* tag = av_dict_get(s->metadata, "DURATION", nullptr, 0)) {
      int h = 0, m = 0;
      double sec = 0;
      // For example, a tag of 00:01:02.500000000 parses as h=0, m=1, sec=2.5, which gives 62.5 s.
      if (std::sscanf(tag->value, "%d:%d:%lf", &h, &m, &sec) == 3) seconds = h * 3600.0 + m * 60.0 + sec;
    } else if (format->nb_streams == 1 && format->duration > 0) {
      seconds = format->duration / double(AV_TIME_BASE);
    }
    // An AVI cut short states its frame count in the header but a duration
    // from the index it still has: the count wins.
    if (s->nb_frames > 0 && rate > 0) seconds = std::max(seconds, s->nb_frames / rate);
    damage.statedSeconds = seconds;
    // Without a frame count, the stated seconds are rounded to frames. For example, 12.5 s at 24
    // fps gives 300.
    damage.statedFrames = s->nb_frames > 0 ? s->nb_frames : std::llround(seconds * rate);
  }

  // At the end of the stream: did it stop short of the stated length? A
  // declared frame count is exact (one frame of slack); a duration is checked
  // against the last frame's time with two frames of slack, as rates vary.
  void CheckLength(double rate) {
    // Called at each end-of-stream return in Next. Once endedEarly is set, and always in strict
    // mode, it does nothing.
    if (damage.endedEarly || stopAtDamage) return;
    StatedLength(rate);
    const AVStream* s = format->streams[stream];
    const int64_t seen = decoded + damage.skippedPackets;
    if (s->nb_frames > 0) {
      // Skipped packets count as frames seen. For example, with 300 stated frames, 298 seen gives
      // 299 < 300, so the video ended early, while 299 seen passes.
      damage.endedEarly = seen + 1 < s->nb_frames;
    } else if (damage.statedSeconds > 0 && rate > 0) {
      const double last = lastPts == AV_NOPTS_VALUE ? 0.0 : Seconds(lastPts);
      // For example, at 25 fps with 10 s stated, a last frame at 9.90 s gives 9.98 < 10, so it
      // ended early, while 9.93 s passes.
      damage.endedEarly = decoded == 0 || last + 2.0 / rate < damage.statedSeconds;
    }
    // A read error that stopped the demuxer always counts as ending early, whatever the counts
    // say.
    if (!readError.empty()) damage.endedEarly = true;
  }
};

// The Impl exists from construction, so the accessors can test codec and format for null before
// Open.
VideoReader::VideoReader() : impl_(new Impl()) {}
VideoReader::~VideoReader() = default;

bool VideoReader::Open(const std::string& path, std::string* error) {
  QuietLibraries();
  Impl& r = *impl_;
  r.path = path;
  // Only plain local names are checked here. URLs, sequence patterns and cameras are left to
  // avformat_open_input.
  if (!r.device && path.find("://") == std::string::npos && path.find('%') == std::string::npos &&
      !std::filesystem::exists(path)) {
    *error = path + ": no such file";
    return false;
  }
  // On failure avformat_open_input frees the context and leaves r.format null. That null is what
  // FrameRate and FrameCountHint test.
  int e = avformat_open_input(&r.format, path.c_str(), r.device, &r.deviceOptions);
  if (e < 0 && r.device) {
    *error = "cannot open the camera " + path + ": " + AvError(e);
    return false;
  }
  if (e < 0) {
    std::string where;
    // Only an invalid-data failure is checked for a cut ISO file. In that case truncated lets
    // callers tell a short file from a foreign one.
    if (e == AVERROR_INVALIDDATA && IsoFileEndsEarly(path, &where)) {
      r.truncated = true;
      *error = path + ": the file ends early (" + where +
               "), before the index a player needs: no frame could be decoded";
      return false;
    }
    // Matroska and others stop with an I/O error where their header breaks
    // off; when every byte of the file reads, the file is what is short.
    if ((e == AVERROR(EIO) || e == AVERROR_EOF) && ReadsToTheEnd(path)) {
      r.truncated = true;
      *error = path + ": the file ends early, inside its header: no frame could be decoded";
      return false;
    }
    *error = path + ": not a video file FFmpeg can read (" + AvError(e) + ")";
    return false;
  }
  // Fills in the frame rates and durations that FrameRate, FrameCountHint and StatedLength read.
  if ((e = avformat_find_stream_info(r.format, nullptr)) < 0) {
    *error = path + ": cannot read the stream layout (" + AvError(e) + ")";
    return false;
  }
  r.stream = av_find_best_stream(r.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (r.stream < 0) {
    *error = path + ": has no video stream";
    return false;
  }
  // A negative result means there is no audio. The writer tests audioStream >= 0 before copying
  // any.
  r.audioStream = av_find_best_stream(r.format, AVMEDIA_TYPE_AUDIO, -1, r.stream, nullptr, 0);
  AVStream* s = r.format->streams[r.stream];
  const AVCodec* decoder = nullptr;
  // FFmpeg's own VP8/VP9 decoders drop the alpha layer; libvpx's keep it.
  const AVDictionaryEntry* alpha = av_dict_get(s->metadata, "alpha_mode", nullptr, 0);
  // The writer's .webm output sets this tag to 1, so a clip written here reads back with its
  // alpha.
  r.alphaLayer = alpha && std::strcmp(alpha->value, "1") == 0;
  if (s->codecpar->codec_id == AV_CODEC_ID_VP9 && r.alphaLayer)
    decoder = avcodec_find_decoder_by_name("libvpx-vp9");
  if (s->codecpar->codec_id == AV_CODEC_ID_VP8 && r.alphaLayer)
    decoder = avcodec_find_decoder_by_name("libvpx");
  // Falls back to the default decoder when there is no alpha layer, or when this FFmpeg lacks
  // libvpx.
  if (!decoder) decoder = avcodec_find_decoder(s->codecpar->codec_id);
  if (!decoder) {
    *error = path + ": no decoder for its video codec (" +
             std::string(avcodec_get_name(s->codecpar->codec_id)) + ")";
    return false;
  }
  r.codec = avcodec_alloc_context3(decoder);
  if (!r.codec || avcodec_parameters_to_context(r.codec, s->codecpar) < 0) {
    *error = path + ": cannot set up the decoder";
    return false;
  }
  // Lets the decoder produce best_effort_timestamp in the stream's time base, which is the unit
  // Seconds converts.
  r.codec->pkt_timebase = s->time_base;
  r.codec->thread_count = 2;
  if ((e = avcodec_open2(r.codec, decoder, nullptr)) < 0) {
    *error = path + ": cannot open the " + decoder->name + " decoder (" + AvError(e) + ")";
    return false;
  }
  if (r.codec->width <= 0 || r.codec->height <= 0) {
    *error = path + ": the video has a size of 0";
    return false;
  }
  return true;
}

// A character device counts as a camera. When stat fails, names under /dev/video or /dev/v4l/
// still count, so OpenCamera reports the missing device. rfind(x, 0) == 0 is a prefix test.
bool IsCamera(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISCHR(st.st_mode);
  return path.rfind("/dev/video", 0) == 0 || path.rfind("/dev/v4l/", 0) == 0;
}

bool VideoReader::OpenCamera(const std::string& device, const CameraOptions& options, std::string* error) {
#if defined(QELVIDEO_HAVE_DEVICES)
  QuietLibraries();
  // The device formats are registered once per process.
  static const bool registered = [] {
    avdevice_register_all();
    return true;
  }();
  (void)registered;
  Impl& r = *impl_;
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    *error = "no camera at " + device + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    *error = device + " is not a camera (not a device)";
    return false;
  }
  r.device = av_find_input_format("v4l2");
  if (!r.device) {
    *error = "cannot read the camera " + device + ": this FFmpeg has no v4l2 input";
    return false;
  }
  // The size is passed as WxH, for example 1280x720. The height is taken as given whenever the
  // width is positive.
  if (options.width > 0)
    av_dict_set(&r.deviceOptions, "video_size",
                (std::to_string(options.width) + "x" + std::to_string(options.height)).c_str(), 0);
  if (options.fps > 0) {
    char rate[32];
    // %g writes 30 as 30 and 29.97 as 29.97.
    std::snprintf(rate, sizeof rate, "%g", options.fps);
    av_dict_set(&r.deviceOptions, "framerate", rate, 0);
  }
  // With r.device set, Open skips the existence check and words its failure as a camera error.
  return Open(device, error);
#else
  (void)options;
  *error = "cannot read the camera " + device + ": this build has no FFmpeg device input (libavdevice)";
  return false;
#endif
}

int VideoReader::Width() const { return impl_->codec ? impl_->codec->width : 0; }
int VideoReader::Height() const { return impl_->codec ? impl_->codec->height : 0; }

double VideoReader::FrameRate() const {
  if (!impl_->format) return 0;
  const AVStream* s = impl_->format->streams[impl_->stream];
  // Prefers the average rate, then falls back to the stream's base rate. A result of 0 means
  // unknown, and the render then falls back to its --fps.
  AVRational r = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
  return r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0;
}

// A stated frame count wins. Otherwise the duration is rounded to frames, for example 10 s at
// 29.97 gives 300. A result of 0 means unknown, and the render's progress treats 0 as no total.
int64_t VideoReader::FrameCountHint() const {
  if (!impl_->format) return 0;
  const AVStream* s = impl_->format->streams[impl_->stream];
  if (s->nb_frames > 0) return s->nb_frames;
  double seconds = 0;
  if (s->duration > 0)
    seconds = s->duration * av_q2d(s->time_base);
  else if (impl_->format->duration > 0)
    seconds = impl_->format->duration / double(AV_TIME_BASE);
  return static_cast<int64_t>(std::llround(seconds * FrameRate()));
}

// True for a VP8/VP9 alpha layer decoded by libvpx, or for a decoded pixel format that carries
// alpha.
bool VideoReader::HasAlpha() const {
  if (!impl_->codec) return false;
  if (impl_->alphaLayer) return true;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(impl_->codec->pix_fmt);
  return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

bool VideoReader::Truncated() const { return impl_->truncated; }
void VideoReader::StopAtDamage(bool stop) { impl_->stopAtDamage = stop; }
const VideoReader::Damage& VideoReader::DamageSeen() const { return impl_->damage; }
int64_t VideoReader::FramesDecoded() const { return impl_->decoded; }

// Builds one line such as path: 2 damaged packets skipped, the first after frame 3 (0.120 s); the
// video ends early: ... An empty result means there was no damage.
std::string VideoReader::DamageSummary() const {
  const Damage& d = impl_->damage;
  if (!d.Any()) return std::string();
  auto count = [](int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string text = impl_->path + ":";
  if (d.skippedPackets > 0 || d.concealedFrames > 0) {
    std::string parts;
    if (d.skippedPackets > 0) parts = count(d.skippedPackets, "damaged packet skipped", "damaged packets skipped");
    if (d.concealedFrames > 0)
      parts += (parts.empty() ? "" : ", ") +
               count(d.concealedFrames, "frame repaired by the decoder", "frames repaired by the decoder");
    text += " " + parts + ", the first " + d.first + ";";
  }
  if (d.endedEarly) {
    char s[160];
    if (d.statedSeconds > 0)
      std::snprintf(s, sizeof s, " the video ends early: %lld of %lld frames (%.3f s of %.3f s)",
                    static_cast<long long>(impl_->decoded), static_cast<long long>(d.statedFrames),
                    impl_->lastPts == AV_NOPTS_VALUE ? 0.0 : impl_->Seconds(impl_->lastPts), d.statedSeconds);
    else
      std::snprintf(s, sizeof s, " the video ends early: %lld of %lld frames",
                    static_cast<long long>(impl_->decoded), static_cast<long long>(d.statedFrames));
    text += s;
    // The demuxer's own reason is added only when a read error, not the plain end, stopped it.
    if (!impl_->readError.empty()) text += " (" + impl_->readError + ")";
    text += ";";
  }
  // Drops the last character, the semicolon after the last part.
  text.pop_back();
  return text;
}

// Loops until the decoder yields a frame. EAGAIN means a packet must be read and sent, and EOF
// means the flushed decoder is empty. A return of 1 is a frame, 0 is the end, and -1 is a failure
// with *error set.
int VideoReader::Next(hostkit::Picture* out, double* seconds, std::string* error) {
  Impl& r = *impl_;
  // A reader that never opened, or failed to open, has no frames.
  if (!r.codec) return 0;
  for (;;) {
    int e = avcodec_receive_frame(r.codec, r.frame.get());
    if (e == 0) break;
    if (e == AVERROR_EOF) {
      r.CheckLength(FrameRate());
      return 0;
    }
    if (e != AVERROR(EAGAIN)) {
      // The decoder could not make a frame of what it was sent; it goes on
      // with the next packet. One that fails over and over is not damage.
      if (e == AVERROR(ENOMEM) || ++r.errorsInARow > 64) {
        *error = r.path + ": the decoder fails " + r.Where() + ": " + AvError(e);
        return -1;
      }
      if (!r.Damaged(true, AvError(e), error)) return -1;
      continue;
    }
    // Once draining, EAGAIN cannot be answered with more input, so the stream has ended.
    if (r.draining) {
      r.CheckLength(FrameRate());
      return 0;
    }
    e = av_read_frame(r.format, r.packet.get());
    // Device demuxers can return EAGAIN when no frame is ready yet, so the read is retried.
    if (e == AVERROR(EAGAIN)) continue;
    r.errorsInARow = 0;
    if (e < 0) {
      // The end, or the container cannot be read on: as ffmpeg does, what the
      // decoder holds is still drawn, and the end says why it stopped.
      if (e != AVERROR_EOF) {
        if (r.stopAtDamage) {
          *error = r.path + ": cannot read " + r.Where() + ": " + AvError(e);
          return -1;
        }
        r.readError = AvError(e);
      }
      r.draining = true;
      // The null packet switches the decoder to flushing. Later receive calls hand out its held
      // frames and then EOF.
      avcodec_send_packet(r.codec, nullptr);
      continue;
    }
    // Audio is cloned into the queue only for a writer that copies it. Other streams' packets, and
    // audio nobody copies, are released at the unref below.
    if (r.packet->stream_index == r.audioStream && r.keepAudio) {
      r.audio.emplace_back(av_packet_clone(r.packet.get()));
    } else if (r.packet->stream_index == r.stream) {
      e = avcodec_send_packet(r.codec, r.packet.get());
      // A packet the decoder rejects is dropped and counted as skipped, unless strict mode turns
      // it into an error.
      if (e < 0 && e != AVERROR(EAGAIN)) {
        av_packet_unref(r.packet.get());
        if (e == AVERROR(ENOMEM)) {
          *error = r.path + ": the decoder fails " + r.Where() + ": " + AvError(e);
          return -1;
        }
        if (!r.Damaged(true, AvError(e), error)) return -1;
        continue;
      }
    }
    // Releases the packet's data so the same AVPacket can take the next av_read_frame.
    av_packet_unref(r.packet.get());
  }

  AVFrame* f = r.frame.get();
  // A frame flagged as damaged is still handed out and counted as repaired.
  if (f->decode_error_flags || (f->flags & AV_FRAME_FLAG_CORRUPT)) {
    // Kept, as ffmpeg keeps it: the decoder filled the damaged areas in.
    if (!r.Damaged(false, "", error)) {
      av_frame_unref(f);
      return -1;
    }
  }
  int64_t pts = f->best_effort_timestamp;
  // A frame without a timestamp is placed one tick after the last one, or at 0 if it is the first.
  // For example, after 3000 it gets 3001.
  if (pts == AV_NOPTS_VALUE) pts = r.lastPts == AV_NOPTS_VALUE ? 0 : r.lastPts + 1;
  if (r.firstPts == AV_NOPTS_VALUE) r.firstPts = pts;
  r.lastPts = pts;
  ++r.decoded;

  // The context is rebuilt whenever the size or pixel format changes mid-stream, so each frame
  // converts at its own size.
  if (!r.sws || r.swsW != f->width || r.swsH != f->height || r.swsFormat != f->format) {
    sws_freeContext(r.sws);
    r.sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                           f->height, AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                           nullptr, nullptr);
    if (!r.sws) {
      *error = r.path + ": cannot convert its pixel format " +
               std::string(av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format)));
      return -1;
    }
    if (IsYuv(static_cast<AVPixelFormat>(f->format))) {
      const int* coefficients = sws_getCoefficients(SwsColourspace(f->colorspace, f->height));
      // The source uses the frame's matrix, with full range if tagged JPEG range. The destination
      // is full-range RGB. Brightness is 0, and contrast and saturation are 1 << 16, meaning 1.0
      // in 16.16 fixed point.
      sws_setColorspaceDetails(r.sws, coefficients, f->color_range == AVCOL_RANGE_JPEG,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    r.swsW = f->width;
    r.swsH = f->height;
    r.swsFormat = f->format;
  }
  *out = hostkit::Picture(f->width, f->height);
  uint8_t* dst[4] = {out->rgba.data(), nullptr, nullptr, nullptr};
  // A single packed plane with four bytes per pixel, matching hostkit::Picture's rgba.
  int dstStride[4] = {f->width * 4, 0, 0, 0};
  sws_scale(r.sws, f->data, f->linesize, 0, f->height, dst, dstStride);
  *seconds = r.Seconds(pts);
  av_frame_unref(f);
  return 1;
}

// --- Writing -------------------------------------------------------------------

Container ContainerFor(const std::string& path) {
  // The extension is compared in lower case, so OUT.MP4 is kMp4. Any other name gives kNone, which
  // Open rejects.
  const std::string ext = Lower(std::filesystem::path(path).extension().string());
  if (ext == ".mp4" || ext == ".m4v") return Container::kMp4;
  if (ext == ".mov") return Container::kMov;
  if (ext == ".webm") return Container::kWebm;
  return Container::kNone;
}

struct VideoWriter::Impl {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  // The reader whose queued audio CopyAudio drains. It is set only when an audio stream was added.
  VideoReader::Impl* audioFrom = nullptr;
  FramePtr frame{av_frame_alloc()};
  PacketPtr packet{av_packet_alloc()};
  bool premultipliedOut = false;  // .mp4: composited over the matte
  uint8_t matte[3] = {0, 0, 0};
  // Starts at -1 so a first pts of 0 passes Write's rising check.
  int64_t lastPts = -1;
  bool headerWritten = false;
  bool finished = false;
  std::string audioNote = "no audio";
  std::string codecName;
  hostkit::Picture scratch;

  // A clip that was never finished still gets its trailer here. The file is closed unless the
  // format writes no file of its own.
  ~Impl() {
    if (format && headerWritten && !finished) av_write_trailer(format);
    sws_freeContext(sws);
    avcodec_free_context(&codec);
    if (format && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
    avformat_free_context(format);
  }

  // Moves every packet the encoder has ready into the file. EAGAIN means it wants more frames, and
  // EOF means it was flushed and is empty. Timestamps are rescaled from 1/90000 to the stream's
  // time base, which the muxer may have changed while writing the header.
  bool Drain(std::string* error) {
    for (;;) {
      int e = avcodec_receive_packet(codec, packet.get());
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
      if (e < 0) {
        *error = path + ": encoder failed: " + AvError(e);
        return false;
      }
      av_packet_rescale_ts(packet.get(), codec->time_base, video->time_base);
      packet->stream_index = video->index;
      e = av_interleaved_write_frame(format, packet.get());
      if (e < 0) {
        *error = path + ": cannot write video: " + AvError(e);
        return false;
      }
    }
  }
};

VideoWriter::VideoWriter() : impl_(new Impl()) {}
VideoWriter::~VideoWriter() = default;

const std::string& VideoWriter::AudioNote() const { return impl_->audioNote; }
const std::string& VideoWriter::CodecName() const { return impl_->codecName; }

bool VideoWriter::Open(const std::string& path, int width, int height, const WriterOptions& options,
                       std::string* error) {
  QuietLibraries();
  Impl& w = *impl_;
  w.path = path;
  const Container container = ContainerFor(path);
  std::string codecName;
  AVPixelFormat pixFmt = AV_PIX_FMT_NONE;
  const std::string wanted = Lower(options.codec);
  switch (container) {
    case Container::kMp4:
      if (!wanted.empty() && wanted != "h264") {
        *error = ".mp4 is written as H.264 (--codec h264), not " + options.codec;
        return false;
      }
      // 4:2:0 chroma halves both dimensions, so for example 1921x1080 is refused.
      if (width % 2 || height % 2) {
        *error = "H.264 needs an even width and height, not " + std::to_string(width) + "x" +
                 std::to_string(height) + " (use --size, or write .mov)";
        return false;
      }
      codecName = "libx264";
      pixFmt = AV_PIX_FMT_YUV420P;
      w.premultipliedOut = true;
      break;
    case Container::kMov:
      if (wanted.empty() || wanted == "prores") {
        codecName = "prores_ks";
        // ProRes 4444 keeps alpha, with 10-bit planes.
        pixFmt = AV_PIX_FMT_YUVA444P10LE;
      } else if (wanted == "png") {
        codecName = "png";
        pixFmt = AV_PIX_FMT_RGBA;
      } else {
        *error = ".mov is written as ProRes 4444 (--codec prores) or PNG (--codec png), not " +
                 options.codec;
        return false;
      }
      break;
    case Container::kWebm:
      if (!wanted.empty() && wanted != "vp9") {
        *error = ".webm is written as VP9 (--codec vp9), not " + options.codec;
        return false;
      }
      codecName = "libvpx-vp9";
      pixFmt = AV_PIX_FMT_YUVA420P;
      if (width % 2 || height % 2) {
        *error = "VP9 with alpha needs an even width and height (use --size, or write .mov)";
        return false;
      }
      break;
    case Container::kNone:
      *error =
          "cannot write \"" + path + "\": name a .mp4, .mov or .webm file, or a picture pattern";
      return false;
  }
  std::memcpy(w.matte, options.matte, 3);
  const AVCodec* encoder = avcodec_find_encoder_by_name(codecName.c_str());
  if (!encoder) {
    *error = "this FFmpeg has no " + codecName + " encoder";
    return false;
  }
  w.codecName = codecName;
  int e = avformat_alloc_output_context2(&w.format, nullptr, nullptr, path.c_str());
  if (e < 0 || !w.format) {
    *error = "cannot write \"" + path + "\": " + AvError(e);
    return false;
  }
  // Every packet goes to the file as it is made: a full disk is reported at
  // the frame it struck, and what was written before it is on disk.
  w.format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  w.video = avformat_new_stream(w.format, nullptr);
  w.codec = avcodec_alloc_context3(encoder);
  if (!w.video || !w.codec) {
    *error = "out of memory";
    return false;
  }
  AVCodecContext* c = w.codec;
  c->width = width;
  c->height = height;
  c->pix_fmt = pixFmt;
  // Write maps seconds to pts by multiplying by 90000, so 1/30 s becomes 3000.
  c->time_base = AVRational{1, 90000};
  const double fps = options.frameRate > 0 ? options.frameRate : 30.0;
  // For example, 29.97 becomes 2997/100.
  c->framerate = av_d2q(fps, 100000);
  c->sample_aspect_ratio = AVRational{1, 1};
  // The matrix a reader assumes when the tags get lost (ProRes in FFmpeg 5.1
  // keeps none): BT.709 from 720 lines up, BT.601 below. Tagged all the same.
  const bool hd = height >= 720;
  if (IsYuv(pixFmt)) {
    c->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    c->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    c->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    c->color_range = AVCOL_RANGE_MPEG;
  }
  // Containers that want codec headers up front get them in extradata rather than in the stream.
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->thread_count = 2;
  AVDictionary* opts = nullptr;
  if (codecName == "libx264") {
    av_dict_set(&opts, "crf", "18", 0);
    av_dict_set(&opts, "preset", "medium", 0);
  } else if (codecName == "prores_ks") {
    av_dict_set(&opts, "profile", "4444", 0);
    av_dict_set(&opts, "alpha_bits", "16", 0);
    av_dict_set(&opts, "vendor", "apl0", 0);
  } else if (codecName == "libvpx-vp9") {
    av_dict_set(&opts, "crf", "24", 0);
    av_dict_set(&opts, "b", "0", 0);
    av_dict_set(&opts, "deadline", "good", 0);
    av_dict_set(&opts, "cpu-used", "4", 0);
    av_dict_set(&opts, "row-mt", "1", 0);
  }
  e = avcodec_open2(c, encoder, &opts);
  av_dict_free(&opts);
  if (e < 0) {
    *error = "cannot open the " + codecName + " encoder at " + std::to_string(width) + "x" +
             std::to_string(height) + ": " + AvError(e);
    return false;
  }
  // Copied after the encoder opens, so the stream parameters include the extradata it produced.
  avcodec_parameters_from_context(w.video->codecpar, c);
  w.video->time_base = c->time_base;
  w.video->avg_frame_rate = c->framerate;
  // The reader's Open looks for this tag to pick libvpx and keep the alpha layer.
  if (codecName == "libvpx-vp9") av_dict_set(&w.video->metadata, "alpha_mode", "1", 0);

  // Audio: copied packet for packet when this container can hold the codec.
  if (options.audioFrom && options.audioFrom->impl() &&
      options.audioFrom->impl()->audioStream >= 0) {
    VideoReader::Impl* in = options.audioFrom->impl();
    const AVStream* a = in->format->streams[in->audioStream];
    const char* name = avcodec_get_name(a->codecpar->codec_id);
    // Only a definite 1 counts as supported. Zero and negative answers both leave the clip without
    // audio.
    if (avformat_query_codec(w.format->oformat, a->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
      w.audio = avformat_new_stream(w.format, nullptr);
      if (w.audio && avcodec_parameters_copy(w.audio->codecpar, a->codecpar) >= 0) {
        // Clears the input container's codec tag so the output muxer picks its own.
        w.audio->codecpar->codec_tag = 0;
        w.audio->time_base = a->time_base;
        w.audioFrom = in;
        // From here on the reader's Next queues audio packets. Any read before this were already
        // dropped.
        in->keepAudio = true;
        w.audioNote = std::string("audio copied (") + name + ")";
      }
    } else {
      w.audioNote = std::string("audio not copied: ") + name + " does not fit this container";
    }
  }

  if (!(w.format->oformat->flags & AVFMT_NOFILE) &&
      (e = avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    *error = "cannot create \"" + path + "\": " + AvError(e);
    return false;
  }
  // The colour tags go into the file, so players pick the matrix we wrote with.
  AVDictionary* muxOptions = nullptr;
  // movflags is an option of the MP4/MOV muxer. It makes the muxer write a colr atom carrying the
  // colour tags set above.
  if (container != Container::kWebm) av_dict_set(&muxOptions, "movflags", "+write_colr", 0);
  e = avformat_write_header(w.format, &muxOptions);
  av_dict_free(&muxOptions);
  // A file whose header could not be written is closed and removed, so no unreadable clip is left
  // behind.
  if (e < 0) {
    *error = "cannot write the header of \"" + path + "\": " + AvError(e);
    avio_closep(&w.format->pb);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return false;
  }
  w.headerWritten = true;

  w.frame->format = pixFmt;
  w.frame->width = width;
  w.frame->height = height;
  // The frame buffer is allocated once. Write makes it writable again before each conversion.
  if (av_frame_get_buffer(w.frame.get(), 0) < 0) {
    *error = "out of memory";
    return false;
  }
  w.sws = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, pixFmt,
                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr,
                         nullptr);
  if (!w.sws) {
    *error = "cannot convert RGBA to " + std::string(av_get_pix_fmt_name(pixFmt));
    return false;
  }
  // The source is full-range RGB. The destination uses the matrix the stream is tagged with, at
  // limited range, matching the AVCOL_RANGE_MPEG tag.
  if (IsYuv(pixFmt))
    sws_setColorspaceDetails(w.sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SwsColourspace(c->colorspace, height)), 0, 0,
                             1 << 16, 1 << 16);
  return true;
}

bool VideoWriter::Write(const hostkit::Picture& premultiplied, double seconds, std::string* error) {
  Impl& w = *impl_;
  // Frames must match the size given to Open, since the sws context and frame buffer were built
  // for it.
  if (!w.codec || premultiplied.width != w.codec->width ||
      premultiplied.height != w.codec->height) {
    *error = "frame size does not match the clip";
    return false;
  }
  // H.264 has no alpha: composited over the matte. The others keep alpha,
  // which their formats store straight.
  w.scratch = premultiplied;
  if (w.premultipliedOut) {
    for (size_t i = 0; i < w.scratch.rgba.size(); i += 4) {
      // Adds the matte under the premultiplied colour. For example, (100,0,0,128) over a green
      // matte (0,255,0) has inv 127 and gives (100,127,0,255).
      const int inv = 255 - w.scratch.rgba[i + 3];
      for (int k = 0; k < 3; ++k)
        w.scratch.rgba[i + k] = static_cast<uint8_t>(
            std::min(255, w.scratch.rgba[i + k] + (w.matte[k] * inv + 127) / 255));
      w.scratch.rgba[i + 3] = 255;
    }
  } else {
    // Converts to straight alpha for the formats that store alpha.
    Unpremultiply(&w.scratch);
  }
  if (av_frame_make_writable(w.frame.get()) < 0) {
    *error = "out of memory";
    return false;
  }
  const uint8_t* src[4] = {w.scratch.rgba.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {w.scratch.width * 4, 0, 0, 0};
  sws_scale(w.sws, src, srcStride, 0, w.scratch.height, w.frame->data, w.frame->linesize);
  // For example, 0.5 s gives 45000. A pts equal to or below the last one, from rounding or
  // repeated times, is bumped to one tick after it.
  int64_t pts = std::llround(seconds * 90000.0);
  if (pts <= w.lastPts) pts = w.lastPts + 1;  // timestamps must rise
  w.lastPts = pts;
  w.frame->pts = pts;
  const int e = avcodec_send_frame(w.codec, w.frame.get());
  if (e < 0) {
    *error = w.path + ": encoder refused a frame: " + AvError(e);
    return false;
  }
  return w.Drain(error);
}

// Writes queued audio packets up to untilSeconds after the first video frame. For example, with
// video firstPts 90090 at 1/90000 and audio at 1/48000, start is 48048. A packet at 96048 is 1.0 s
// in, so it is written once untilSeconds reaches 1.0, with pts 48000.
bool VideoWriter::CopyAudio(double untilSeconds, std::string* error) {
  Impl& w = *impl_;
  if (!w.audio || !w.audioFrom) return true;
  VideoReader::Impl& in = *w.audioFrom;
  const AVRational inTb = in.format->streams[in.audioStream]->time_base;
  // The clip starts at the first video frame; audio keeps its place beside it.
  const AVRational videoTb = in.format->streams[in.stream]->time_base;
  const int64_t start =
      in.firstPts == AV_NOPTS_VALUE ? 0 : av_rescale_q(in.firstPts, videoTb, inTb);
  while (!in.audio.empty()) {
    AVPacket* p = in.audio.front().get();
    const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    // A packet past the limit stays queued for a later call, which keeps audio from running ahead
    // of the written video.
    if (ts != AV_NOPTS_VALUE && (ts - start) * av_q2d(inTb) > untilSeconds) break;
    // Audio from before the first video frame is popped without being written. Packets without a
    // timestamp are written as they come.
    if (ts == AV_NOPTS_VALUE || ts >= start) {
      if (p->pts != AV_NOPTS_VALUE) p->pts -= start;
      if (p->dts != AV_NOPTS_VALUE) p->dts -= start;
      av_packet_rescale_ts(p, inTb, w.audio->time_base);
      p->stream_index = w.audio->index;
      // The byte position in the input file means nothing in the output, so it is cleared.
      p->pos = -1;
      const int e = av_interleaved_write_frame(w.format, p);
      if (e < 0) {
        *error = w.path + ": cannot write audio: " + AvError(e);
        return false;
      }
    }
    in.audio.pop_front();
  }
  return true;
}

// Later calls return true and do nothing. finished is set first so the destructor does not write a
// second trailer.
bool VideoWriter::Finish(std::string* error) {
  Impl& w = *impl_;
  if (!w.headerWritten || w.finished) return true;
  w.finished = true;
  bool ok = true;
  // A null frame flushes the encoder, and Drain writes the frames it still holds.
  if (avcodec_send_frame(w.codec, nullptr) >= 0) ok = w.Drain(error);
  int e = av_write_trailer(w.format);
  if (e < 0 && ok) {
    *error = w.path + ": cannot finish the file: " + AvError(e);
    ok = false;
  }
  // Closing writes what is still buffered: a full disk can show only here.
  if (!(w.format->oformat->flags & AVFMT_NOFILE) && w.format->pb) {
    avio_flush(w.format->pb);
    // pb->error holds a failure from an earlier buffered write. Otherwise the result of closing is
    // reported. Only the first error reaches *error.
    e = w.format->pb->error;
    const int closed = avio_closep(&w.format->pb);
    if (e >= 0) e = closed;
    if (e < 0 && ok) {
      *error = w.path + ": cannot finish the file: " + AvError(e);
      ok = false;
    }
  }
  return ok;
}

// Divides colour by alpha with rounding. For example, (64,0,0,128) gives (64*255 + 64) / 128 =
// 128. Alpha 0 gives black, and colours above alpha clamp to 255.
void Unpremultiply(hostkit::Picture* picture) {
  for (size_t i = 0; i < picture->rgba.size(); i += 4) {
    const int a = picture->rgba[i + 3];
    for (int k = 0; k < 3; ++k)
      picture->rgba[i + k] =
          a == 0 ? 0
                 : static_cast<uint8_t>(std::min(255, (picture->rgba[i + k] * 255 + a / 2) / a));
  }
}

// Accepts a few names, or six hex digits with or without #, in any case. For example, #FF8000
// gives 255,128,0. On false, rgb is left unchanged, so a short form such as fff is refused.
bool ParseColour(const std::string& text, uint8_t rgb[3]) {
  const std::string t = Lower(text);
  struct Named {
    const char* name;
    uint8_t r, g, b;
  };
  static const Named kNames[] = {{"black", 0, 0, 0},      {"white", 255, 255, 255},
                                 {"grey", 128, 128, 128}, {"gray", 128, 128, 128},
                                 {"green", 0, 255, 0},    {"blue", 0, 0, 255}};
  for (const Named& n : kNames) {
    if (t == n.name) {
      rgb[0] = n.r;
      rgb[1] = n.g;
      rgb[2] = n.b;
      return true;
    }
  }
  const std::string hex = !t.empty() && t[0] == '#' ? t.substr(1) : t;
  // Only six hex digits pass this check, so std::stoi below cannot throw.
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
    return false;
  for (int k = 0; k < 3; ++k)
    rgb[k] = static_cast<uint8_t>(std::stoi(hex.substr(k * 2, 2), nullptr, 16));
  return true;
}

}  // namespace qelvideo
