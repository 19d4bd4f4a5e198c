#include "host/program.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace qel {
namespace {

enum class LinkState { Linked, Pending, Failed };

struct CacheEntry {
  void* context;
  std::string vertex;
  std::string fragment;
  GLuint program;
  int count;
  LinkState state = LinkState::Linked;
  GLuint stages[2] = {0, 0};  // vertex and fragment stage while Pending
  bool async = false;         // started without waiting (the driver may still compile it)
};

struct ProgramCache {
  std::mutex mutex;
  std::vector<std::unique_ptr<CacheEntry>> entries;
  std::vector<void*> parallelContexts;  // contexts told to compile in parallel
  size_t compiled = 0;
};

// Freed when the library is unloaded; entries are plain records, so no GL
// call is made then.
ProgramCache& Cache() {
  static ProgramCache cache;
  return cache;
}

void Report(const char* prefix, const std::string& log) {
  const std::string message = std::string(prefix) + log;
  platform::DebugOutput(message.c_str());
  platform::DebugOutput("\n");
  std::fprintf(stdout, "%s\n", message.c_str());
  std::fflush(stdout);
}

bool ParallelCompile() {
  return GLEW_KHR_parallel_shader_compile || GLEW_ARB_parallel_shader_compile;
}

// Lets the driver use as many compiler threads as it likes on `context`
// (context state, set once per context).
void AllowParallelCompile(ProgramCache& cache, void* context) {
  if (!ParallelCompile()) return;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (void* c : cache.parallelContexts) {
      if (c == context) return;
    }
    cache.parallelContexts.push_back(context);
  }
  if (GLEW_KHR_parallel_shader_compile) {
    glMaxShaderCompilerThreadsKHR(0xFFFFFFFFu);
  } else {
    glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
  }
}

// True when the stage compiled; otherwise reports its log after `prefix`.
bool StageCompiled(GLuint shader, const char* prefix) {
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return true;
  char log[1024] = {0};
  glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
  Report(prefix, log);
  return false;
}

// True when the program linked; otherwise reports its log.
bool ProgramLinked(GLuint program) {
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == GL_TRUE) return true;
  char log[1024] = {0};
  glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
  Report("Fragment Shader error: ", log);
  return false;
}

// Reads the outcome of a compile and link started without waiting: reports
// the first failure as the synchronous path does; the stages are detached
// and deleted either way.
bool FinishLink(GLuint program, GLuint v, GLuint f) {
  const bool good = StageCompiled(v, "Vertex Shader error: ") &&
                    StageCompiled(f, "Fragment Shader error: ") && ProgramLinked(program);
  glDetachShader(program, v);
  glDetachShader(program, f);
  glDeleteShader(v);
  glDeleteShader(f);
  return good;
}

// Waits until the driver's compiler threads are done with `program`. A
// program started without waiting may still be compiling when it is
// released; deleting it then, or a host tearing the context down or quitting
// right after, leaves a compile thread working on freed state. Only release
// waits here, never a frame; the wait is bounded so that a driver that never
// reports completion cannot hang the host.
void WaitForCompileThreads(GLuint program) {
  if (!ParallelCompile()) return;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    GLint done = GL_FALSE;
    glGetProgramiv(program, GL_COMPLETION_STATUS_KHR, &done);
    if (done == GL_TRUE) return;
    if (std::chrono::steady_clock::now() > giveUp) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

CacheEntry* FindEntry(ProgramCache& cache, void* context, GLuint program) {
  for (auto& e : cache.entries) {
    if (e->program == program && e->context == context) return e.get();
  }
  return nullptr;
}

GLuint CompileStage(GLenum stage, std::string_view source, const char* errorPrefix) {
  GLuint shader = glCreateShader(stage);
  if (shader == 0) {
    Report(errorPrefix, "could not create a shader object");
    return 0;
  }
  const GLchar* text = source.data();
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  if (!StageCompiled(shader, errorPrefix)) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint CompileAndLink(std::string_view vs, std::string_view fs) {
  GLuint v = CompileStage(GL_VERTEX_SHADER, vs, "Vertex Shader error: ");
  if (v == 0) return 0;
  GLuint f = CompileStage(GL_FRAGMENT_SHADER, fs, "Fragment Shader error: ");
  if (f == 0) {
    glDeleteShader(v);
    return 0;
  }
  GLuint program = glCreateProgram();
  if (program == 0) {
    glDeleteShader(v);
    glDeleteShader(f);
    Report("Fragment Shader error: ", "could not create a program object");
    return 0;
  }
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  const bool linked = ProgramLinked(program);
  glDetachShader(program, v);
  glDetachShader(program, f);
  glDeleteShader(v);
  glDeleteShader(f);
  if (!linked) {
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace

bool Program::Compile(std::string_view vertexSource, std::string_view fragmentSource) {
  if (vertexSource.empty() || fragmentSource.empty()) return false;
  Release();
  void* context = platform::CurrentContextKey();
  ProgramCache& cache = Cache();
  bool shared = false;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (auto& e : cache.entries) {
      if (e->context == context && e->vertex == vertexSource && e->fragment == fragmentSource &&
          e->state != LinkState::Failed && glIsProgram(e->program)) {
        e->count += 1;
        program_ = e->program;
        context_ = context;
        locations_.clear();
        pending_ = e->state == LinkState::Pending;
        failed_ = false;
        shared = true;
        break;
      }
    }
  }
  // A program another holder started without waiting is finished here.
  if (shared) return !pending_ || Finish(true);
  // Compiled outside the lock: compiling can take long and only this thread
  // uses this context.
  const GLuint program = CompileAndLink(vertexSource, fragmentSource);
  if (program == 0) return false;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.entries.push_back(std::make_unique<CacheEntry>(
        CacheEntry{context, std::string(vertexSource), std::string(fragmentSource), program, 1}));
    cache.compiled += 1;
  }
  program_ = program;
  context_ = context;
  locations_.clear();
  failed_ = false;
  return true;
}

bool Program::CompileAsync(std::string_view vertexSource, std::string_view fragmentSource) {
  if (vertexSource.empty() || fragmentSource.empty()) return false;
  Release();
  failed_ = false;
  void* context = platform::CurrentContextKey();
  ProgramCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (auto& e : cache.entries) {
      if (e->context == context && e->vertex == vertexSource && e->fragment == fragmentSource &&
          e->state != LinkState::Failed && glIsProgram(e->program)) {
        e->count += 1;
        program_ = e->program;
        context_ = context;
        pending_ = e->state == LinkState::Pending;
        return true;
      }
    }
  }
  AllowParallelCompile(cache, context);
  const GLuint v = glCreateShader(GL_VERTEX_SHADER);
  const GLuint f = glCreateShader(GL_FRAGMENT_SHADER);
  const GLuint program = glCreateProgram();
  if (v == 0 || f == 0 || program == 0) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    if (program) glDeleteProgram(program);
    Report("Fragment Shader error: ", "could not create a program object");
    failed_ = true;
    return false;
  }
  const GLchar* vt = vertexSource.data();
  const GLint vl = static_cast<GLint>(vertexSource.size());
  const GLchar* ft = fragmentSource.data();
  const GLint fl = static_cast<GLint>(fragmentSource.size());
  glShaderSource(v, 1, &vt, &vl);
  glShaderSource(f, 1, &ft, &fl);
  glCompileShader(v);
  glCompileShader(f);
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);  // no status query here: that would wait
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto entry = std::make_unique<CacheEntry>(
        CacheEntry{context, std::string(vertexSource), std::string(fragmentSource), program, 1});
    entry->state = LinkState::Pending;
    entry->async = true;
    entry->stages[0] = v;
    entry->stages[1] = f;
    cache.entries.push_back(std::move(entry));
    cache.compiled += 1;
  }
  program_ = program;
  context_ = context;
  pending_ = true;
  locations_.clear();
  return true;
}

