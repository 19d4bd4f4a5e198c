// hostcheck: drives the built plugin the way a video host does, on a real GL
// context, and checks the host's side of the contract after every call. The
// same program is built for Linux (EGL, dlopen) and for Windows (WGL,
// LoadLibrary, run under Wine), and both write the frames they rendered, so
// that one run can be compared with the other.
//
//   hostcheck --plugin PATH --out DIR       run the host scenario, write frames
//   hostcheck --compare EXPECTED ACTUAL [--limit N]
//                                          compare two runs' frames (N/255, default 1)
//   hostcheck --selftest DIR               show that --compare catches differences
//
// The last line is always "hostcheck: N passed, M failed"; the exit status is
// 0 only when nothing failed.
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif
// clang-format off
#include <GL/glew.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame_store.h"
#include "host/ffgl.h"
#include "hostkit/gl_context.h"
#include "hostkit/gl_state.h"
#include "hostkit/host_gl.h"
#include "hostkit/plugin.h"
#include "hostkit/synthetic_input.h"

namespace hostcheck {
namespace {

// --- Reporting -------------------------------------------------------------------

// The step under way, for the crash message.
const char* volatile gStep = "start";

// Flushing after every message gets each line into the log before a possible crash cuts the
// process off.
void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// Counts passed and failed checks. Expect returns its argument so callers can skip later steps
// that depend on a failed one.
class Report {
 public:
  void Step(const char* name) {
    // gStep is shared with the crash handlers, so a crash is reported under the step that was
    // under way.
    gStep = name;
    Print("hostcheck: step %s\n", name);
  }
  bool Expect(bool ok, const std::string& what) {
    if (ok) {
      ++passed_;
    } else {
      ++failed_;
      Print("hostcheck: FAILED [%s] %s\n", gStep, what.c_str());
    }
    return ok;
  }
  void Info(const std::string& text) { Print("hostcheck: %s\n", text.c_str()); }
  int Finish() {
    Print("hostcheck: %d passed, %d failed\n", passed_, failed_);
    // Any single failed check makes the exit status 1.
    return failed_ == 0 ? 0 : 1;
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

#if defined(_WIN32)
// Prints the current step and the exception code in hex. EXCEPTION_EXECUTE_HANDLER then ends the
// process instead of letting it continue.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stdout, "hostcheck: FAILED [%s] crash: exception 0x%08lx\n", gStep,
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  std::fflush(stdout);
  return EXCEPTION_EXECUTE_HANDLER;
}
void InstallCrashReport() { SetUnhandledExceptionFilter(OnCrash); }
void SetEnvironment(const char* name, const char* value) { _putenv_s(name, value); }
#else
// After writing the message, the handler restores the default action and re-raises the signal. The
// process therefore still ends with the original signal, as seen by whatever started it.
void OnCrash(int sig) {
  // Only async-signal-safe calls here.
  const char* head = "hostcheck: FAILED [";
  const char* tail = "] crash: signal\n";
  // The results are stored only so the compiler does not warn about unused return values.
  ssize_t ignored = write(1, head, std::strlen(head));
  ignored = write(1, gStep, std::strlen(gStep));
  ignored = write(1, tail, std::strlen(tail));
  (void)ignored;
  signal(sig, SIG_DFL);
  raise(sig);
}
void InstallCrashReport() {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, OnCrash);
}
// With 0 as the last argument, a variable that is already set keeps its value, whereas _putenv_s
// above always sets it.
void SetEnvironment(const char* name, const char* value) { setenv(name, value, 0); }
#endif

// Always eight hex digits; for example 1 becomes "0x00000001".
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string Number(float v) {
  char buf[32];
  // Nine significant digits are enough to reproduce any float exactly, so plugin.txt text from two
  // runs differs only when the values differ.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

// --- The host's side ----------------------------------------------------------------

constexpr int kWidth = 160;
constexpr int kHeight = 90;
// The input texture is larger than the picture it holds, as with many hosts.
constexpr int kInputHardwareWidth = 256;
// The 160x90 picture sits inside a 256x128 texture, so the plugin has to use the picture size and
// not the texture size.
constexpr int kInputHardwareHeight = 128;

// --- The scenario ---------------------------------------------------------------------

// Parameter settings rendered in turn; each starts from the defaults. A name
// the plugin does not have fails (and is left out). The effect's and the
// person matte's; a plugin with a "Scope" parameter gets the effect's.
struct Setting {
  const char* name;
  // Pairs of parameter name and value, applied on top of the defaults.
  std::vector<std::pair<const char*, float>> values;
};
const std::vector<Setting>& MatteSettings() {
  // Built once on first use, and returned by reference for the whole run.
  static const std::vector<Setting> settings = {
      {"defaults", {}},
      {"person-model", {{"Method", 1}, {"View", 1}}},
      {"background-method", {{"Method", 0}}},
      {"matte", {{"View", 1}, {"Sensitivity", 0.8f}, {"Softness", 0.1f}, {"Shadows", 1.0f}}},
      {"background", {{"View", 2}, {"Adapt", 1.0f}}},
      {"learn", {{"Learn", 1}, {"Sensitivity", 0.2f}, {"Softness", 1.0f}}},
  };
  return settings;
}
const std::vector<Setting>& EffectSettings() {
  static const std::vector<Setting> settings = {
      {"defaults", {}},
      {"person",
       {{"Scope", 1},
        {"Hue", 0.2f},
        {"Cycle", 2.0f},
        {"Glitter", 1.0f},
        {"Background", 1.0f},
        {"Studio_3D", 0.6f},
        {"Volume_3D", 0.5f},
        {"Motion_Mode", 1},
        {"Render_Scale", 3}}},
      {"debris",
       {{"Scope", 1},
        {"Material", 2},
        {"Debris", 0.9f},
        {"Inertia", 2.0f},
        {"Mask_Source", 1},
        {"Luma_Key", 0.3f},
        {"Keep", 0.6f},
        {"Render_Scale", 2}}},
      {"debris-sparks", {{"Scope", 1}, {"Material", 9}, {"Debris", 1.0f}, {"Ground", 1.0f}}},
  };
  return settings;
}
// Each setting therefore gives frames named like "matte_0" to "matte_3".
constexpr int kFramesPerSetting = 4;

void QEL_FFGL_CALL OnPluginLog(char* message) {
  // A null message is printed as "(null)" rather than passed to printf.
  Print("hostcheck: plugin log: %s\n", message ? message : "(null)");
}

// Drives one plugin through a fixed host sequence and checks each result. The order is: create the
// context and host targets, load the plugin, describe it, make bad calls without an instance,
// instantiate, make bad instance calls, render each setting, resize, and tear down.
class Scenario {
 public:
  Scenario(Report& report, FrameStore& store) : r_(report), store_(store) {}
  void Run(const std::string& pluginPath);

 private:
  // Runs one plugin call the way a host makes it: its framebuffer bound and
  // its viewport set; afterwards the context must be as the host left it.
  template <class F>
  auto Checked(const std::string& what, F&& call) {
    // The framebuffer and viewport are set before the GL state snapshot, so they count as part of
    // the host's state the plugin must leave alone.
    output_->Bind();
    glViewport(0, 0, output_->Width(), output_->Height());
    state_.Before();
    auto result = call();
    const std::vector<std::string> diffs = state_.After();
    if (!r_.Expect(diffs.empty(),
                   what + " changed the host's GL state:\n" + hostkit::JoinLines(diffs))) {
      // Restoring after a reported change means the next call starts from the host's state again,
      // so one leaked change is not reported again for every later call.
      state_.Restore();
    }
    return result;
  }
  void Describe();
  void BadDescriptionCalls();
  void BadInstanceCalls();
  void ApplySetting(const Setting& s);
  void Frame(const std::string& name);
  void ResizedFrame();

  Report& r_;
  FrameStore& store_;
  // The context outlives the plugin library, as in a host.
  std::unique_ptr<hostkit::GlContext> context_;
  std::unique_ptr<hostkit::Plugin> plugin_;
  hostkit::GlStateChecker state_;
  std::vector<hostkit::ParamInfo> params_;
  bool effect_ = false;  // the effect (a "Scope" parameter), not the person matte
  hostkit::HostTarget target_;
  // Points at target_ at all times except during ResizedFrame.
  hostkit::HostTarget* output_ = &target_;  // the framebuffer the host hands over
  hostkit::InputTexture input_;
  void* instance_ = nullptr;
  // Counts frames across all settings. It feeds both the synthetic input and the clock, so each
  // run renders the same sequence.
  int frame_ = 0;
};

// Each early return skips everything after it, including teardown. The caller's Finish still
// prints the totals.
void Scenario::Run(const std::string& pluginPath) {
  std::string error;
  r_.Step("context");
  context_ = hostkit::CreateHeadlessContext(&error);
  if (!r_.Expect(context_ != nullptr, "no OpenGL 4.1 core context: " + error)) return;
  r_.Info("GL: " + context_->Describe());
  // Takes its initial snapshot on the new context, so it must follow context creation.
  state_.Init();
  r_.Expect(target_.Create(kWidth, kHeight), "host framebuffer incomplete");
  r_.Expect(input_.Create(kWidth, kHeight, kInputHardwareWidth, kInputHardwareHeight),
            "host input texture");

  r_.Step("load");
  plugin_ = hostkit::Plugin::Load(pluginPath, &error);
  if (!r_.Expect(plugin_ != nullptr, "cannot load " + pluginPath + ": " + error)) return;
  r_.Expect(plugin_->HasSetLogCallback(), "SetLogCallback is not exported");
  // The call's result is not checked; Checked still verifies that it left the GL state unchanged.
  Checked("SetLogCallback", [&] { return plugin_->SetLogCallback(OnPluginLog); });

  r_.Step("identity");
  Describe();

  r_.Step("bad-input");
  BadDescriptionCalls();

  r_.Step("instantiate");
  const ffgl::ViewportStruct viewport = {0, 0, kWidth, kHeight};
  instance_ = Checked("instantiate", [&] { return plugin_->Instantiate(viewport); });
  // Every later step uses instance_, so the run stops here without one.
  if (!r_.Expect(instance_ != nullptr, "instantiate (code 18) failed on the host's context"))
    return;
  r_.Expect(
      Checked("host info", [&] { return plugin_->SetHostInfo(instance_, "hostcheck", "1.0"); }) ==
          ffgl::kSuccess,
      "host info (code 39)");

  r_.Step("bad-instance-input");
  BadInstanceCalls();

  // The presence of a "Scope" parameter selects the effect's settings; otherwise the matte's
  // settings are used.
  for (const auto& p : params_) effect_ = effect_ || p.name == "Scope";
  for (const Setting& s : effect_ ? EffectSettings() : MatteSettings()) {
    r_.Step(s.name);
    ApplySetting(s);
    for (int k = 0; k < kFramesPerSetting; ++k)
      Frame(std::string(s.name) + "_" + std::to_string(k));
  }

  r_.Step("resize");
  ResizedFrame();

  r_.Step("destroy");
  r_.Expect(
      Checked("deinstantiate", [&] { return plugin_->Deinstantiate(instance_); }) == ffgl::kSuccess,
      "deinstantiate (code 19)");
  // Cleared so nothing later uses the deinstantiated handle.
  instance_ = nullptr;
  r_.Expect(Checked("deinitialise", [&] { return plugin_->Deinitialise(); }) == ffgl::kSuccess,
            "deinitialise (code 2)");
  // The library is released while the context is still alive, and the host textures are destroyed
  // after it.
  plugin_.reset();
  target_.Destroy();
  input_.Destroy();
}

// Identity, capabilities and every parameter, as a host reads them before it
// lists the plugin; also written to plugin.txt for the comparison of runs.
void Scenario::Describe() {
  // Collects one line per record read. The result becomes plugin.txt, which the run comparison
  // requires to match byte for byte.
  std::string text;
  const auto id = Checked("get info", [&] { return plugin_->Identity(); });
  if (r_.Expect(id.has_value(), "get info (code 0) returned no record")) {
    // The two plugins the project builds: the effect and the person matte.
    const bool matte = id->uniqueId == "ZKM1";
    r_.Expect(matte || id->uniqueId == "ZK31",
              "unique id '" + id->uniqueId + "', expected 'ZK31' or 'ZKM1'");
    const std::string name = matte ? "Qel Matte" : "Qel Vantrel";
    r_.Expect(id->name == name, "name '" + id->name + "', expected '" + name + "'");
    r_.Expect(id->type == ffgl::kPluginTypeEffect, "plugin type " + std::to_string(id->type));
    r_.Expect(id->apiMajor == 2 && id->apiMinor == 1,
              "API " + std::to_string(id->apiMajor) + "." + std::to_string(id->apiMinor));
    text += "identity " + id->uniqueId + " '" + id->name + "' type " + std::to_string(id->type) +
            " api " + std::to_string(id->apiMajor) + "." + std::to_string(id->apiMinor) + "\n";
  }
  const auto version = Checked("extended info", [&] { return plugin_->Version(); });
  if (r_.Expect(version.has_value(), "extended info (code 13) returned no record")) {
    r_.Expect(version->major == 1 && version->minor == 0,
              "version " + std::to_string(version->major) + "." + std::to_string(version->minor));
    text +=
        "version " + std::to_string(version->major) + "." + std::to_string(version->minor) + "\n";
  }
  // Each pair is a capability code and the answer the host expects for it.
  const uint32_t caps[][2] = {{ffgl::kCapSetTime, 1},
                              {ffgl::kCapMinInputs, 1},
                              {ffgl::kCapMaxInputs, 1},
                              {ffgl::kCapTopLeftTextureOrientation, 0}};
  for (const auto& c : caps) {
    const uint32_t got = Checked("capability", [&] { return plugin_->Capability(c[0]); });
    r_.Expect(got == c[1], "capability " + std::to_string(c[0]) + " answers " + Hex(got));
    text += "capability " + std::to_string(c[0]) + " " + Hex(got) + "\n";
  }
  // Initialise comes after the identity queries and before the parameter queries, the order in
  // which the host reads a plugin.
  r_.Expect(Checked("initialise", [&] { return plugin_->Initialise(); }) == ffgl::kSuccess,
            "initialise (code 34)");

  params_ = Checked("parameter queries", [&] { return plugin_->DescribeParameters(); });
  r_.Expect(!params_.empty(), "the plugin lists no parameters");
  for (const auto& p : params_) {
    const std::string who = "parameter " + std::to_string(p.index) + " '" + p.name + "'";
    r_.Expect(!p.name.empty(), who + " has no name");
    if (p.type == ffgl::kTypeStandard) {
      // Only standard parameters need a range with min strictly below max that contains the
      // default.
      r_.Expect(p.hasRange && p.min < p.max, who + " has no usable range");
      r_.Expect(p.defaultValue >= p.min && p.defaultValue <= p.max,
                who + " default " + Number(p.defaultValue) + " outside its range");
    }
    if (p.type == ffgl::kTypeOption) {
      r_.Expect(!p.optionLabels.empty(), who + " has no options");
      // Option values must be 0, 1, 2, and so on, equal to their index.
      for (size_t k = 0; k < p.optionValues.size(); ++k) {
        r_.Expect(p.optionValues[k] == float(k), who + " option " + std::to_string(k) +
                                                     " has the value " + Number(p.optionValues[k]));
      }
    }
    // Every field the host reads is written out, so any change in a parameter's description shows
    // up as a plugin.txt difference between runs.
    text += "param " + std::to_string(p.index) + " " + p.name + " shown '" + p.ShownName() +
            "' type " + std::to_string(p.type) + " default " + Number(p.defaultValue);
    if (p.hasRange) text += " range " + Number(p.min) + " " + Number(p.max);
    for (size_t k = 0; k < p.optionLabels.size(); ++k) {
      text += " | " + p.optionLabels[k] + "=" + Number(p.optionValues[k]);
    }
    text += "\n";
  }
  r_.Info("plugin lists " + std::to_string(params_.size()) + " parameters");
  std::string error;
  // The error string is only filled when the write fails, so a passing check never needs the
  // message.
  r_.Expect(store_.WriteText("plugin.txt", text, &error), error);
}

// Calls a careless or broken host makes without an instance: each must answer
// failure, and none may crash or change GL state.
void Scenario::BadDescriptionCalls() {
  // The parameter count is the first invalid index.
  const uint32_t count = static_cast<uint32_t>(params_.size());
  // None of these codes is expected to be handled; each must answer kFail, even with no instance.
  for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 52u, 1000u, 0xFFFFFFFFu}) {
    const uint32_t got = Checked("unknown code", [&] { return plugin_->CallWord(code, 0); });
    r_.Expect(got == ffgl::kFail, "unknown code " + std::to_string(code) + " answers " + Hex(got));
  }
  // Tests the first index past the end, one well past it, and the largest uint32 value.
  for (uint32_t index : {count, count + 7, 0xFFFFFFFFu}) {
    const std::string at = " at index " + std::to_string(index);
    const auto name = Checked("parameter name", [&] {
      return plugin_->Call(ffgl::kGetParameterName, ffgl::Mixed(index));
    });
    r_.Expect(hostkit::IsFailPointer(name), "parameter name" + at + " did not fail");
    const uint32_t type = Checked("parameter type", [&] { return plugin_->ParameterType(index); });
    r_.Expect(type == ffgl::kFail, "parameter type" + at + " answers " + Hex(type));
    const auto range = Checked("parameter range", [&] { return plugin_->ParameterRange(index); });
    r_.Expect(!range.has_value(), "parameter range" + at + " did not fail");
  }
  // Records the plugin fills or reads, passed as null.
  for (uint32_t code : {ffgl::kGetRange, ffgl::kGetElementName, ffgl::kGetElementDefault,
                        ffgl::kGetParameterGroup, ffgl::kGetParameterDisplayName,
                        ffgl::kGetThumbnail, ffgl::kGetFileExtension, ffgl::kGetElementSeparator}) {
    const auto got =
        Checked("null record", [&] { return plugin_->Call(code, ffgl::MixedPtr(nullptr)); });
    // Either a fail pointer or the kFail word counts as a refusal, since these codes answer
    // through a pointer or a word.
    r_.Expect(hostkit::IsFailPointer(got) || got.UIntValue == ffgl::kFail,
              "code " + std::to_string(code) + " with a null record did not fail");
  }
  // A host seen in the wild passes the raw parameter index to codes 50 and 51.
  for (uint32_t code : {ffgl::kGetParameterGroup, ffgl::kGetParameterDisplayName}) {
    const auto got =
        Checked("raw index as record", [&] { return plugin_->Call(code, ffgl::Mixed(3)); });
    r_.Expect(
        got.UIntValue == ffgl::kFail,
        "code " + std::to_string(code) + " with a raw index instead of a record did not fail");
  }
  // Calls that need an instance, made without one.
  ffgl::SetParameterStruct set = {0, ffgl::Mixed(0)};
  ffgl::ProcessOpenGLStruct frame = {0, nullptr, 0};
  const double time = 1.0;
  const ffgl::BeatInfoStruct beat = {120.0f, 0.0f};
  const ffgl::ViewportStruct vp = {0, 0, kWidth, kHeight};
  // Where a code needs a record, a real one is passed, so the only thing wrong with the call is
  // the missing instance.
  const std::pair<uint32_t, const void*> needInstance[] = {
      {ffgl::kGetParameterDisplay, nullptr},
      {ffgl::kSetParameter, &set},
      {ffgl::kGetParameter, nullptr},
      {ffgl::kGetInputStatus, nullptr},
      {ffgl::kProcessOpenGL, &frame},
      {ffgl::kDeinstantiateGL, nullptr},
      {ffgl::kSetTime, &time},
      {ffgl::kConnect, nullptr},
      {ffgl::kDisconnect, nullptr},
      {ffgl::kResize, &vp},
      {ffgl::kSetBeatInfo, &beat},
      {ffgl::kSetSampleRate, nullptr},
  };
  for (const auto& [code, record] : needInstance) {
    const auto got = Checked("call without instance",
                             [&] { return plugin_->Call(code, ffgl::MixedPtr(record), nullptr); });
    // kGetParameterDisplay answers with a pointer, so for that code a fail pointer is also
    // accepted.
    r_.Expect(got.UIntValue == ffgl::kFail ||
                  (code == ffgl::kGetParameterDisplay && hostkit::IsFailPointer(got)),
              "code " + std::to_string(code) + " without an instance did not fail");
  }
  const auto noViewport = Checked("instantiate without viewport", [&] {
    return plugin_->Call(ffgl::kInstantiateGL, ffgl::MixedPtr(nullptr));
  });
  r_.Expect(hostkit::IsFailPointer(noViewport),
            "instantiate (code 18) without a viewport did not fail");
}

// Bad input to a live instance, before its first frame. Hosts have also been
// seen to send garbage and non-finite times first: frames after them must
// still come out as on any other run, which the comparison of runs checks.
void Scenario::BadInstanceCalls() {
  // Checks that a call answered kFail and reports its actual answer in hex otherwise.
  const auto fails = [&](uint32_t got, const std::string& what) {
    r_.Expect(got == ffgl::kFail, what + " answers " + Hex(got) + " instead of failure");
  };
  fails(Checked("frame without record",
                [&] { return plugin_->CallRecord(ffgl::kProcessOpenGL, nullptr, instance_); }),
        "a frame with a null record");
  // Zero inputs, but a valid output framebuffer.
  ffgl::ProcessOpenGLStruct noInput = {0, nullptr, output_->Framebuffer()};
  fails(Checked("frame without input", [&] { return plugin_->ProcessFrame(instance_, noInput); }),
        "a frame without an input texture");
  ffgl::TextureStruct* nullTexture = nullptr;
  // One input slot whose texture pointer is null.
  ffgl::ProcessOpenGLStruct nullInput = {1, &nullTexture, output_->Framebuffer()};
  fails(
      Checked("frame with null input", [&] { return plugin_->ProcessFrame(instance_, nullInput); }),
      "a frame whose input record is null");
  const uint32_t count = static_cast<uint32_t>(params_.size());
  // count is one past the last valid parameter index.
  fails(Checked("set parameter", [&] { return plugin_->SetParameter(instance_, count, 0.5f); }),
        "setting parameter " + std::to_string(count) + " (out of range)");
  fails(Checked("set parameter",
                [&] { return plugin_->CallRecord(ffgl::kSetParameter, nullptr, instance_); }),
        "setting a parameter with a null record");
  const auto display = Checked("display text", [&] {
    return plugin_->Call(ffgl::kGetParameterDisplay, ffgl::Mixed(count), instance_);
  });
  r_.Expect(hostkit::IsFailPointer(display),
            "display text of an out-of-range parameter did not fail");
  fails(Checked("resize", [&] { return plugin_->CallRecord(ffgl::kResize, nullptr, instance_); }),
        "resize with a null viewport");
  fails(
      Checked("tempo", [&] { return plugin_->CallRecord(ffgl::kSetBeatInfo, nullptr, instance_); }),
      "tempo with a null record");
  fails(
      Checked("set time", [&] { return plugin_->CallRecord(ffgl::kSetTime, nullptr, instance_); }),
      "set time with a null pointer");
  fails(Checked("parameter events",
                [&] { return plugin_->CallRecord(ffgl::kGetParameterEvents, nullptr, instance_); }),
        "parameter events with a null record");
  fails(Checked("unknown code", [&] { return plugin_->CallWord(1000, 0, instance_); }),
        "unknown code 1000 on an instance");
  // These non-finite and huge times are only checked for crashes and GL state changes. Their
  // effect on later frames is caught when two runs' frames are compared.
  for (double t : {std::nan(""), HUGE_VAL, -6.27e66}) {
    Checked("set time", [&] { return plugin_->SetTime(instance_, t); });
  }
}

// Every parameter except text and file parameters is first reset to its default, so settings never
// build on one another. The named values are then set, and each is read back and must equal the
// set value exactly.
void Scenario::ApplySetting(const Setting& s) {
  for (const auto& p : params_) {
    if (p.type == ffgl::kTypeText || p.type == ffgl::kTypeFile) continue;
    const uint32_t got = Checked(
        "set parameter", [&] { return plugin_->SetParameter(instance_, p.index, p.defaultValue); });
    r_.Expect(got == ffgl::kSuccess, "setting '" + p.name + "' to its default");
  }
  for (const auto& [name, value] : s.values) {
    const hostkit::ParamInfo* found = nullptr;
    for (const auto& p : params_) {
      // No break, so with duplicate names the last match is used.
      if (p.name == name) found = &p;
    }
    if (!r_.Expect(found != nullptr, std::string("setting ") + s.name +
                                         ": the plugin has no parameter '" + name + "'")) {
      continue;
    }
    const uint32_t got = Checked(
        "set parameter", [&] { return plugin_->SetParameter(instance_, found->index, value); });
    r_.Expect(got == ffgl::kSuccess, std::string("setting '") + name + "' to " + Number(value));
    const float back =
        Checked("get parameter", [&] { return plugin_->GetParameter(instance_, found->index); });
    r_.Expect(back == value, std::string("'") + name + "' reads back " + Number(back) +
                                 " after setting " + Number(value));
  }
}

void Scenario::Frame(const std::string& name) {
  // The input picture depends only on frame_, so each run feeds the same pixels.
  r_.Expect(input_.Upload(hostkit::SyntheticFrame(frame_, kWidth, kHeight)), "input upload");
  output_->Clear(0, 0, 0, 0);

  // The host's clock: 30 frames per second, 120 beats per minute, 4 beats a bar.
  const double t = 2.0 + frame_ / 30.0;
  const float barPhase = static_cast<float>(std::fmod(t / 2.0, 1.0));
  // Incremented here so the next frame gets a new time and a new input picture, even if this
  // frame's calls fail.
  ++frame_;
  r_.Expect(Checked("set time", [&] { return plugin_->SetTime(instance_, t); }) == ffgl::kSuccess,
            "set time (code 20)");
  r_.Expect(Checked("tempo", [&] { return plugin_->SetTempo(instance_, 120.0f, barPhase); }) ==
                ffgl::kSuccess,
            "tempo (code 38)");

  ffgl::TextureStruct texture = input_.Record();
  ffgl::TextureStruct* inputs[] = {&texture};
  // One input texture, and the current output's framebuffer as the target.
  ffgl::ProcessOpenGLStruct record = {1, inputs, output_->Framebuffer()};
  const uint32_t got =
      Checked("process frame", [&] { return plugin_->ProcessFrame(instance_, record); });
  r_.Expect(got == ffgl::kSuccess, "frame " + name + " (code 17) answers " + Hex(got));

  const hostkit::Picture picture = output_->Read();
  hostcheck::Frame f;
  f.name = name;
  f.width = picture.width;
  f.height = picture.height;
  f.rgba = picture.rgba;
  bool drawn = false;
  // Scans only the alpha bytes, starting at offset 3, and stops at the first nonzero one.
  for (size_t i = 3; i < f.rgba.size() && !drawn; i += 4) drawn = f.rgba[i] != 0;
  // The matte's output is empty while it learns (no one is there yet).
  r_.Expect(drawn || !effect_, "frame " + name + " is empty: the plugin drew nothing");
  std::string error;
  // The frame is stored even when it is empty or failed, so both runs keep the same frame list.
  r_.Expect(store_.Write(f, &error), error);
}

// Hosts resize instances (preview and output sizes): a frame at the new size.
void Scenario::ResizedFrame() {
  // A smaller size than the 160x90 the instance was created with.
  const ffgl::ViewportStruct smaller = {0, 0, 128, 72};
  r_.Expect(
      Checked("resize", [&] { return plugin_->Resize(instance_, smaller); }) == ffgl::kSuccess,
      "resize (code 23)");
  hostkit::HostTarget small;
  if (r_.Expect(small.Create(128, 72), "host framebuffer incomplete")) {
    // Frame and Checked both render through output_, so swapping the pointer redirects them. It is
    // set back before `small` goes out of scope.
    output_ = &small;
    Frame("resized");
    output_ = &target_;
  }
  // Called whether or not Create succeeded.
  small.Destroy();
}

// --- Comparison and its self-test ------------------------------------------------------

int Compare(const std::string& expected, const std::string& actual, int limit) {
  // Each run-level problem and each frame that could not be compared counts as one failure. Only
  // comparable frames feed the largest difference.
  Report r;
  gStep = "compare";
  const Comparison c = CompareRuns(expected, actual, limit);
  for (const std::string& p : c.problems) r.Expect(false, p);
  int worst = 0;
  for (const FrameDifference& d : c.frames) {
    if (!d.problem.empty()) {
      r.Expect(false, "frame " + d.name + ": " + d.problem);
      continue;
    }
    worst = std::max(worst, d.maxDifference);
    r.Expect(d.pixelsOverLimit == 0, "frame " + d.name + ": " + std::to_string(d.pixelsOverLimit) +
                                         " pixels differ by more than " + std::to_string(limit) +
                                         "/255 (largest " + std::to_string(d.maxDifference) + ")");
  }
  r.Info("compared " + std::to_string(c.compared) + " frames, largest difference " +
         std::to_string(worst) + "/255 (limit " + std::to_string(limit) + ")");
  return r.Finish();
}

// Writes runs that differ in known ways and checks CompareRuns' verdicts, so a
// comparison that passes everything cannot go unnoticed.
int SelfTest(const std::string& folder) {
  Report r;
  gStep = "selftest";
  auto frame = [](const std::string& name, int w, int h) {
    hostcheck::Frame f;
    f.name = name;
    f.width = w;
    f.height = h;
    f.rgba.resize(size_t(w) * h * 4);
    // A fixed pattern with varied bytes; for example byte 40 gets 280 % 251 = 29, which leaves
    // room to add or subtract without wrapping.
    for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = uint8_t(i * 7 % 251);
    return f;
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<hostcheck::Frame>&, std::string&)> change;
    bool same;
  };
  // Each case gives the verdict expected at limit 1. Byte 41 goes from 36 to 35 and byte 42 from
  // 43 to 45, a difference of 2, which is over the limit. Byte 3 goes from 21 to 149, a difference
  // of 128.
  const Case cases[] = {
      {"identical", [](auto&, auto&) {}, true},
      {"one-channel-1", [](auto& fs, auto&) { fs[1].rgba[40] += 1; }, true},
      {"one-channel-minus-1", [](auto& fs, auto&) { fs[1].rgba[41] -= 1; }, true},
      {"one-channel-2", [](auto& fs, auto&) { fs[1].rgba[42] += 2; }, false},
      {"alpha-128", [](auto& fs, auto&) { fs[0].rgba[3] ^= 0x80; }, false},
      {"other-size", [&](auto& fs, auto&) { fs[1] = frame(fs[1].name, 9, 8); }, false},
      {"missing-frame", [](auto& fs, auto&) { fs.pop_back(); }, false},
      {"other-plugin-text", [](auto&, auto& text) { text += "param 99\n"; }, false},
  };
  const std::string base = folder + "/expected";
  std::string error;
  FrameStore store;
  const std::vector<hostcheck::Frame> frames = {frame("a", 8, 8), frame("b", 8, 8)};
  const std::string text = "identity ZK31\n";
  // Short-circuiting stops at the first failure, so error keeps that failure's message.
  bool ok = store.Open(base, &error) && store.WriteText("plugin.txt", text, &error);
  for (const auto& f : frames) ok = ok && store.Write(f, &error);
  if (!r.Expect(ok, error)) return r.Finish();
  for (const Case& c : cases) {
    std::vector<hostcheck::Frame> fs = frames;
    std::string t = text;
    c.change(fs, t);
    const std::string dir = folder + "/" + c.name;
    FrameStore s;
    ok = s.Open(dir, &error) && s.WriteText("plugin.txt", t, &error);
    for (const auto& f : fs) ok = ok && s.Write(f, &error);
    if (!r.Expect(ok, error)) continue;
    // Uses limit 1, the limit the expected verdicts of the cases are based on.
    const Comparison result = CompareRuns(base, dir, 1);
    r.Expect(result.ok == c.same,
             std::string(c.name) + ": the comparison says " + (result.ok ? "same" : "different"));
  }
  return r.Finish();
}

