#include <GL/glew.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace qel::platform {
namespace {

using GetCurrentContextFn = void* (*)();

// Looks a symbol up in the process (the host has loaded its GL stack) and
// falls back to loading the library itself; the handle is kept for the life
// of the process.
GetCurrentContextFn Lookup(const char* library, const char* symbol) {
  if (void* s = dlsym(RTLD_DEFAULT, symbol)) return reinterpret_cast<GetCurrentContextFn>(s);
  void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) return nullptr;
  return reinterpret_cast<GetCurrentContextFn>(dlsym(handle, symbol));
}

}  // namespace

void* CurrentContextKey() {
  static const GetCurrentContextFn egl = Lookup("libEGL.so.1", "eglGetCurrentContext");
  static const GetCurrentContextFn glx = Lookup("libGL.so.1", "glXGetCurrentContext");
  if (egl) {
    if (void* c = egl()) return c;
  }
  if (glx) {
    if (void* c = glx()) return c;
  }
  return nullptr;
}

void DebugOutput(const char*) {}

bool InitGlew() {
  glewExperimental = GL_TRUE;
  const GLenum r = glewInit();
  bool ok = r == GLEW_OK;
  if (!ok && r == GLEW_ERROR_NO_GLX_DISPLAY) ok = GLEW_VERSION_4_1;
  // Drop the error GLEW's own probing may have left behind (bounded: a lost
  // context answers with an error forever).
  for (int i = 0; ok && i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  return ok;
}

int64_t WallClockNanoseconds() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

bool EnvironmentHas(const char* name) { return std::getenv(name) != nullptr; }

std::string EnvironmentValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

namespace {

// XDG_DOCUMENTS_DIR from the user-dirs.dirs file that xdg-user-dirs keeps
// (lines of the form XDG_DOCUMENTS_DIR="$HOME/Documents"), or empty.
std::string UserDirsDocuments(const std::string& home) {
  std::string config = EnvironmentValue("XDG_CONFIG_HOME");
  if (config.empty()) {
    if (home.empty()) return {};
    config = home + "/.config";
  }
  std::FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
  if (!f) return {};
  std::string found;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string_view text(line);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
    if (text.substr(0, kKey.size()) != kKey) continue;
    text.remove_prefix(kKey.size());
    const size_t end = text.find('"');
    if (end == std::string_view::npos) continue;
    text = text.substr(0, end);
    constexpr std::string_view kHome = "$HOME";
    if (text.substr(0, kHome.size()) == kHome) {
      if (home.empty()) continue;
      found = home + std::string(text.substr(kHome.size()));
    } else if (!text.empty() && text[0] == '/') {
      found = std::string(text);
    }
  }
  std::fclose(f);
  // A documents folder set to the home folder itself means "none".
  if (found == home || found == home + "/") return {};
  return found;
}

}  // namespace

std::string DocumentsFolder() {
  std::string xdg = EnvironmentValue("XDG_DOCUMENTS_DIR");
  if (!xdg.empty()) return xdg;
  const std::string home = EnvironmentValue("HOME");
  std::string fromFile = UserDirsDocuments(home);
  if (!fromFile.empty()) return fromFile;
  if (home.empty()) return {};
  return home + "/Documents";
}

const std::vector<std::string>& UserFolders() {
  static std::vector<std::string> folders;
  if (!folders.empty()) return folders;
  std::string documents = DocumentsFolder();
  if (!documents.empty()) {
    while (documents.size() > 1 && documents.back() == '/') documents.pop_back();
    folders.push_back(documents + "/QelFX/");
  }
  return folders;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::string LocalTimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return {};
  char text[32] = {0};
  const size_t n = std::strftime(text, sizeof(text), format, &local);
  return std::string(text, n);
}

}  // namespace qel::platform
