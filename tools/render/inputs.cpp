/*
 * Resolves what qelrender needs before it renders. ExpandInputs keeps plain names as given and
 * expands a name whose file part has a wildcard, using its own matcher on Windows and glob(3)
 * elsewhere, then sorts each expansion. PluginPlaces lists candidate plugin paths, FirstExisting
 * picks one, and PlacesText words them for messages. LoadEffect checks that the chosen file
 * exists, loads it, checks it is an effect and initialises it. Each error ends through Fail with
 * kExitFailure.
 */
#include "inputs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <glob.h>
#include <sys/stat.h>
#endif

#include "options.h"

namespace fs = std::filesystem;

namespace qelrender {
namespace {

bool HasWildcard(const std::string& path) {
  return fs::path(path).filename().string().find_first_of("*?") != std::string::npos;
}

#if defined(_WIN32)
// '*' and '?' over one file name.
bool WildcardMatch(const char* pattern, const char* name) {
  // A '*' first tries to match nothing, then eats one character and tries again. So "a*c" against
  // "abc" ends up matching "b" and then "c".
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*')
    return WildcardMatch(pattern + 1, name) || (*name && WildcardMatch(pattern, name + 1));
  if (*name == '\0') return false;
  return (*pattern == '?' || *pattern == *name) && WildcardMatch(pattern + 1, name + 1);
}

// The wildcards of the file name, in its folder.
std::vector<std::string> Matches(const std::string& in) {
  // Matching runs over one folder only, compares characters exactly and keeps the folder prefix
  // the user wrote. A bare name is looked up in ".".
  const fs::path p(in);
  const std::string name = p.filename().string();
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  std::vector<std::string> matched;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && WildcardMatch(name.c_str(), entry.path().filename().string().c_str()))
      matched.push_back((p.has_parent_path() ? dir / entry.path().filename() : entry.path().filename()).string());
  }
  if (ec) Fail(kExitFailure, "cannot list folder " + dir.string() + ": " + ec.message());
  return matched;
}
#else
// glob's error hook has no argument of its own: the folder it could not read.
thread_local std::string tUnreadable;
thread_local int tUnreadableErrno = 0;
extern "C" int OnUnreadableFolder(const char* path, int error) {
  tUnreadable = path;
  tUnreadableErrno = error;
  return 1;  // stop: a folder that cannot be read is reported, not skipped
}

// The C library's glob(3): * ? and [...], in the folders too; regular files only.
std::vector<std::string> Matches(const std::string& in) {
  glob_t found{};
  tUnreadable.clear();
  // No flags are passed, so a pattern with no matches returns GLOB_NOMATCH and gives an empty list
  // for ExpandInputs to report.
  const int r = glob(in.c_str(), 0, OnUnreadableFolder, &found);
  std::vector<std::string> matched;
  if (r == 0) {
    for (size_t k = 0; k < found.gl_pathc; ++k) {
      struct stat s{};
      // stat follows links, so a symlink to a regular file is kept, while folders and broken links
      // are dropped.
      if (stat(found.gl_pathv[k], &s) == 0 && S_ISREG(s.st_mode)) matched.emplace_back(found.gl_pathv[k]);
    }
  }
  // The glob results are freed before the error checks, so they are released on every path.
  globfree(&found);
  if (r == GLOB_ABORTED)
    Fail(kExitFailure, "cannot list folder " + tUnreadable + ": " + std::strerror(tUnreadableErrno));
  if (r == GLOB_NOSPACE) Fail(kExitFailure, "out of memory expanding " + in);
  return matched;
}
#endif

}  // namespace

std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& in : inputs) {
    if (!HasWildcard(in)) {
      files.push_back(in);
      continue;
    }
    std::vector<std::string> matched = Matches(in);
    if (matched.empty()) Fail(kExitFailure, "no input file matches " + in);
    // Each pattern's matches are sorted on their own, and the patterns keep the order they were
    // given in.
    std::sort(matched.begin(), matched.end());
    files.insert(files.end(), matched.begin(), matched.end());
  }
  return files;
}

std::string ExecutableFolder() {
#if defined(_WIN32)
  // 32768 wide characters covers the longest Windows path. A return value of 0 means failure,
  // which leaves an empty path, and then "." is used.
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  const std::u8string dir = fs::path(buffer).parent_path().u8string();
  return dir.empty() ? std::string(".") : std::string(dir.begin(), dir.end());
#else
  std::error_code ec;
  // On Linux the running binary's path is read from /proc/self/exe.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
#endif
}

std::vector<std::string> PluginPlaces(const std::string& file, const std::vector<std::string>& folders) {
  std::vector<std::string> places;
  for (const std::string& folder : folders) places.push_back((fs::path(folder) / file).string());
  // Normalising drops the "..": /usr/bin/../lib/qel-vantrel/x becomes /usr/lib/qel-vantrel/x.
  places.push_back((fs::path(ExecutableFolder()) / ".." / "lib" / "qel-vantrel" / file).lexically_normal().string());
  std::vector<std::string> unique;
  // Paths are compared as text, and the first occurrence keeps its place.
  for (const std::string& p : places)
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  return unique;
}

std::string FirstExisting(const std::vector<std::string>& places) {
  std::error_code ec;
  for (const std::string& p : places)
    if (fs::exists(fs::path(p), ec)) return p;
  // PluginPlaces always gives at least one place, so there is a first one to name.
  return places.front();
}

std::string PlacesText(const std::vector<std::string>& places) {
  std::string text;
  // For example, {a, b, c} becomes "a or b or c".
  for (size_t k = 0; k < places.size(); ++k) text += (k == 0 ? "" : " or ") + places[k];
  return text;
}

std::unique_ptr<hostkit::Plugin> LoadEffect(const std::string& path, const std::string& missing) {
  std::string error;
  // Existence is checked first, so a missing file reports `missing` instead of the loader's own
  // error.
  if (!fs::exists(fs::path(path))) Fail(kExitFailure, missing);
  std::unique_ptr<hostkit::Plugin> plugin = hostkit::Plugin::Load(path, &error);
  if (!plugin) Fail(kExitFailure, error);
  const auto identity = plugin->Identity();
  if (!identity) Fail(kExitFailure, "plugin answers no identity (code 0): " + path);
  if (identity->type != ffgl::kPluginTypeEffect)
    Fail(kExitFailure, "\"" + identity->name + "\" is not an effect plugin");
  plugin->Initialise();
  return plugin;
}

}  // namespace qelrender