bool Program::Poll() { return Finish(false); }

bool Program::Wait() { return Finish(true); }

bool Program::Finish(bool wait) {
  if (program_ == 0) return false;
  if (!pending_) return true;
  ProgramCache& cache = Cache();
  GLuint v = 0, f = 0;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    CacheEntry* e = FindEntry(cache, context_, program_);
    if (e && e->state == LinkState::Linked) {
      pending_ = false;
      return true;
    }
    if (e && e->state == LinkState::Pending) {
      v = e->stages[0];
      f = e->stages[1];
    }
  }
  bool ok = v != 0;
  if (ok) {
    if (!wait && ParallelCompile()) {
      GLint done = GL_FALSE;
      glGetProgramiv(program_, GL_COMPLETION_STATUS_KHR, &done);
      if (done != GL_TRUE) return false;
    }
    ok = FinishLink(program_, v, f);
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (CacheEntry* e = FindEntry(cache, context_, program_)) {
      e->state = ok ? LinkState::Linked : LinkState::Failed;
      e->stages[0] = e->stages[1] = 0;
    }
  }
  pending_ = false;
  if (!ok) {
    Release();
    failed_ = true;
    return false;
  }
  return true;
}

void Program::Release() {
  if (program_ == 0) return;
  const GLuint program = program_;
  program_ = 0;
  pending_ = false;
  locations_.clear();
  bool deleteIt = true;
  ProgramCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if ((*it)->program == program && (*it)->context == context_) {
        if (--(*it)->count > 0) {
          deleteIt = false;
        } else {
          // A program released before its link was read keeps no stages,
          // and no compile thread still working on it.
          if ((*it)->async) WaitForCompileThreads(program);
          for (GLuint stage : (*it)->stages) {
            if (stage != 0) {
              glDetachShader(program, stage);
              glDeleteShader(stage);
            }
          }
          cache.entries.erase(it);
        }
        break;
      }
    }
  }
  context_ = nullptr;
  if (deleteIt && glIsProgram(program)) glDeleteProgram(program);
}

GLint Program::Location(std::string_view name) {
  if (program_ == 0 || pending_) return -1;
  auto it = locations_.find(name);
  if (it != locations_.end()) return it->second;
  const GLint loc = glGetUniformLocation(program_, std::string(name).c_str());
  locations_.emplace(std::string(name), loc);
  return loc;
}

void Program::SetInt(std::string_view name, int v) {
  const GLint l = Location(name);
  if (l >= 0) glUniform1i(l, v);
}
void Program::SetFloat(std::string_view name, float v) {
  const GLint l = Location(name);
  if (l >= 0) glUniform1f(l, v);
}
void Program::SetVec2(std::string_view name, float x, float y) {
  const GLint l = Location(name);
  if (l >= 0) glUniform2f(l, x, y);
}
void Program::SetIVec2(std::string_view name, int x, int y) {
  const GLint l = Location(name);
  if (l >= 0) glUniform2i(l, x, y);
}
void Program::SetVec3(std::string_view name, float x, float y, float z) {
  const GLint l = Location(name);
  if (l >= 0) glUniform3f(l, x, y, z);
}
void Program::SetVec4(std::string_view name, float x, float y, float z, float w) {
  const GLint l = Location(name);
  if (l >= 0) glUniform4f(l, x, y, z, w);
}

size_t ProgramCacheSize() {
  std::lock_guard<std::mutex> lock(Cache().mutex);
  return Cache().entries.size();
}

size_t ProgramCompileCount() {
  std::lock_guard<std::mutex> lock(Cache().mutex);
  return Cache().compiled;
}

}  // namespace qel
