// platformcheck: the operating-system layer (platform/platform.h) checked on
// the system it was built for, with a real GL context: Linux natively, Windows
// under Wine (scripts/windows/wine-check.sh). The last line is
// "platformcheck: N passed, M failed"; the exit status is 0 only when nothing
// failed.
//
// Expects QEL_PC_EMPTY to be set to the empty string by the caller on Windows
// (the C runtime there cannot create an empty variable inside the process).
#if defined(_WIN32)
#include <windows.h>
#else
#include <EGL/egl.h>
#endif
// clang-format off
#include <GL/glew.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/perf_log.h"
#include "effects/vantrel.h"
#include "hostkit/gl_context.h"
#include "platform/platform.h"

namespace {

namespace platform = qel::platform;

// Shared by every check and printed by main on the last line; the exit status is 0 only when
// failed stays at zero.
int passed = 0;
int failed = 0;

// A pass is only counted, while a failure prints its description so the log says what broke.
// Flushing after every check keeps this output in order with anything the platform layer or the
// driver writes, even if the process dies partway through.
void Expect(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("platformcheck: FAILED %s\n", what.c_str());
  }
  std::fflush(stdout);
}

// The system's own handle for the current context (WGL on Windows, EGL elsewhere), which
// CurrentContextKey is expected to equal.
void* NativeCurrentContext() {
#if defined(_WIN32)
  return reinterpret_cast<void*>(wglGetCurrentContext());
#else
  return reinterpret_cast<void*>(eglGetCurrentContext());
#endif
}

// Overwrites any value the variable already had in the caller's environment.
void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

void UnsetEnv(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");  // an empty value removes the variable on Windows
#else
  unsetenv(name);
#endif
}

// Checks that CurrentContextKey follows whichever context is current: null with none, the native
// handle after creation, a different key for a second context, the first key again after switching
// back, and null after release. CreateHeadlessContext makes each new context current, so the keys
// are read without a MakeCurrent call.
void ContextKeys() {
  // This needs a process with no context current yet, which is why main runs this function first.
  Expect(platform::CurrentContextKey() == nullptr,
         "context key without a current context is not null");
  std::string error;
  std::unique_ptr<hostkit::GlContext> a = hostkit::CreateHeadlessContext(&error);
  if (!a) {
    Expect(false, "no GL context: " + error);
    return;
  }
  void* keyA = platform::CurrentContextKey();
  Expect(keyA != nullptr, "context key with a current context is null");
  Expect(keyA == NativeCurrentContext(), "context key is not the system's current context handle");
  Expect(platform::InitGlew(), "InitGlew on a 4.1 core context");
  Expect(glGetError() == GL_NO_ERROR, "InitGlew left a GL error behind");

  // Creating b makes it current, so the key read next is b's handle rather than a's.
  std::unique_ptr<hostkit::GlContext> b = hostkit::CreateHeadlessContext(&error);
  if (!b) {
    Expect(false, "no second GL context: " + error);
    return;
  }
  void* keyB = platform::CurrentContextKey();
  Expect(keyB != nullptr && keyB != keyA, "two contexts share one key");
  // Both contexts stay alive until the function returns, so switching back to a happens while b
  // still exists.
  Expect(a->MakeCurrent() && platform::CurrentContextKey() == keyA,
         "the key does not follow the current context back to the first");
  a->ReleaseCurrent();
  Expect(platform::CurrentContextKey() == nullptr,
         "context key after releasing the context is not null");
}

