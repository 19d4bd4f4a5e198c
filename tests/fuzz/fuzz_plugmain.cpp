// Coverage-guided fuzzing of plugMain as a hostile or careless host drives it,
// for both plugins the project builds: the effect and the person matte. Both
// are linked in, the matte's entry points compiled a second time under a name
// of their own (as in the frei0r module), so one fuzzer and one corpus cover
// both and an input picks the plugin it drives.
//
// One input is a short script of host calls on a real GL context (Mesa's
// llvmpipe through headless EGL). Each call names an FFGL code, the form of
// its input word (a number, null, a record built from the script, the same
// record misaligned, a small integer, the failure word, a non-canonical
// pointer, or a record with a pixel-unpack buffer bound by the host) and the
// instance it goes to (none, one this script created, or a pointer that is no
// instance). Frame records name real textures (the picture, a float texture
// full of NaN, a 3D texture, a deleted name, a 2D name without storage, the
// host's own output) with true or made-up sizes.
//
// Besides the sanitizers' findings, a call that leaves the host's GL state
// changed or a GL error pending is a finding: the harness aborts.
//
// Script layout (all little-endian): one byte picks the plugin (even: the
// effect, odd: the matte), one the host viewport, then calls of [code, form,
// instance] followed by the record bytes the code's builder reads (see Build()
// below); a script ends when its bytes do.
#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/ffgl.h"
#include "hostkit/gl_context.h"
#include "hostkit/gl_state.h"
#include "hostkit/host_gl.h"
#include "hostkit/synthetic_input.h"

extern "C" ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed input, void* instance);
extern "C" ffgl::FFMixed QelMattePlugMain(uint32_t code, ffgl::FFMixed input, void* instance);

namespace {

using PlugMain = ffgl::FFMixed (*)(uint32_t, ffgl::FFMixed, void*);

// The plugins a script may drive. Parameter indices in records run a little
// past each plugin's count, so out-of-range indices come up as well.
struct Target {
  const char* name;
  PlugMain entry;
  uint32_t paramSlots;
};
constexpr Target kTargets[] = {{"Qel Vantrel", &plugMain, 26}, {"Qel Matte", &QelMattePlugMain, 8}};
constexpr size_t kTargetCount = sizeof(kTargets) / sizeof(kTargets[0]);

constexpr int kMaxCalls = 24;
constexpr int kMaxFrames = 4;
constexpr size_t kMaxInstances = 3;

struct World {
  std::unique_ptr<hostkit::GlContext> context;
  hostkit::GlStateChecker checker;
  hostkit::HostTarget target;
  hostkit::InputTexture picture;
  GLuint nanTexture = 0, volumeTexture = 0, unfilledTexture = 0, deletedName = 0;
  GLuint unpackBuffer = 0;
  // One instance of each plugin, kept from one script to the next so their
  // compiled programs stay.
  void* keepers[kTargetCount] = {};
};

World*& WorldSlot() {
  static World* world = nullptr;
  return world;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "\nFINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void* Instantiate(const Target& t, uint32_t w, uint32_t h) {
  ffgl::ViewportStruct vp{0, 0, w, h};
  const ffgl::FFMixed r = t.entry(ffgl::kInstantiateGL, ffgl::MixedPtr(&vp), nullptr);
  if (!r.PointerValue || r.UIntValue == ffgl::kFail) return nullptr;
  return r.PointerValue;
}

bool MakeWorld() {
  auto* w = new World();
  std::string error;
  setenv("FX_DEMO_CLOCK", "1", 1);  // animations on the host clock: repeatable scripts
  w->context = hostkit::CreateHeadlessContext(&error);
  if (!w->context) {
    std::fprintf(stderr, "no GL context: %s\n", error.c_str());
    return false;
  }
  w->checker.Init();
  if (!w->target.Create(320, 320) || !w->picture.Create(160, 90, 256, 128) ||
      !w->picture.Upload(hostkit::SyntheticFrame(7, 160, 90)))
    return false;

  std::vector<float> nan(256 * 128 * 4, std::numeric_limits<float>::quiet_NaN());
  glGenTextures(1, &w->nanTexture);
  glBindTexture(GL_TEXTURE_2D, w->nanTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 256, 128, 0, GL_RGBA, GL_FLOAT, nan.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glGenTextures(1, &w->unfilledTexture);
  glBindTexture(GL_TEXTURE_2D, w->unfilledTexture);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenTextures(1, &w->volumeTexture);
  glBindTexture(GL_TEXTURE_3D, w->volumeTexture);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 256, 128, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_3D, 0);
  glGenTextures(1, &w->deletedName);
  glBindTexture(GL_TEXTURE_2D, w->deletedName);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &w->deletedName);
  glGenBuffers(1, &w->unpackBuffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, w->unpackBuffer);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

