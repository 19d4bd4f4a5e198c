#include "host/program.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qel {
namespace {

struct CacheEntry {
  void* context;
  std::string vertex;
  std::string fragment;
  GLuint program;
  int count;
};

struct ProgramCache {
  std::mutex mutex;
  std::vector<std::unique_ptr<CacheEntry>> entries;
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
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {0};
    glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
    Report(errorPrefix, log);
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
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  glDetachShader(program, v);
  glDetachShader(program, f);
  glDeleteShader(v);
  glDeleteShader(f);
  if (ok != GL_TRUE) {
    char log[1024] = {0};
    glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
    Report("Fragment Shader error: ", log);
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
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (auto& e : cache.entries) {
      if (e->context == context && e->vertex == vertexSource && e->fragment == fragmentSource &&
          glIsProgram(e->program)) {
        e->count += 1;
        program_ = e->program;
        context_ = context;
        locations_.clear();
        return true;
      }
    }
  }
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
  return true;
}

void Program::Release() {
  if (program_ == 0) return;
  const GLuint program = program_;
  program_ = 0;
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
  if (program_ == 0) return -1;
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