// Checks the environment readers against variables this process sets itself: one set, one absent,
// the empty name, one set to the empty string, and one with a non-ASCII value.
void Environment() {
  SetEnv("QEL_PC_SET", "1");
  Expect(platform::EnvironmentHas("QEL_PC_SET"), "a set variable is not seen");
  Expect(platform::EnvironmentValue("QEL_PC_SET") == "1", "a set variable's value");
  // Removing the variable first makes the absence checks independent of the caller's environment.
  UnsetEnv("QEL_PC_UNSET");
  Expect(!platform::EnvironmentHas("QEL_PC_UNSET"), "an absent variable is seen");
  Expect(platform::EnvironmentValue("QEL_PC_UNSET").empty(), "an absent variable has a value");
  Expect(!platform::EnvironmentHas(""), "the empty name is seen");
#if !defined(_WIN32)
  // On Windows this variable comes from the caller, as the file header says, so only POSIX sets it
  // here.
  SetEnv("QEL_PC_EMPTY", "");
#endif
  Expect(platform::EnvironmentHas("QEL_PC_EMPTY"),
         "a variable set to the empty string is not seen");
  Expect(platform::EnvironmentValue("QEL_PC_EMPTY").empty(), "the empty variable has a value");

  // Non-ASCII values come back as UTF-8.
  const char* utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x98\x83";  // "Grüße ☃"
#if defined(_WIN32)
  // On Windows the value is stored through the wide API, so the platform layer must convert it
  // from UTF-16 to give back the UTF-8 bytes compared below; on POSIX the bytes are stored as they
  // are.
  _wputenv_s(L"QEL_PC_UTF8", L"Gr\u00FC\u00DFe \u2603");
#else
  SetEnv("QEL_PC_UTF8", utf8);
#endif
  Expect(platform::EnvironmentValue("QEL_PC_UTF8") == utf8,
         "a non-ASCII value is not returned as UTF-8");
}

void ClockAndDebugOutput() {
  // Nanoseconds are turned into seconds to compare with time(), which counts whole seconds; the
  // window of 5 seconds either side covers that rounding and the gap between the two reads.
  const double wall = double(platform::WallClockNanoseconds()) * 1e-9;
  const double now = double(std::time(nullptr));
  Expect(wall > now - 5.0 && wall < now + 5.0, "the wall clock is not the system time");
  platform::DebugOutput("platformcheck: debugger output\n");
  // A null message must be accepted; the following Expect(true) only counts that both calls
  // returned.
  platform::DebugOutput(nullptr);
  Expect(true, "debugger output");
}

// On Windows this checks the folder's form (drive letter, forward slashes, no trailing separator)
// and that it exists. Elsewhere it checks the lookup order: XDG_DOCUMENTS_DIR, then
// $HOME/Documents, then empty when neither is set.
void Documents() {
#if defined(_WIN32)
  const std::string docs = platform::DocumentsFolder();
  Expect(!docs.empty(), "no Documents folder");
  // Example: "C:/Users/qel/Documents" passes, being longer than 3 characters with ':' at index 1
  // and '/' at index 2.
  Expect(docs.size() > 3 && docs[1] == ':' && docs[2] == '/',
         "Documents folder '" + docs + "' is not an absolute path");
  Expect(docs.find('\\') == std::string::npos, "Documents folder '" + docs + "' has backslashes");
  Expect(docs.back() != '/', "Documents folder '" + docs + "' ends in a separator");
  Expect(platform::PathExists(docs), "Documents folder '" + docs + "' does not exist");
  std::printf("platformcheck: Documents folder %s\n", docs.c_str());
#else
  SetEnv("XDG_DOCUMENTS_DIR", "/tmp/qel docs");
  Expect(platform::DocumentsFolder() == "/tmp/qel docs", "XDG_DOCUMENTS_DIR is not used");
  // Removed before the HOME checks, since the check above shows that it takes precedence over
  // HOME.
  UnsetEnv("XDG_DOCUMENTS_DIR");
  // HOME is saved so it can be restored after the checks clear it; a HOME that was empty before
  // stays unset afterwards.
  const std::string home = platform::EnvironmentValue("HOME");
  SetEnv("HOME", "/home/qel");
  Expect(platform::DocumentsFolder() == "/home/qel/Documents", "$HOME/Documents is not used");
  UnsetEnv("HOME");
  Expect(platform::DocumentsFolder().empty(), "a Documents folder without HOME");
  if (!home.empty()) SetEnv("HOME", home.c_str());
#endif
}

#if defined(_WIN32)
// Two passes: the first call, with no buffer, returns the size including the terminating null,
// which the string leaves out of its length. Example: L"ab" gives n = 3 and a 2-character string.
std::string Utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The clock handed to the performance log so the test sets its time; the frame loop below sets it
// to 1000, 1001 and so on, one second per frame.
double gPerfClock = 1000.0;
double PerfClock() { return gPerfClock; }

