// Per-pass GPU timing, switched on by FX_PASS_TIMES when the library loads:
// one GL_TIME_ELAPSED query per pass, read back at the end of the frame
// (a wait this diagnostic mode accepts) and printed as averages every 30
// frames. Query objects belong to one GL context, so each context gets its
// own set; the totals and the frame count are shared by all instances.
#include <cstdio>
#include <vector>

#include "framework/fx_base.h"
#include "platform/platform.h"

namespace qel {
namespace {

constexpr int kPasses = 8;

// Read once, when the library is loaded.
const bool passTimesEnabled = platform::EnvironmentHas("FX_PASS_TIMES");

struct ContextQueries {
  void* context = nullptr;
  GLuint ids[kPasses] = {};
};

struct PassTimer {
  std::vector<ContextQueries> sets;   // one per GL context that timed a frame
  ContextQueries* current = nullptr;  // the set of the frame being timed
  bool used[kPasses] = {};
  double totals[kPasses] = {};
  int open = -1;
  int frames = 0;
};

PassTimer& Timer() {
  static PassTimer timer;
  return timer;
}

// The query set of the current context, made on first use. A set whose
// objects the context no longer knows (a context deleted and another made
// with the same handle) is made again.
ContextQueries* QueriesOfCurrentContext(PassTimer& t) {
  void* context = platform::CurrentContextKey();
  for (ContextQueries& set : t.sets) {
    if (set.context != context) continue;
    if (glIsQuery(set.ids[0]) == GL_TRUE) return &set;
    glGenQueries(kPasses, set.ids);
    return &set;
  }
  ContextQueries set;
  set.context = context;
  glGenQueries(kPasses, set.ids);
  t.sets.push_back(set);
  return &t.sets.back();
}

}  // namespace

void FXBase::MarkPass(int pass) {
  if (!passTimesEnabled || pass < 0 || pass >= kPasses) return;
  PassTimer& t = Timer();
  if (pass == 0 || !t.current) t.current = QueriesOfCurrentContext(t);
  if (t.open >= 0) glEndQuery(GL_TIME_ELAPSED);
  glBeginQuery(GL_TIME_ELAPSED, t.current->ids[pass]);
  t.used[pass] = true;
  t.open = pass;
}

void FXBase::ReportPassTimes() {
  if (!passTimesEnabled) return;
  PassTimer& t = Timer();
  if (t.open >= 0) {
    glEndQuery(GL_TIME_ELAPSED);
    t.open = -1;
  }
  for (int k = 0; k < kPasses; ++k) {
    if (!t.used[k] || !t.current) continue;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(t.current->ids[k], GL_QUERY_RESULT, &ns);
    t.totals[k] += static_cast<double>(ns) / 1e6;
    t.used[k] = false;
  }
  t.current = nullptr;
  t.frames += 1;
  if (t.frames % 30 != 0) return;
  std::fprintf(stderr,
               "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f "
               "debris %.3f\n",
               t.totals[0] / 30, t.totals[1] / 30, t.totals[2] / 30, t.totals[3] / 30,
               t.totals[4] / 30, t.totals[5] / 30, t.totals[6] / 30, t.totals[7] / 30);
  for (double& total : t.totals) total = 0.0;
}

}  // namespace qel
