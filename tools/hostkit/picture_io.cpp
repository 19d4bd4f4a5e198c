/*
 * Reads and writes picture files by the path's extension. ReadPicture, WritePicture and
 * WriteGreyPicture send ".pam" to the PAM code here and ".png" to the png functions when
 * HOSTKIT_HAVE_PNG is defined, and report any other extension as unsupported. Every writer, the
 * PNG ones included, goes through WriteWholeFile. It opens the file, runs a body callback, then
 * flushes and closes the file, keeping the first errno that appears. On failure it removes the
 * part-written file. Premultiply and CompositeForViewing work only on pictures in memory.
 */
#include "picture_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(HOSTKIT_HAVE_PNG)
#include "picture_png.h"
#endif

namespace hostkit {
namespace {

// Gives the text after the last dot, lowercased, or "" when there is no dot or the last dot is in
// a directory name: "Frame.PNG" gives "png" and "out/v1.2/frame" gives "".
std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  // The cast to unsigned char keeps tolower defined for bytes above 127, such as those in UTF-8
  // names.
  std::transform(e.begin(), e.end(), e.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

// Lets ReadPam's early returns close the file. WriteWholeFile closes its file by hand because it
// must check the result of fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Paths are UTF-8; Windows opens them through the wide-character API.
std::FILE* OpenFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
  // MultiByteToWideChar is called twice: once for the length, then to fill a buffer of that size.
  auto widen = [](const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
  };
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// A code of 0 means nothing set errno, and that case gets a fixed text instead of strerror(0).
std::string Reason(int code) { return code ? std::strerror(code) : "unknown error"; }

// A file this write created and could not finish; a link (a frame name
// pointing at a device) or anything else is left alone.
void RemovePartFile(const std::string& path) {
#if defined(_WIN32)
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), w.data(), n);
  _wremove(w.c_str());
#else
  // lstat does not follow links, so only a regular file at this path is unlinked.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
#endif
}

}  // namespace

bool WriteWholeFile(const std::string& path, const std::function<bool(std::FILE*, std::string*)>& body,
                    std::string* error) {
  // errno is cleared so that an open failing without setting it reports "unknown error" instead of
  // a stale reason.
  errno = 0;
  std::FILE* f = OpenFile(path, "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + Reason(errno);
    return false;
  }
  std::string why;
  errno = 0;
  bool ok = body(f, &why);
  // errno is taken only if the stream's error flag is set. A body that returns false with a clean
  // stream leaves code at 0, so its own `why` is used.
  int code = std::ferror(f) ? errno : 0;
  // fclose below runs in every case to free the stream, but a flush or close failure replaces
  // `code` only when nothing failed earlier, so the first reason is kept.
  if (ok && std::fflush(f) != 0) {
    ok = false;
    code = errno;
  }
  errno = 0;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    code = errno;
  }
  // Reason order is system code, then the body's text, then "unknown error". Removal happens only
  // after the stream is closed.
  if (!ok) {
    *error = "cannot write " + path + ": " + (code ? Reason(code) : why.empty() ? Reason(0) : why);
    RemovePartFile(path);
  }
  return ok;
}

namespace {

// --- Netpbm PAM, TUPLTYPE RGB_ALPHA, MAXVAL 255 ------------------------------------
bool WritePam(const std::string& path, const Picture& p, std::string* error) {
  return WriteWholeFile(
      path,
      [&](std::FILE* f, std::string*) {
        // A failing header write sets the stream's error flag, which WriteWholeFile checks after
        // the body.
        std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                     p.width, p.height);
        // Rows go out top first, as Picture stores them.
        return std::fwrite(p.rgba.data(), 1, p.rgba.size(), f) == p.rgba.size();
      },
      error);
}

bool WriteGreyPam(const std::string& path, int w, int h, const std::vector<uint8_t>& grey,
                  std::string* error) {
  return WriteWholeFile(
      path,
      [&](std::FILE* f, std::string*) {
        std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", w, h);
        return std::fwrite(grey.data(), 1, grey.size(), f) == grey.size();
      },
      error);
}

