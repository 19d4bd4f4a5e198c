#include "render_loop.h"

#include <GL/glew.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <type_traits>

#include "hostkit/gl_state.h"
#include "hostkit/host_gl.h"
#include "hostkit/picture_io.h"
#include "hostkit/synthetic_input.h"
#include "progress.h"

namespace fs = std::filesystem;

namespace qelrender {
namespace {

// Set by Ctrl-C: the frame in hand is finished, the file closed properly.
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends at once
}

// Linear filtering on a host texture (the intermediate one a chain hands on),
// as on the input texture; the binding is put back.
void FilterLinear(GLuint texture) {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

// Every plugin call between a record of the GL state and a check of it: a
// change fails the render with --strict-state, else it is reported once per
// difference and the state put back, so that one faulty call does not make
// every later check fail too.
class GlCalls {
 public:
  explicit GlCalls(bool strict) : strict_(strict) { state_.Init(); }

  template <typename Call>
  auto operator()(const std::string& what, Call call) {
    state_.Before();
    if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
      call();
      Check(what);
    } else {
      const auto result = call();
      Check(what);
      return result;
    }
  }

 private:
  void Check(const std::string& what) {
    const std::vector<std::string> diffs = state_.After();
    if (diffs.empty()) return;
    if (strict_) Fail(kExitFailure, what + " left the GL state changed:\n" + hostkit::JoinLines(diffs));
    for (const std::string& d : diffs)
      if (reported_.insert(d).second) std::fprintf(stderr, "qelrender: warning: after %s: %s\n", what.c_str(), d.c_str());
    state_.Restore();
  }

  hostkit::GlStateChecker state_;
  std::set<std::string> reported_;
  bool strict_;
};

// The next input picture (premultiplied, with a mask file's person in its
// alpha) and its host time: 1 a frame, 0 the end of a clip, -1 a broken input
// or mask (Error() says why).
class InputSource {
 public:
  explicit InputSource(const RenderJob& job) : job_(job), o_(*job.options) {}

  int Next(int k, hostkit::Picture* picture, double* t) {
    const int r = NextPicture(k, picture, t);
    return r == 1 ? ApplyMask(picture) : r;
  }
  const std::string& Error() const { return error_; }

 private:
  int NextPicture(int k, hostkit::Picture* picture, double* t) {
#if defined(QELRENDER_HAVE_VIDEO)
    if (job_.clipInput) {
      double seconds = 0;
      const int r = job_.reader->Next(picture, &seconds, &error_);
      if (r == 1) {
        hostkit::Premultiply(picture);
        *t = o_.startTime + seconds;
      }
      return r;
    }
#endif
    *t = o_.startTime + k / o_.fps;
    if (job_.inputFiles.empty()) {
      *picture = hostkit::SyntheticFrame(k, job_.synthW, job_.synthH);
      return 1;
    }
    const std::string& file = job_.inputFiles[static_cast<size_t>(k) % job_.inputFiles.size()];
    if (!hostkit::ReadPicture(file, picture, &error_)) return -1;
    if (!o_.inputPremultiplied) hostkit::Premultiply(picture);
    return 1;
  }

  int ApplyMask(hostkit::Picture* picture) {
    if (o_.mask.empty() || job_.mattePlugin) return 1;
    MaskFile& mask = *job_.maskFile;
    const int r = mask.Next(&coverage_, &error_);
    if (r == 0)
      error_ = "the mask " + o_.mask + " ran out after " + std::to_string(mask.Count()) +
               " frames: it needs one for every input frame";
    if (r != 1) return -1;
    if (picture->width != mask.Width() || picture->height != mask.Height()) {
      error_ = job_.maskSizeError + SizeText(picture->width, picture->height) + ": they must have the same size";
      return -1;
    }
    ApplyCoverage(picture, coverage_);
    return 1;
  }

