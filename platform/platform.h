// The small operating-system layer: everything that differs between Windows
// and POSIX systems sits behind these functions.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

// Opaque key of the GL context current on the calling thread (null when none).
// Windows: wglGetCurrentContext. POSIX: eglGetCurrentContext, else
// glXGetCurrentContext, both looked up at run time.
void* CurrentContextKey();

// Writes text to the debugger output (Windows: OutputDebugStringA; POSIX: no
// debugger channel, so nothing).
void DebugOutput(const char* text);

// Loads the GL entry points for the current context. True on success; under a
// pure EGL context Debian's GLX-built GLEW reports "no GLX display" after
// loading the core entry points, which counts as success when 4.1 is there.
bool InitGlew();

// Nanoseconds of the system wall clock (for the effect clock).
int64_t WallClockNanoseconds();

// Whether the environment variable exists (any value, empty included).
bool EnvironmentHas(const char* name);

// The value of an environment variable, or empty when absent.
std::string EnvironmentValue(const char* name);

// The user's Documents folder as UTF-8 with '/' separators, or empty when it
// cannot be found. Windows: SHGetFolderPathW looked up at run time; POSIX:
// $XDG_DOCUMENTS_DIR, else $HOME/Documents.
std::string DocumentsFolder();

// The candidate per-user folders of the diagnostics, in order, each ending in
// the system's separator. Windows: the Documents folder (SHGetFolderPathW,
// one attempt per process) with QelFX, then Documents\QelFX under each of
// %OneDrive%, %USERPROFILE% and %PUBLIC%, with backslashes. POSIX:
// DocumentsFolder() + "/QelFX/". Built once; rebuilt on a later call only
// while it is empty.
const std::vector<std::string>& UserFolders();

// Files for the diagnostics, with UTF-8 paths (Windows: _wstat64, _wfopen).
bool PathExists(const std::string& path);
// Opens a file (the folder must exist); null on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);
// The local time formatted with strftime (at most 31 characters).
std::string LocalTimeText(const char* format);

}  // namespace qel::platform