bool ReadPam(const std::string& path, Picture* out, std::string* error) {
  errno = 0;
  File f(OpenFile(path, "rb"));
  if (!f) {
    *error = "cannot open " + path + ": " + Reason(errno);
    return false;
  }
  char line[256];
  errno = 0;
  // ferror tells a read error apart from a file whose first line is not "P7".
  if (!std::fgets(line, sizeof line, f.get()) || std::strncmp(line, "P7", 2) != 0) {
    *error = std::ferror(f.get()) ? "cannot read " + path + ": " + Reason(errno) : path + " is not a PAM file";
    return false;
  }
  int w = 0, h = 0, depth = 0, maxval = 0;
  // Each header line is tried against all four keys. sscanf leaves a value unchanged when a line
  // does not match, so TUPLTYPE and other lines are skipped and a repeated key keeps its last
  // value. Without ENDHDR the loop stops at end of file.
  while (std::fgets(line, sizeof line, f.get())) {
    if (std::strncmp(line, "ENDHDR", 6) == 0) break;
    std::sscanf(line, "WIDTH %d", &w);
    std::sscanf(line, "HEIGHT %d", &h);
    std::sscanf(line, "DEPTH %d", &depth);
    std::sscanf(line, "MAXVAL %d", &maxval);
  }
  // TUPLTYPE is not checked; depth alone decides the layout. The cap bounds the allocation at
  // 32768 * 32768 * 4 bytes, which is 4 GiB.
  if (w <= 0 || h <= 0 || w > 32768 || h > 32768 || (depth != 3 && depth != 4) || maxval != 255) {
    *error = path + ": only 8-bit RGB or RGB_ALPHA PAM files are read";
    return false;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(w) * h * depth);
  if (std::fread(raw.data(), 1, raw.size(), f.get()) != raw.size()) {
    *error = path + " is truncated";
    return false;
  }
  Picture p(w, h);
  // Pixel i starts at raw[i * depth]. With depth 3, pixel 2 reads raw[6..8] and gets alpha 255.
  for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
    for (int c = 0; c < 3; ++c) p.rgba[i * 4 + c] = raw[i * depth + c];
    p.rgba[i * 4 + 3] = depth == 4 ? raw[i * depth + 3] : 255;
  }
  *out = std::move(p);
  return true;
}

}  // namespace

// Adding 127 before dividing by 255 rounds to nearest: colour 200 with alpha 128 gives (25600 +
// 127) / 255 = 100. The i + 3 test skips a trailing partial pixel.
void Premultiply(Picture* picture) {
  for (size_t i = 0; i + 3 < picture->rgba.size(); i += 4) {
    const unsigned a = picture->rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      picture->rgba[i + c] = static_cast<uint8_t>((picture->rgba[i + c] * a + 127) / 255);
  }
}

bool PictureFormatSupported(const std::string& path) {
  const std::string e = Extension(path);
#if defined(HOSTKIT_HAVE_PNG)
  if (e == "png") return true;
#endif
  return e == "pam";
}

const char* DefaultPictureExtension() {
#if defined(HOSTKIT_HAVE_PNG)
  return "png";
#else
  return "pam";
#endif
}

// A null `error` is allowed; the message goes to a local string.
bool ReadPicture(const std::string& path, Picture* out, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  const std::string e = Extension(path);
  if (e == "pam") return ReadPam(path, out, error);
#if defined(HOSTKIT_HAVE_PNG)
  if (e == "png") return png::Read(path, out, error);
#endif
  *error = "unsupported picture file " + path + " (this build reads ." +
           DefaultPictureExtension() + (std::string(DefaultPictureExtension()) == "pam" ? "" : " and .pam") + ")";
  // The message lists ".png and .pam" in a libpng build and ".pam" alone otherwise.
  return false;
}

bool WritePicture(const std::string& path, const Picture& picture, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  // The size is checked before the format is chosen, so each writer can rely on rgba holding width
  // * height * 4 bytes.
  if (picture.Empty() || picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4) {
    *error = "empty or inconsistent picture for " + path;
    return false;
  }
  const std::string e = Extension(path);
  if (e == "pam") return WritePam(path, picture, error);
#if defined(HOSTKIT_HAVE_PNG)
  if (e == "png") return png::Write(path, picture, error);
#endif
  *error = "unsupported picture file " + path + " (this build writes ." +
           DefaultPictureExtension() + ")";
  return false;
}

bool WriteGreyPicture(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& grey, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  // A mask holds one byte per pixel.
  if (width <= 0 || height <= 0 || grey.size() != static_cast<size_t>(width) * height) {
    *error = "empty or inconsistent mask for " + path;
    return false;
  }
  const std::string e = Extension(path);
  if (e == "pam") return WriteGreyPam(path, width, height, grey, error);
#if defined(HOSTKIT_HAVE_PNG)
  if (e == "png") return png::WriteGrey(path, width, height, grey.data(), error);
#endif
  *error = "unsupported picture file " + path + " (this build writes ." +
           DefaultPictureExtension() + ")";
  return false;
}

// kNone returns a copy. A checkerSize below 1 becomes 1, so the cell division never divides by
// zero.
Picture CompositeForViewing(const Picture& src, ViewBackground background, int checkerSize) {
  if (background == ViewBackground::kNone) return src;
  if (checkerSize < 1) checkerSize = 1;
  Picture out(src.width, src.height);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      const uint8_t* s = src.At(x, y);
      uint8_t* d = out.At(x, y);
      unsigned bg = 0;
      // Cells alternate between 153 and 204. kBlack keeps bg at 0, so colour passes through
      // unchanged and only alpha becomes opaque.
      if (background == ViewBackground::kChecker)
        bg = ((x / checkerSize + y / checkerSize) & 1) ? 204 : 153;
      for (int c = 0; c < 3; ++c) {
        // Colour 100 at alpha 128 over a 204 cell gives 100 + (204 * 127 + 127) / 255 = 100 + 102
        // = 202. min caps colour that is larger than its alpha allows.
        const unsigned v = s[c] + (bg * (255u - s[3]) + 127) / 255;
        d[c] = static_cast<uint8_t>(std::min(v, 255u));
      }
      d[3] = 255;
    }
  }
  return out;
}

}  // namespace hostkit
