// main() of the benchmark programs that draw through GLEW on a headless GL
// context of their own: the context is made and GLEW set up before any
// benchmark runs, and both are released after the last.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "hostkit/gl_context.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::string error;
  std::unique_ptr<hostkit::GlContext> context = hostkit::CreateHeadlessContext(&error);
  if (!context || !qel::platform::InitGlew()) {
    std::fprintf(stderr, "no GL context: %s\n", error.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  context.reset();
  hostkit::ReleaseHeadlessDisplay();
  return 0;
}
