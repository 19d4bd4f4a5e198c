// Per-pass GPU timing, switched on by FX_PASS_TIMES when the library loads:
// one GL_TIME_ELAPSED query per pass, read back at the end of the frame
// (a wait this diagnostic mode accepts) and printed as averages every 30
// frames. Query objects belong to one GL context, so each context gets its
// own set; the totals and the frame count are shared by all instances.
//
// A set lives as long as an instance times frames on its context: each
// instance is counted on the context of its latest timed frame, and when the
// last one leaves (or is cleaned up) the set is deleted and forgotten. A
// context made later under the same handle therefore gets a set of its own;
// the names of a forgotten set are never asked about, as on a new context
// they may belong to anything, the performance log's timestamp queries
// among them.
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
  int users = 0;  // live instances whose latest timed frame ran on the context
  GLuint ids[kPasses] = {};
};

struct PassTimer {
  std::vector<ContextQueries> sets;  // one per GL context that instances time frames on
  int current = -1;                  // index of the set of the frame being timed
  bool used[kPasses] = {};
  double totals[kPasses] = {};
  int open = -1;
  int frames = 0;
};

PassTimer& Timer() {
  static PassTimer timer;
  return timer;
}

int FindSet(const PassTimer& t, void* context) {
  for (size_t i = 0; i < t.sets.size(); ++i)
    if (t.sets[i].context == context) return static_cast<int>(i);
  return -1;
}

// Counts one more user of the context's set, making the set on first use.
void Join(PassTimer& t, void* context) {
  const int i = FindSet(t, context);
  if (i >= 0) {
    t.sets[static_cast<size_t>(i)].users += 1;
    return;
  }
  ContextQueries set;
  set.context = context;
  set.users = 1;
  glGenQueries(kPasses, set.ids);
  t.sets.push_back(set);
}

// Counts one user less; the last one deletes the set (when its context is
// the current one; otherwise the names are only forgotten).
void Leave(PassTimer& t, void* context) {
  const int i = FindSet(t, context);
  if (i < 0) return;
  ContextQueries& set = t.sets[static_cast<size_t>(i)];
  if (--set.users > 0) return;
  if (t.current == i && t.open >= 0) {
    glEndQuery(GL_TIME_ELAPSED);
    t.open = -1;
  }
  if (platform::CurrentContextKey() == context) glDeleteQueries(kPasses, set.ids);
  t.sets.erase(t.sets.begin() + i);
  t.current = -1;
  for (bool& u : t.used) u = false;
}

}  // namespace

void FXBase::MarkPass(int pass) {
  if (!passTimesEnabled || pass < 0 || pass >= kPasses) return;
  PassTimer& t = Timer();
  if (pass == 0 || t.current < 0) {
    void* context = platform::CurrentContextKey();
    if (timedContext != context) {
      if (timedContext) Leave(t, timedContext);
      Join(t, context);
      timedContext = context;
    }
    t.current = FindSet(t, context);
  }
  if (t.open >= 0) glEndQuery(GL_TIME_ELAPSED);
  glBeginQuery(GL_TIME_ELAPSED, t.sets[static_cast<size_t>(t.current)].ids[pass]);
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
    if (!t.used[k] || t.current < 0) continue;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(t.sets[static_cast<size_t>(t.current)].ids[k], GL_QUERY_RESULT, &ns);
    t.totals[k] += static_cast<double>(ns) / 1e6;
    t.used[k] = false;
  }
  t.current = -1;
  t.frames += 1;
  if (t.frames % 30 != 0) return;
  std::fprintf(stderr,
               "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f "
               "debris %.3f\n",
               t.totals[0] / 30, t.totals[1] / 30, t.totals[2] / 30, t.totals[3] / 30,
               t.totals[4] / 30, t.totals[5] / 30, t.totals[6] / 30, t.totals[7] / 30);
  for (double& total : t.totals) total = 0.0;
}

void FXBase::ForgetPassTimes() {
  if (!passTimesEnabled || !timedContext) return;
  Leave(Timer(), timedContext);
  timedContext = nullptr;
}

}  // namespace qel
