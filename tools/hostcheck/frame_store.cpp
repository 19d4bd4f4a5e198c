/*
 * Stores a run as a folder of raw RGBA8 files plus a text manifest, reads such a folder back, and
 * compares two folders frame by frame. FrameStore::Open must be called first: it creates the
 * folder and empties the manifest. Each later Write adds one pixel file and appends its line "name
 * width height". ReadRun parses that manifest and loads each listed file. CompareRuns reads both
 * runs through ReadRun, checks plugin.txt and the frame counts, then matches frames by name and
 * measures per-channel differences against a limit.
 */
#include "frame_store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace hostcheck {
namespace {

namespace fs = std::filesystem;

// The bytes are taken as UTF-8 through char8_t, so a non-ASCII folder name gives the same path on
// every platform instead of being read in a local narrow encoding.
fs::path PathFromUtf8(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Binary mode keeps pixel bytes free of newline translation. The result is false only when the
// file cannot be opened, and `out` is left untouched in that case.
bool ReadFile(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The result reports both a failed open and a failed write. Writing zero bytes without append just
// creates or empties the file, which is how Open resets the manifest.
bool WriteFile(const fs::path& path, const void* data, size_t size, bool append) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out) return false;
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

constexpr const char* kManifest = "frames.txt";
constexpr const char* kPluginText = "plugin.txt";

}  // namespace

bool FrameStore::Open(const std::string& folder, std::string* error) {
  std::error_code ec;
  fs::create_directories(PathFromUtf8(folder), ec);
  if (ec) {
    *error = "cannot create " + folder + ": " + ec.message();
    return false;
  }
  folder_ = folder;
  // Emptying the manifest makes a reused folder list only this run's frames. Old .rgba files stay
  // on disk but are never read, because ReadRun loads only the names the manifest lists.
  if (!WriteFile(PathFromUtf8(folder_) / kManifest, "", 0, false)) {
    *error = "cannot write " + folder + "/" + kManifest;
    return false;
  }
  return true;
}

bool FrameStore::Write(const Frame& frame, std::string* error) {
  const fs::path dir = PathFromUtf8(folder_);
  // The pixel file is written before its manifest line, so a failed data write never leaves a
  // listed frame without its data.
  if (!WriteFile(dir / (frame.name + ".rgba"), frame.rgba.data(), frame.rgba.size(), false)) {
    *error = "cannot write frame " + frame.name;
    return false;
  }
  // For a 160x90 frame named "defaults_0" the line is "defaults_0 160 90".
  const std::string line =
      frame.name + " " + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n";
  if (!WriteFile(dir / kManifest, line.data(), line.size(), true)) {
    *error = "cannot append to the frame list";
    return false;
  }
  return true;
}

bool FrameStore::WriteText(const std::string& fileName, const std::string& text,
                           std::string* error) {
  if (!WriteFile(PathFromUtf8(folder_) / fileName, text.data(), text.size(), false)) {
    *error = "cannot write " + fileName;
    return false;
  }
  return true;
}

bool ReadRun(const std::string& folder, std::vector<Frame>* frames, std::string* error) {
  const fs::path dir = PathFromUtf8(folder);
  std::string manifest;
  if (!ReadFile(dir / kManifest, &manifest)) {
    *error = "no frame list in " + folder;
    return false;
  }
  std::istringstream lines(manifest);
  std::string line;
  while (std::getline(lines, line)) {
    // Dropping a trailing carriage return lets a manifest with CRLF line endings parse the same
    // way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Frame f;
    std::istringstream fields(line);
    // A line is rejected if a field is missing or non-numeric, or if a size falls outside
    // 1..16384. Extra fields after the height are ignored. The byte count of the file is not
    // checked here; CompareRuns checks it.
    if (!(fields >> f.name >> f.width >> f.height) || f.width <= 0 || f.height <= 0 ||
        f.width > 16384 || f.height > 16384) {
      *error = "bad line in " + folder + "/" + kManifest + ": " + line;
      return false;
    }
    std::string bytes;
    if (!ReadFile(dir / (f.name + ".rgba"), &bytes)) {
      *error = "frame " + f.name + " is listed but missing in " + folder;
      return false;
    }
    f.rgba.assign(bytes.begin(), bytes.end());
    frames->push_back(std::move(f));
  }
  return true;
}

// Both runs are read before returning so that errors from both are reported. The shared error
// string is overwritten, but each message is pushed before that happens. If either read fails, no
// frames are compared.
Comparison CompareRuns(const std::string& expected, const std::string& actual, int limit) {
  Comparison c;
  std::vector<Frame> a, b;
  std::string error;
  if (!ReadRun(expected, &a, &error)) c.problems.push_back(error);
  if (!ReadRun(actual, &b, &error)) c.problems.push_back(error);
  if (!c.problems.empty()) return c;
  if (a.empty()) c.problems.push_back("no frames in " + expected);

  std::string textA, textB;
  const bool haveA = ReadFile(PathFromUtf8(expected) / kPluginText, &textA);
  const bool haveB = ReadFile(PathFromUtf8(actual) / kPluginText, &textB);
  // The two plugin.txt files are compared byte for byte, and a missing file on either side counts
  // as one problem.
  if (!haveA || !haveB) {
    c.problems.push_back(std::string("missing ") + kPluginText);
  } else if (textA != textB) {
    c.problems.push_back(std::string(kPluginText) +
                         " differs: the plugin describes itself differently");
  }
  if (a.size() != b.size()) {
    c.problems.push_back("frame count differs: " + std::to_string(a.size()) + " and " +
                         std::to_string(b.size()));
  }

  // Only frames listed in the expected run are visited. Extra frames in the actual run show up
  // only through the count check above.
  for (const Frame& fa : a) {
    FrameDifference d;
    d.name = fa.name;
    // The search is linear by name. If the actual run has duplicate names, the first match is
    // used.
    auto it = std::find_if(b.begin(), b.end(), [&](const Frame& f) { return f.name == fa.name; });
    if (it == b.end()) {
      d.problem = "missing";
    } else if (it->width != fa.width || it->height != fa.height) {
      d.problem = "size " + std::to_string(it->width) + "x" + std::to_string(it->height) +
                  " instead of " + std::to_string(fa.width) + "x" + std::to_string(fa.height);
    } else if (fa.rgba.size() != size_t(fa.width) * fa.height * 4 ||
               it->rgba.size() != fa.rgba.size()) {
      d.problem = "file size does not match " + std::to_string(fa.width) + "x" +
                  std::to_string(fa.height) + " RGBA8";
    } else {
      // For each pixel the largest absolute channel difference is taken. With limit 1, channels
      // 100 and 101 give 1 and do not count; 100 and 102 give 2 and do count.
      for (size_t p = 0; p < fa.rgba.size(); p += 4) {
        int worst = 0;
        for (size_t ch = 0; ch < 4; ++ch) {
          worst = std::max(worst, std::abs(int(fa.rgba[p + ch]) - int(it->rgba[p + ch])));
        }
        d.maxDifference = std::max(d.maxDifference, worst);
        if (worst > limit) ++d.pixelsOverLimit;
      }
      // Only frames that reached the pixel loop are counted here, not frames marked with a
      // problem.
      ++c.compared;
    }
    c.frames.push_back(std::move(d));
  }
  // An empty expected run is already recorded as a problem, so it can never be ok even though
  // there are no frames to check.
  c.ok = c.problems.empty() && std::all_of(c.frames.begin(), c.frames.end(), [](const auto& d) {
           return d.problem.empty() && d.pixelsOverLimit == 0;
         });
  return c;
}

}  // namespace hostcheck
