// Frames written by one hostcheck run and compared with another run's: each
// frame is a raw RGBA8 file (rows top first, four bytes a pixel)
// listed in "frames.txt" with its size; "plugin.txt" holds what the plugin
// told the host about itself, which must match as well.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hostcheck {

struct Frame {
  std::string name;  // file name inside the folder, without extension
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4
};

class FrameStore {
 public:
  // Creates the folder (UTF-8 path) and empties the manifest.
  bool Open(const std::string& folder, std::string* error);
  bool Write(const Frame& frame, std::string* error);
  bool WriteText(const std::string& fileName, const std::string& text, std::string* error);

 private:
  std::string folder_;
};

struct FrameDifference {
  std::string name;
  int maxDifference = 0;        // largest per-channel difference, 0..255
  int64_t pixelsOverLimit = 0;  // pixels with a channel differing by more than the limit
  std::string problem;          // missing file, size mismatch, ...; empty when comparable
};

struct Comparison {
  std::vector<FrameDifference> frames;
  std::vector<std::string> problems;  // run-level: manifests, plugin.txt
  int compared = 0;
  bool ok = false;
};

// Compares every frame listed in `expected`'s manifest with the same frame in
// `actual`; the two manifests and plugin.txt files must be identical.
Comparison CompareRuns(const std::string& expected, const std::string& actual, int limit);

// Reads one folder's manifest and frames.
bool ReadRun(const std::string& folder, std::vector<Frame>* frames, std::string* error);

}  // namespace hostcheck
