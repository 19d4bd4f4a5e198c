// The operating-system layer on Windows. Strings cross this layer as UTF-8
// with '/' separators; the Windows side is UTF-16.
#include <windows.h>
// clang-format off
#include <GL/glew.h>
// clang-format on

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>

#include "platform/platform.h"

namespace qel::platform {
namespace {

std::string Utf8FromWide(const wchar_t* text, int length) {
  if (!text || length <= 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// UTF-8 to UTF-16; text that is not valid UTF-8 is read in the system's ANSI
// code page instead, as older callers may hand such text over.
std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  UINT codePage = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int chars = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  if (chars <= 0) {
    codePage = CP_ACP;
    flags = 0;
    chars = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (chars <= 0) return {};
  }
  std::wstring out(static_cast<size_t>(chars), L'\0');
  MultiByteToWideChar(codePage, flags, text.data(), size, out.data(), chars);
  return out;
}

// SHGetFolderPathW, looked up at run time so that the plugin does not need
// shell32 to load.
using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
constexpr int kCsidlPersonal = 0x0005;  // the user's Documents folder
constexpr DWORD kFolderTypeCurrent = 0;

GetFolderPathFn LookupGetFolderPath() {
  HMODULE shell = LoadLibraryA("shell32.dll");  // kept loaded for the life of the process
  if (!shell) return nullptr;
  return reinterpret_cast<GetFolderPathFn>(
      reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
}

}  // namespace

void* CurrentContextKey() { return reinterpret_cast<void*>(wglGetCurrentContext()); }

void DebugOutput(const char* text) {
  if (text) OutputDebugStringA(text);
}

bool InitGlew() {
  glewExperimental = GL_TRUE;
  const bool ok = glewInit() == GLEW_OK && GLEW_VERSION_4_1;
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

bool EnvironmentHas(const char* name) {
  if (!name || !*name) return false;
  return _wgetenv(WideFromUtf8(name).c_str()) != nullptr;
}

std::string EnvironmentValue(const char* name) {
  if (!name || !*name) return {};
  const wchar_t* v = _wgetenv(WideFromUtf8(name).c_str());
  return v ? Utf8FromWide(v, static_cast<int>(std::wcslen(v))) : std::string();
}

namespace {

// The Documents folder as Windows spells it (backslashes), or empty.
std::string NativeDocumentsFolder() {
  static const GetFolderPathFn getFolderPath = LookupGetFolderPath();
  if (!getFolderPath) return {};
  wchar_t path[MAX_PATH] = {};
  if (FAILED(getFolderPath(nullptr, kCsidlPersonal, nullptr, kFolderTypeCurrent, path))) return {};
  return Utf8FromWide(path, static_cast<int>(std::wcslen(path)));
}

}  // namespace

std::string DocumentsFolder() {
  std::string out = NativeDocumentsFolder();
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

const std::vector<std::string>& UserFolders() {
  static std::vector<std::string> folders;
  if (!folders.empty()) return folders;
  // One attempt per process: a shell without the function stays without it.
  static const std::string documents = NativeDocumentsFolder();
  if (!documents.empty()) folders.push_back(documents + "\\QelFX\\");
  for (const char* name : {"OneDrive", "USERPROFILE", "PUBLIC"}) {
    if (EnvironmentHas(name)) folders.push_back(EnvironmentValue(name) + "\\Documents\\QelFX\\");
  }
  return folders;
}

// --- Files and local time for the diagnostics -------------------------------------
// Paths arrive as UTF-8 and reach Windows as UTF-16, so folders with names
// outside the ANSI code page work.

bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  struct _stat64 info;
  return _wstat64(WideFromUtf8(path).c_str(), &info) == 0;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  if (path.empty() || !mode) return nullptr;
  return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

std::string LocalTimeText(const char* format) {
  if (!format) return {};
  __time64_t now = _time64(nullptr);
  const struct tm* local = _localtime64(&now);
  if (!local) return {};
  char buffer[32] = {};
  const size_t n = std::strftime(buffer, sizeof buffer, format, local);
  return std::string(buffer, n);
}

}  // namespace qel::platform
