// A linked GL program with a cache of uniform locations by name. Programs of
// identical sources on the same GL context are compiled once and shared
// through a process-wide cache.
#pragma once
#include <GL/glew.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace qel {

class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() = default;  // no GL call: Release() runs while the context is current

  // Compiles and links (or shares an identical program of the current
  // context). Compile and link errors are reported on the debugger output
  // and standard output. Returns false on failure, leaving no program.
  bool Compile(std::string_view vertexSource, std::string_view fragmentSource);
  // Starts the same work without waiting for its result where the driver
  // compiles in parallel (GL_KHR/ARB_parallel_shader_compile); Poll() tells
  // when the program is usable. Returns false only when nothing could start.
  bool CompileAsync(std::string_view vertexSource, std::string_view fragmentSource);
  // True once the program is linked and usable; never waits. A program whose
  // compile or link failed is reported as Compile() does, released, and
  // marked Failed().
  bool Poll();
  // The same, waiting for the driver where the link is still under way.
  bool Wait();
  bool Pending() const { return pending_; }
  bool Failed() const { return failed_; }
  // Hands the program back to the cache; deleted when no other holder is left.
  void Release();

  bool Ready() const { return program_ != 0 && !pending_; }
  GLuint Handle() const { return program_; }

  // Uniform location by name; asked of GL once per program and name.
  GLint Location(std::string_view name);

  // Setters on the currently bound program; a name the program lacks is ignored.
  void SetInt(std::string_view name, int v);
  void SetIVec2(std::string_view name, int x, int y);
  void SetFloat(std::string_view name, float v);
  void SetVec2(std::string_view name, float x, float y);
  void SetVec3(std::string_view name, float x, float y, float z);
  void SetVec4(std::string_view name, float x, float y, float z, float w);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  bool Finish(bool wait);  // completes a pending link; waits only when asked

  GLuint program_ = 0;
  bool pending_ = false;  // started by CompileAsync, not yet known to be linked
  bool failed_ = false;
  void* context_ = nullptr;  // the GL context the program belongs to
  std::unordered_map<std::string, GLint, Hash, std::equal_to<>> locations_;
};

// Number of live entries in the process-wide program cache (for diagnostics
// and tests).
size_t ProgramCacheSize();
// Number of programs this process has compiled and linked (not shared).
size_t ProgramCompileCount();

}  // namespace qel