  const RenderJob& job_;
  const Options& o_;
  std::vector<uint8_t> coverage_;
  std::string error_;
};

// Instantiates a plugin at `viewport` on the bound target and sends it the
// settings; ends the render when it refuses either. `who` is "plugin" or
// "matte plugin", `of` follows a parameter's name in the state checks.
void* Instantiate(GlCalls& calls, hostkit::Plugin& plugin, const ffgl::ViewportStruct& viewport,
                  const Settings& settings, const std::string& call, const std::string& who,
                  const std::string& of) {
  void* instance = calls(call, [&] { return plugin.Instantiate(viewport); });
  if (!instance)
    Fail(kExitFailure, "the " + who + " failed to instantiate (code 18) at " +
                           SizeText(static_cast<int>(viewport.width), static_cast<int>(viewport.height)));
  plugin.SetHostInfo(instance, "qelrender", "1.0");
  for (const auto& [p, v] : settings) {
    const uint32_t r = calls("set parameter " + p->name + of, [&] { return plugin.SetParameter(instance, p->index, v); });
    if (r != ffgl::kSuccess) Fail(kExitFailure, "the " + who + " refused " + p->name + " = " + NumberText(v));
  }
  return instance;
}

// How a render ended, for the lines at the end.
struct Outcome {
  std::string failure;           // what stopped the render; "" when nothing did
  bool clipWriteFailed = false;  // the clip itself could not be written on
  int written = 0;
};

// The lines at the end of a render and its exit status.
int Report(const RenderJob& job, Outcome* end, const std::string& destination, const std::string& note) {
  const Options& o = *job.options;
  int exitCode = 0;
#if defined(QELRENDER_HAVE_VIDEO)
  // Damage decoded past: one line at the end (the render itself succeeded),
  // unless nothing of the input could be decoded at all.
  if (job.clipInput && end->failure.empty() && !gInterrupted) {
    const std::string damage = job.reader->DamageSummary();
    if (job.reader->FramesDecoded() == 0) {
      const std::string failure = (damage.empty() ? o.inputs[0] + ":" : damage + ";") + " no frame could be decoded";
      std::error_code ec;
      if (!job.clipPath.empty() && fs::symlink_status(fs::path(job.clipPath), ec).type() == fs::file_type::regular)
        fs::remove(fs::path(job.clipPath), ec);  // an empty clip; a link to a device stays
      std::fprintf(stderr, "qelrender: %s\n", failure.c_str());
      exitCode = kExitNothingDecoded;
    } else if (!damage.empty()) {
      std::fprintf(stderr, "qelrender: warning: %s\n", damage.c_str());
    }
  }
#endif
  const int written = end->written;
  if (!end->failure.empty()) {
    std::string failure = end->failure;
    if (end->clipWriteFailed)
      failure += "; what was written before it is left in " + destination;
    else if (written > 0)
      failure += "; the " + std::to_string(written) +
                 (written == 1 ? " frame before it is in " : " frames before it are in ") + destination;
    std::fprintf(stderr, "qelrender: %s\n", failure.c_str());
    exitCode = kExitFailure;
  } else if (gInterrupted) {
    std::fprintf(stderr, "qelrender: stopped by Ctrl-C after %d frame%s; %s is complete\n", written,
                 written == 1 ? "" : "s", destination.c_str());
    exitCode = kExitInterrupted;
  } else if (job.window && job.window->Stopped()) {
    std::fprintf(stderr, "qelrender: stopped in the window after %d frame%s%s\n", written, written == 1 ? "" : "s",
                 job.writeFiles ? ("; " + destination + " is complete").c_str() : "");
  }
  if (!o.quiet)
    std::printf("qelrender: %s %d frame%s %s %s%s\n", job.writeFiles ? "wrote" : "showed", written,
                written == 1 ? "" : "s", job.writeFiles ? "to" : "in", destination.c_str(), note.c_str());
  return exitCode;
}

}  // namespace