// The performance log's folders: Documents first, then the folders named by
// OneDrive, USERPROFILE and PUBLIC; a "perf_on" marker in a folder whose name
// is outside the ANSI code page switches the log on, and the effect appends
// its lines there.
void PerfLogFolders() {
  // Builds a OneDrive folder under the temp folder, with a name outside the ANSI code page and
  // Documents\QelFX inside it. Any earlier perf.log is deleted so that the file read below holds
  // only this run's output.
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring oneDrive = std::wstring(temp) + L"qel \u2603 Gr\u00FC\u00DFe";
  const std::wstring logDir = oneDrive + L"\\Documents\\QelFX";
  CreateDirectoryW(oneDrive.c_str(), nullptr);
  CreateDirectoryW((oneDrive + L"\\Documents").c_str(), nullptr);
  CreateDirectoryW(logDir.c_str(), nullptr);
  DeleteFileW((logDir + L"\\perf.log").c_str());
  HANDLE marker = CreateFileW((logDir + L"\\perf_on").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  Expect(marker != INVALID_HANDLE_VALUE, "cannot create the perf_on marker");
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  // These are set before UserFolders is called, and the expected list below is built from the same
  // values.
  _wputenv_s(L"OneDrive", oneDrive.c_str());
  _putenv_s("USERPROFILE", "C:\\Users\\qel");
  _putenv_s("PUBLIC", "C:\\Users\\Public");

  const std::vector<std::string>& folders = platform::UserFolders();
  const std::string docs = platform::DocumentsFolder();
  // The folder list uses backslashes, while DocumentsFolder returns forward slashes (as Documents
  // checks), so the Documents entry is converted before the expected list is built.
  std::string docsNative = docs;
  for (char& c : docsNative) {
    if (c == '/') c = '\\';
  }
  const std::vector<std::string> want = {
      docsNative + "\\QelFX\\", Utf8(oneDrive) + "\\Documents\\QelFX\\",
      "C:\\Users\\qel\\Documents\\QelFX\\", "C:\\Users\\Public\\Documents\\QelFX\\"};
  Expect(folders == want,
         "the performance log's folders are not Documents, OneDrive, "
         "USERPROFILE, PUBLIC in that order");
  for (const std::string& f : folders) std::printf("platformcheck: log folder %s\n", f.c_str());

  // The effect itself: frames 5 s apart on the log's clock write one line.
  std::string error;
  std::unique_ptr<hostkit::GlContext> context = hostkit::CreateHeadlessContext(&error);
  if (!context) {
    Expect(false, "no GL context: " + error);
    return;
  }
  // The log's clock is replaced for the frames below and reset to null once they are done.
  qel::perflog::SetClockForTesting(&PerfClock);
  auto fx = std::make_unique<qel::KELD_Vantrel>();
  // Every parameter is set to its default so the run does not depend on the effect's constructed
  // values.
  for (uint32_t i = 0; i < fx->Params().Count(); ++i)
    fx->SetFloatParam(i, fx->Params()[i].defaultValue);
  const ffgl::ViewportStruct vp{0, 0, 64, 36};
  if (!fx->GLSetup(vp)) {
    Expect(false, "the effect does not set up");
    return;
  }
  // tex[0] is the input and tex[1] the colour attachment of the framebuffer the effect draws into;
  // both are 64x36, matching the viewport given to GLSetup.
  GLuint tex[2] = {}, fbo = 0;
  glGenTextures(2, tex);
  for (GLuint t : tex) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 36, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[1], 0);
  glViewport(0, 0, 64, 36);
  ffgl::TextureStruct input{64, 36, 64, 36, tex[0]};
  ffgl::TextureStruct* inputs[1] = {&input};
  const ffgl::ProcessOpenGLStruct frame{1, inputs, fbo};
  bool framesOk = true;
  // Eight frames, with the log clock at 1000 through 1007 and the host time moving in step from 0
  // through 7.
  for (int k = 0; k < 8; ++k) {
    gPerfClock = 1000.0 + k;
    fx->SetHostTime(k);
    framesOk = framesOk && fx->ProcessFrame(&frame) == ffgl::kSuccess;
  }
  Expect(framesOk, "a frame failed with the performance log on");
  fx->GLRelease();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(2, tex);
  qel::perflog::SetClockForTesting(nullptr);

  // The log is opened by its wide path so the file in the non-ASCII folder is found; at most 511
  // bytes are read, which keeps the buffer null-terminated.
  std::FILE* f = _wfopen((logDir + L"\\perf.log").c_str(), L"rb");
  char buffer[512] = {};
  const size_t got = f ? std::fread(buffer, 1, sizeof buffer - 1, f) : 0;
  if (f) std::fclose(f);
  const std::string log(buffer, got);
  std::printf("platformcheck: perf.log: %s", log.c_str());
  // Exactly one line is expected: the only newline is the last byte, the text is longer than 100
  // bytes, and the effect's name and the 64x36 size sit at a fixed offset.
  Expect(log.find("  Qel Vantrel          64x36    scale 100%  ") == 19 && log.size() > 100 &&
             log.back() == '\n' && log.find('\n') == log.size() - 1,
         "perf.log in the non-ASCII folder does not hold one line: '" + log + "'");
  // Files go first, because RemoveDirectoryW removes only empty folders; the folders are then
  // removed from the innermost outwards.
  DeleteFileW((logDir + L"\\perf.log").c_str());
  DeleteFileW((logDir + L"\\perf_on").c_str());
  RemoveDirectoryW(logDir.c_str());
  RemoveDirectoryW((oneDrive + L"\\Documents").c_str());
  RemoveDirectoryW(oneDrive.c_str());
}