int Usage() {
  std::fprintf(stderr,
               "usage: hostcheck --plugin PATH --out DIR\n"
               "       hostcheck --compare EXPECTED ACTUAL [--limit N]\n"
               "       hostcheck --selftest DIR\n");
  return 2;
}

}  // namespace
}  // namespace hostcheck

int main(int argc, char** argv) {
  using namespace hostcheck;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Returns the argument `offset` places after the first occurrence of the flag, or an empty
  // string if the flag is absent or too close to the end. For "--compare A B", offset 2 gives B.
  auto value = [&](const char* flag, size_t offset = 1) -> std::string {
    for (size_t i = 0; i + offset < args.size(); ++i) {
      if (args[i] == flag) return args[i + offset];
    }
    return {};
  };
  InstallCrashReport();
  // --selftest takes precedence over --compare, and both take precedence over a plugin run.
  if (!value("--selftest").empty()) return SelfTest(value("--selftest"));
  if (!value("--compare", 2).empty()) {
    const std::string limit = value("--limit");
    return Compare(value("--compare"), value("--compare", 2),
                   limit.empty() ? 1 : std::atoi(limit.c_str()));
  }
  const std::string plugin = value("--plugin"), out = value("--out");
  if (plugin.empty() || out.empty()) return Usage();

  // Animations follow the host's clock, so every run renders the same frames.
  SetEnvironment("FX_DEMO_CLOCK", "1");
  Report report;
  FrameStore store;
  std::string error;
  // The scenario runs only if the output folder could be created; otherwise the one failure is
  // reported and Finish returns 1.
  if (report.Expect(store.Open(out, &error), error)) {
    Scenario(report, store).Run(plugin);
  }
  return report.Finish();
}