int Render(const RenderJob& job) {
  const Options& o = *job.options;
  hostkit::Plugin* const plugin = job.plugin;
  hostkit::Plugin* const mattePlugin = job.mattePlugin;
  LiveWindow* const window = job.window;
  const std::string& matteName = job.matteName;
  const std::string& clipPath = job.clipPath;
  const bool clipInput = job.clipInput;
#if defined(QELRENDER_HAVE_VIDEO)
  qelvideo::VideoReader& reader = *job.reader;
#endif
  std::string error;
  GlCalls calls(o.strictState);

  hostkit::HostTarget target;
  if (!target.Create(o.width, o.height)) Fail(kExitFailure, "cannot create the host framebuffer");
  const ffgl::ViewportStruct viewport{0, 0, static_cast<uint32_t>(o.width), static_cast<uint32_t>(o.height)};
  target.Bind();
  glViewport(0, 0, o.width, o.height);
  void* const instance = Instantiate(calls, *plugin, viewport, *job.settings, "instantiate", "plugin", "");

  // The matte's own output: a host target with alpha at the input picture's
  // size, which becomes the effect's input texture.
  hostkit::HostTarget matteTarget;
  void* matteInstance = nullptr;
  ffgl::ViewportStruct matteViewport{0, 0, static_cast<uint32_t>(job.pictureW), static_cast<uint32_t>(job.pictureH)};
  if (mattePlugin) {
    if (!matteTarget.Create(job.pictureW, job.pictureH)) Fail(kExitFailure, "cannot create the matte's framebuffer");
    FilterLinear(matteTarget.Texture());
    matteTarget.Bind();
    glViewport(0, 0, job.pictureW, job.pictureH);
    matteInstance = Instantiate(calls, *mattePlugin, matteViewport, *job.matteSettings, "instantiate " + matteName,
                                "matte plugin", " of " + matteName);
  }

  if (window) {
    // Keys step the effect's parameters and ask the matte to learn, between frames.
    LiveWindow::Controls controls;
    controls.params = job.params;
    for (const auto& p : *job.params) {
      if (p.index >= controls.values.size()) controls.values.resize(p.index + 1, 0.0f);
      controls.values[p.index] = p.defaultValue;
    }
    for (const auto& [p, v] : *job.settings) controls.values[p->index] = v;
    controls.apply = [&](const hostkit::ParamInfo& p, float v) {
      calls("set parameter " + p.name, [&] { plugin->SetParameter(instance, p.index, v); });
    };
    for (const auto& p : *job.matteParams) {
      if (Normalised(p.name) != "learn") continue;
      controls.learn = [&, index = p.index]() {
        calls("learn of " + matteName, [&] {
          mattePlugin->SetParameter(matteInstance, index, 1.0f);  // pressed and released, as a host's button
          mattePlugin->SetParameter(matteInstance, index, 0.0f);
        });
      };
    }
    window->SetControls(std::move(controls));
  }

  const std::string destination = !job.writeFiles ? std::string("the window")
                                  : clipPath.empty() ? o.outDir + "/" : clipPath;
  if (!o.quiet) {
    const auto identity = plugin->Identity();
    const std::string count = clipInput && !o.framesGiven ? std::string("every frame")
                                                          : std::to_string(o.frames) + (o.frames == 1 ? " frame" : " frames");
    std::string source = clipInput ? o.inputs[0] : job.inputFiles.empty() ? "built-in figure" : "pictures";
    if (mattePlugin) source += ", the person from " + matteName;
    else if (!o.mask.empty()) source += ", the person from " + o.mask;
    std::printf("qelrender: %s \"%s\" on %s, %dx%d, %s of %s, %g bpm -> %s\n",
                identity->uniqueId.c_str(), identity->name.c_str(), job.context->Describe().c_str(), o.width,
                o.height, count.c_str(), source.c_str(), o.bpm, destination.c_str());
  }

  InputSource source(job);
  // A clip's frames before the warm-up are read and dropped (and a mask file's with them).
  if (clipInput || job.maskFile->Width() > 0) {
    hostkit::Picture skipped;
    double t = 0;
    for (int k = 0; k < o.firstFrame - o.warmup; ++k) {
      const int r = source.Next(k, &skipped, &t);
      if (r < 0) Fail(kExitFailure, source.Error());
      if (r == 0) Fail(kExitFailure, o.inputs[0] + " has only " + std::to_string(k) + " frames, fewer than --first-frame");
    }
  }

  // The clip is created only now that everything before the first frame has worked.
#if defined(QELRENDER_HAVE_VIDEO)
  qelvideo::VideoWriter writer;
  if (!clipPath.empty()) {
    qelvideo::WriterOptions wo;
    wo.codec = o.codec;
    std::copy(job.matte, job.matte + 3, wo.matte);
    wo.frameRate = clipInput && reader.FrameRate() > 0 ? reader.FrameRate() : o.fps;
    wo.audioFrom = clipInput ? &reader : nullptr;
    if (!writer.Open(clipPath, o.width, o.height, wo, &error)) Fail(kExitFailure, error);
  }
#endif
  std::signal(SIGINT, OnInterrupt);
#if !defined(_WIN32)
  // Past a file-size limit a write fails with "File too large" and is reported
  // like any other, instead of the signal ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  int64_t total = o.framesGiven || !clipInput ? o.frames : 0;
#if defined(QELRENDER_HAVE_VIDEO)
  if (clipInput && !o.framesGiven) total = std::max<int64_t>(0, reader.FrameCountHint() - o.firstFrame);
#endif
  Progress progress(!o.quiet && Interactive(), total);
  hostkit::InputTexture input;
  Outcome end;
  std::string& failure = end.failure;
  [[maybe_unused]] double firstWritten = 0.0, lastWritten = 0.0;
  const int last = clipInput && !o.framesGiven ? std::numeric_limits<int>::max() : o.frames;
  for (int i = -o.warmup; i < last && !gInterrupted && !(window && window->Stopped()); ++i) {
    const int k = o.firstFrame + i;
    hostkit::Picture picture;
    double t = 0;
    const int got = source.Next(k, &picture, &t);
    if (got == 0) break;
    if (got < 0) {
      failure = source.Error();
      break;
    }
    if (picture.width != input.Width() || picture.height != input.Height()) {
      const int hw = o.exactTexture ? picture.width : hostkit::NextPowerOfTwo(picture.width);
      const int hh = o.exactTexture ? picture.height : hostkit::NextPowerOfTwo(picture.height);
      if (!input.Create(picture.width, picture.height, hw, hh))
        Fail(kExitFailure, "cannot create a " + std::to_string(hw) + "x" + std::to_string(hh) + " input texture");
    }
    if (!input.Upload(picture)) Fail(kExitFailure, "cannot upload input picture " + std::to_string(k));
    ffgl::TextureStruct effectInput = input.Record();
    const float barPhase = hostkit::BarPhase(t, o.bpm, o.beatsPerBar);

    // A host chain: the matte draws the input with the person in its alpha into
    // the host's own target, which is the effect's input.
    if (mattePlugin) {
      if (picture.width != matteTarget.Width() || picture.height != matteTarget.Height()) {
        matteViewport = {0, 0, static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height)};
        if (!matteTarget.Create(picture.width, picture.height))
          Fail(kExitFailure, "cannot create the matte's framebuffer at " + SizeText(picture.width, picture.height));
        FilterLinear(matteTarget.Texture());
        matteTarget.Bind();
        glViewport(0, 0, picture.width, picture.height);
        if (calls("resize " + matteName, [&] { return mattePlugin->Resize(matteInstance, matteViewport); }) !=
            ffgl::kSuccess) {
          failure = "the matte plugin refused the size " + SizeText(picture.width, picture.height) + " (code 23)";
          break;
        }
      }
      calls("set time of " + matteName, [&] { mattePlugin->SetTime(matteInstance, t); });
      calls("tempo of " + matteName,
            [&] { mattePlugin->SetTempo(matteInstance, static_cast<float>(o.bpm), barPhase); });
      // Like a host: a cleared target, bound with its viewport, before the call.
      matteTarget.Clear(0, 0, 0, 0);
      matteTarget.Bind();
      glViewport(0, 0, matteTarget.Width(), matteTarget.Height());
      if (calls(matteName + " frame " + std::to_string(k), [&] {
            return hostkit::RunFrame(*mattePlugin, matteInstance, &input, matteTarget, matteViewport);
          }) != ffgl::kSuccess) {
        failure = "the matte plugin failed frame " + std::to_string(k) + " (code 17)";
        break;
      }
      effectInput = ffgl::TextureStruct{matteViewport.width, matteViewport.height, matteViewport.width,
                                        matteViewport.height, matteTarget.Texture()};
    }

    calls("set time", [&] { plugin->SetTime(instance, t); });
    calls("tempo", [&] { plugin->SetTempo(instance, static_cast<float>(o.bpm), barPhase); });
    // Like a host: a cleared output, bound with its viewport, before the call.
    target.Clear(0, 0, 0, 0);
    target.Bind();
    glViewport(0, 0, o.width, o.height);
    if (calls("frame " + std::to_string(k),
              [&] { return hostkit::RunFrame(*plugin, instance, &effectInput, target, viewport); }) != ffgl::kSuccess) {
      failure = "the plugin failed frame " + std::to_string(k) + " (code 17)";
      break;
    }
    if (window) window->Frame(target, o.view, t, std::max(0, i + 1), total);  // a stop ends the loop after this frame
    if (i < 0) continue;  // a warm-up frame
    if (end.written == 0) firstWritten = t;
    lastWritten = t;
#if defined(QELRENDER_HAVE_VIDEO)
    if (!clipPath.empty()) {
      if (!writer.Write(target.Read(), t - firstWritten, &error) || !writer.CopyAudio(t - firstWritten, &error)) {
        failure = error;
        end.clipWriteFailed = true;
        break;
      }
      progress.Frame(++end.written);
      continue;
    }
#endif
    if (job.writeFiles) {
      const hostkit::Picture out = hostkit::CompositeForViewing(target.Read(), o.view);
      std::string name;
      FormatName(o.pattern, k, &name);
      if (!hostkit::WritePicture((fs::path(o.outDir) / name).string(), out, &error)) {
        failure = error;
        break;
      }
    }
    progress.Frame(++end.written);
  }
  progress.End();

  std::string note;