// The performance log's file work: a marker test with _wstat64 and appending
// with _wfopen in "ab", in a folder whose name is outside the ANSI code page.
void Files() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // This is the same folder name PerfLogFolders uses; it is removed again at the end of this
  // function.
  std::wstring wideDir = std::wstring(temp) + L"qel \u2603 Gr\u00FC\u00DFe";
  CreateDirectoryW(wideDir.c_str(), nullptr);
  // Converts the wide folder name to UTF-8, the form the platform layer takes, with the same two
  // passes as Utf8.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wideDir.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string dir(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wideDir.c_str(), -1, dir.data(), n, nullptr, nullptr);

  Expect(platform::PathExists(dir), "a folder with a non-ASCII name is not seen");
  const std::string log = dir + "/perf.log";
  // Deleting any leftover file makes the missing-file check and the two expected lines hold on
  // every run.
  DeleteFileW((wideDir + L"\\perf.log").c_str());
  Expect(!platform::PathExists(log), "a missing file is seen");
  // Two opens in "ab" must add to the file rather than truncate it, which leaves "line\n" twice.
  for (int i = 0; i < 2; ++i) {
    std::FILE* f = platform::OpenFile(log, "ab");
    Expect(f != nullptr, "cannot open " + log + " for appending");
    if (f) {
      std::fputs("line\n", f);
      std::fclose(f);
    }
  }
  Expect(platform::PathExists(log), "an appended file is not seen");
  std::FILE* f = platform::OpenFile(log, "rb");
  char buffer[32] = {};
  const size_t got = f ? std::fread(buffer, 1, sizeof buffer, f) : 0;
  if (f) std::fclose(f);
  Expect(std::string(buffer, got) == "line\nline\n",
         "appending in \"ab\" gives '" + std::string(buffer, got) + "'");
  // Append mode creates a missing file but not a missing folder, so this open must fail.
  Expect(platform::OpenFile(dir + "/no such folder/perf.log", "ab") == nullptr,
         "a file in a missing folder was opened");
  DeleteFileW((wideDir + L"\\perf.log").c_str());
  RemoveDirectoryW(wideDir.c_str());

  const std::string stamp = platform::LocalTimeText("%Y-%m-%d %H:%M:%S");
  // The format gives YYYY-MM-DD HH:MM:SS, which is 19 characters, with '-' at index 4 after the
  // year and ':' at index 13 between the hour and the minute.
  Expect(stamp.size() == 19 && stamp[4] == '-' && stamp[13] == ':',
         "local time stamp '" + stamp + "'");
}
#endif

}  // namespace

// ContextKeys runs first because its opening check needs a process with no current context; the
// Windows-only file and log-folder checks run last.
int main() {
  ContextKeys();
  Environment();
  ClockAndDebugOutput();
  Documents();
#if defined(_WIN32)
  Files();
  PerfLogFolders();
#endif
  std::printf("platformcheck: %d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  // Any failed check makes the exit status 1, which the calling script can test.
  return failed == 0 ? 0 : 1;
}