  w->target.Bind();
  glViewport(0, 0, 160, 90);
  for (size_t k = 0; k < kTargetCount; ++k) {
    w->keepers[k] = Instantiate(kTargets[k], 160, 90);
    if (!w->keepers[k]) {
      std::fprintf(stderr, "%s did not instantiate\n", kTargets[k].name);
      return false;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  WorldSlot() = w;
  return true;
}

// Reads the script; past its end every read gives 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool Empty() const { return n_ == 0; }
  uint8_t U8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  // A size: mostly ordinary, sometimes absurd.
  uint32_t Size() {
    static const uint32_t kSizes[] = {0,        1,           2,           16,   90,    128,
                                      160,      256,         544,         1080, 16384, 16385,
                                      1u << 28, 0x7FFFFFFFu, 0xFFFFFFFFu, 3840, 8};
    const uint8_t pick = U8();
    if (pick < sizeof(kSizes) / sizeof(kSizes[0])) return kSizes[pick];
    if (pick < 200) return pick;
    return U32();
  }
  // A float: special values or raw bits.
  float Float() {
    static const float kValues[] = {0.0f,
                                    0.5f,
                                    1.0f,
                                    2.0f,
                                    3.7f,
                                    11.5f,
                                    -1.0f,
                                    1e30f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::denorm_min(),
                                    0.999f,
                                    0.001f,
                                    3.0f};
    const uint8_t pick = U8();
    if (pick < sizeof(kValues) / sizeof(kValues[0])) return kValues[pick];
    if (pick < 128) return static_cast<float>(pick) / 64.0f;
    return ffgl::BitsFloat(U32());
  }
  double Double() {
    static const double kValues[] = {0.0,
                                     1.0,
                                     1.5,
                                     -1.0,
                                     4097.5,
                                     -6.27e66,
                                     1e300,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity()};
    const uint8_t pick = U8();
    if (pick < sizeof(kValues) / sizeof(kValues[0])) return kValues[pick];
    if (pick < 200) return 1.0 + pick / 60.0;
    uint64_t bits = U32() | (static_cast<uint64_t>(U32()) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Storage for one call's records; everything the plugin may read or write.
struct Records {
  alignas(16) unsigned char bytes[256];
  alignas(16) ffgl::TextureStruct textures[2];
  ffgl::TextureStruct* list[2];
  alignas(16) ffgl::ParamEvent events[8];
  char text[256];
};

GLuint PickTexture(Reader& r, const World& w) {
  switch (r.U8() % 8) {
    case 0:
    case 1:
      return w.picture.Handle();
    case 2:
      return w.nanTexture;
    case 3:
      return w.volumeTexture;
    case 4:
      return w.deletedName;
    case 5:
      return w.unfilledTexture;
    case 6:
      return w.target.Texture();  // the host's own output
    default:
      return r.U32();
  }
}

// Fills `rec` for `code` from the script and returns the record pointer.
void* Build(uint32_t code, Reader& r, Records& rec, const World& w, uint32_t paramSlots) {
  std::memset(&rec, 0, sizeof(rec));
  switch (code) {
    case ffgl::kProcessOpenGL: {
      auto* f = reinterpret_cast<ffgl::ProcessOpenGLStruct*>(rec.bytes);
      f->numInputTextures = r.U8() % 3;
      const uint8_t listForm = r.U8();
      f->inputTextures = listForm % 8 == 0 ? nullptr : rec.list;
      for (int i = 0; i < 2; ++i) {
        ffgl::TextureStruct& t = rec.textures[i];
        t.handle = PickTexture(r, w);
        if (r.U8() < 160) {  // the true sizes of the texture picked
          t.width = 160, t.height = 90, t.hardwareWidth = 256, t.hardwareHeight = 128;
        } else {
          t.width = r.Size(), t.height = r.Size(), t.hardwareWidth = r.Size(),
          t.hardwareHeight = r.Size();
        }
        rec.list[i] = (listForm >> (1 + i)) % 4 == 0 ? nullptr : &t;
      }
      f->hostFbo = r.U8() % 4 == 0 ? r.U32() : w.target.Framebuffer();
      return f;
    }
    case ffgl::kSetParameter: {
      auto* s = reinterpret_cast<ffgl::SetParameterStruct*>(rec.bytes);
      const uint8_t index = r.U8();
      s->index = index < 200 ? index % paramSlots : r.U32();
      s->value.UIntValue = ffgl::FloatBits(r.Float());
      return s;
    }
    case ffgl::kInstantiateGL:
    case ffgl::kResize: {
      auto* v = reinterpret_cast<ffgl::ViewportStruct*>(rec.bytes);
      v->x = r.U8() < 200 ? 0 : r.Size();
      v->y = r.U8() < 200 ? 0 : r.Size();
      v->width = r.Size();
      v->height = r.Size();
      return v;
    }
    case ffgl::kSetTime: {
      const double d = r.Double();
      std::memcpy(rec.bytes, &d, sizeof(d));
      return rec.bytes;
    }
    case ffgl::kSetBeatInfo: {
      auto* b = reinterpret_cast<ffgl::BeatInfoStruct*>(rec.bytes);
      b->bpm = r.Float();
      b->barPhase = r.Float();
      return b;
    }
    case ffgl::kSetHostInfo: {
      auto* h = reinterpret_cast<ffgl::HostInfoStruct*>(rec.bytes);
      std::snprintf(rec.text, sizeof(rec.text), "Host %u", r.U8());
      h->name = r.U8() % 4 == 0 ? nullptr : rec.text;
      h->version = r.U8() % 4 == 0 ? nullptr : "1.0";
      return h;
    }
    case ffgl::kGetParameterEvents: {
      auto* e = reinterpret_cast<ffgl::ParamEventsStruct*>(rec.bytes);
      e->numEvents = r.U8() % 9;
      e->events = r.U8() % 2 ? rec.events : nullptr;
      return e;
    }
    case ffgl::kGetParameterGroup:
    case ffgl::kGetParameterDisplayName: {
      auto* s = reinterpret_cast<ffgl::ParamStringStruct*>(rec.bytes);
      const uint8_t index = r.U8();
      s->param = index < 200 ? index % paramSlots : r.U32();
      s->target.address = r.U8() % 8 == 0 ? nullptr : rec.text;
      s->target.maxToWrite = r.U8() < 200 ? r.U8() : r.U32();
      return s;
    }
    default: {
      // Index pairs and the like: (param, element, value) as the codes read them.
      auto* words = reinterpret_cast<uint32_t*>(rec.bytes);
      for (int i = 0; i < 4; ++i) words[i] = r.U8() < 200 ? r.U8() % 30 : r.U32();
      return rec.bytes;
    }
  }
}

void CheckState(World& w, const std::string& what) {
  const std::vector<std::string> diffs = w.checker.After();
  if (!diffs.empty())
    Finding(what + " left the host's GL state changed:\n" + hostkit::JoinLines(diffs));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!MakeWorld()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = *WorldSlot();
  Reader r(data, size);
  const Target& target = kTargets[r.U8() % kTargetCount];
  const auto Call = target.entry;
  static const int kViewports[][4] = {{0, 0, 160, 90}, {7, 5, 160, 90}, {0, 0, 16, 300},
                                      {0, 0, 300, 16}, {0, 0, 1, 1},    {10, 10, 64, 64}};
  const int* vp = kViewports[r.U8() % 6];
  std::vector<void*> live;
  int frames = 0;
  alignas(16) unsigned char notAnInstance[64] = {};

  for (int call = 0; call < kMaxCalls && !r.Empty(); ++call) {
    const uint32_t code = r.U8();
    const uint8_t form = r.U8();
    const uint8_t who = r.U8();
    if (code == ffgl::kProcessOpenGL && ++frames > kMaxFrames) break;
    if (code == ffgl::kInstantiateGL && live.size() >= kMaxInstances) continue;

    void* instance = nullptr;
    switch (who % 4) {
      case 1:
        if (!live.empty()) instance = live[(who / 4) % live.size()];
        break;
      case 2:
        // A pointer that is no instance, or a live instance of the other
        // plugin (a host that mixes up its plugins).
        instance = (who / 4) % 2 ? w.keepers[(&target - kTargets + 1) % kTargetCount]
                                 : reinterpret_cast<void*>(uintptr_t{0x10000} + who);
        break;
      case 3:
        instance = notAnInstance;
        break;
      default:
        break;
    }

    Records rec;
    ffgl::FFMixed input = ffgl::Mixed(0);
    bool unpackBound = false;
    switch (form % 8) {
      case 0:
        // A plain number where a code may read a record: large values are
        // made odd, so a code that reads a record finds a misaligned pointer
        // (refused) rather than an aligned one no plugin can tell from a
        // real record; codes that read an index still get large values.
        input = ffgl::Mixed(r.U8() < 128 ? r.U8() : (r.U32() | 1u));
        break;
      case 1:
        input = ffgl::MixedPtr(nullptr);
        break;
      case 2:
        input = ffgl::MixedPtr(Build(code, r, rec, w, target.paramSlots));
        break;
      case 3:
        input = ffgl::MixedPtr(static_cast<unsigned char*>(Build(code, r, rec, w, target.paramSlots)) +
                               1 + form / 64);
        break;
      case 4:
        input = ffgl::MixedPtr(reinterpret_cast<void*>(uintptr_t{r.U16()}));
        break;
      case 5:
        input = ffgl::MixedPtr(reinterpret_cast<void*>(uintptr_t{0xFFFFFFFFu}));
        break;
      case 6:
        input = ffgl::MixedPtr(reinterpret_cast<void*>(uintptr_t{1} << 60));
        break;
      default:
        input = ffgl::MixedPtr(Build(code, r, rec, w, target.paramSlots));
        unpackBound = true;
        break;
    }

    w.target.Bind();
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    w.checker.Before();
    if (unpackBound) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, w.unpackBuffer);
    const ffgl::FFMixed result = Call(code, input, instance);
    if (unpackBound) {
      GLint bound = 0;
      glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
      if (static_cast<GLuint>(bound) != w.unpackBuffer)
        Finding("code " + std::to_string(code) + " changed the host's pixel-unpack buffer");
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    CheckState(w, "code " + std::to_string(code));

    if (code == ffgl::kInstantiateGL && result.UIntValue != ffgl::kFail && result.PointerValue)
      live.push_back(result.PointerValue);
    if (code == ffgl::kDeinstantiateGL && result.UIntValue == ffgl::kSuccess) {
      for (size_t i = 0; i < live.size(); ++i)
        if (live[i] == instance) {
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
    }
  }

  for (void* instance : live) {
    w.target.Bind();
    w.checker.Before();
    if (Call(ffgl::kDeinstantiateGL, ffgl::Mixed(0), instance).UIntValue != ffgl::kSuccess)
      Finding("a live instance could not be destroyed");
    CheckState(w, "destroying an instance");
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 0;
}