#if defined(QELRENDER_HAVE_VIDEO)
  if (!clipPath.empty()) {
    // The rest of the audio under the last frame, then the trailer: the clip plays
    // whatever stopped the loop.
    const double frameTime = 1.0 / (clipInput && reader.FrameRate() > 0 ? reader.FrameRate() : o.fps);
    if ((!writer.CopyAudio(lastWritten - firstWritten + frameTime, &error) || !writer.Finish(&error)) &&
        failure.empty()) {
      failure = error;
      end.clipWriteFailed = true;
    }
    note = " (" + writer.CodecName() + ", " + writer.AudioNote() + ")";
  }
#endif
  const int exitCode = Report(job, &end, destination, note);

  if (window && !window->Stopped() && !gInterrupted)
    window->Hold(target, o.view,
                 (failure.empty() ? "finished, " : "stopped by a failure, ") + std::to_string(end.written) + " frames",
                 &gInterrupted);

  calls("deinstantiate", [&] { plugin->Deinstantiate(instance); });
  if (matteInstance) {
    calls("deinstantiate " + matteName, [&] { mattePlugin->Deinstantiate(matteInstance); });
    mattePlugin->Deinitialise();
  }
  matteTarget.Destroy();
  input.Destroy();
  target.Destroy();
  plugin->Deinitialise();
  return exitCode;
}

}  // namespace qelrender
