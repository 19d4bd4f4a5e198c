// Counts the GL calls that read something back from the driver (state reads,
// error checks, object tests, query results, compile and link status). A
// host's GL that runs on a driver thread makes each of them wait until that
// thread has caught up, so a steady frame should make almost none.
//
// How: the program exports its own glGetError, glIsTexture, glGetIntegerv,
// ... (GL 1.1 entry points, which a plugin loaded with dlopen resolves to the
// program's definitions first) that count and forward to the driver's, and
// swaps GLEW's function pointers of the newer entry points (process-wide, as
// GLEW is a shared library) for counting ones while counting is on. The
// program must be linked with its symbols exported (ENABLE_EXPORTS).
#pragma once
#include <map>
#include <string>

namespace qeltest {

// Calls by entry point name.
struct GlQueryCounts {
  std::map<std::string, int> calls;
  int Total() const;
  int Of(const std::string& name) const;
  // "glGetIntegerv 2, glIsEnabled 6" (or "none").
  std::string Describe() const;
};

// Starts counting. Call after GLEW is loaded (by the plugin's first
// instantiation): glewInit would put back the driver's pointers.
void StartCountingGlQueries();
// Stops counting, puts GLEW's pointers back and returns what was counted.
GlQueryCounts StopCountingGlQueries();

}  // namespace qeltest
