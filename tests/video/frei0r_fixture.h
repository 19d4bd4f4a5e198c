// The frei0r module loaded the way frei0r hosts load it: dlopen and the f0r_*
// entry points by name.
#pragma once
#include <dlfcn.h>
extern "C" {
#include <frei0r.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace qeltest {

// Loads a frei0r shared library with dlopen, looks up its nine f0r_* entry points, and sets and
// reads parameters by their shown name; Frame holds the pixels passed to update. Load must succeed
// before any other member is called. Set, Get, SetText and GetText each look up the parameter
// index through pluginInfo and paramInfo, then pass setParam or getParam a pointer to a double or
// to a char*.
struct Frei0rModule {
  void* handle = nullptr;
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

  // The caller passes an empty error: a failed dlopen replaces it with the dlerror text, and each
  // missing symbol appends " missing <name>". The result is true only if nothing was written.
  bool Load(const char* path, std::string* error) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      *error = dlerror();
      return false;
    }
    auto sym = [&](auto& fn, const char* name) {
      // fn is a reference to a function-pointer member, so removing the reference gives the
      // pointer type to cast to.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      if (!fn) *error += std::string(" missing ") + name;
    };
    sym(init, "f0r_init");
    sym(deinit, "f0r_deinit");
    sym(pluginInfo, "f0r_get_plugin_info");
    sym(paramInfo, "f0r_get_param_info");
    sym(construct, "f0r_construct");
    sym(destruct, "f0r_destruct");
    sym(setParam, "f0r_set_param_value");
    sym(getParam, "f0r_get_param_value");
    sym(update, "f0r_update");
    return error->empty();
  }

  // Scans every parameter on each call and returns -1 when no name matches; Set and Get pass that
  // index on unchanged.
  int FindParam(const std::string& name) const {
    f0r_plugin_info_t info{};
    pluginInfo(&info);
    for (int i = 0; i < info.num_params; ++i) {
      f0r_param_info_t p{};
      paramInfo(&p, i);
      if (name == p.name) return i;
    }
    return -1;
  }
  void Set(f0r_instance_t instance, const std::string& name, double value) const {
    setParam(instance, &value, FindParam(name));
  }
  double Get(f0r_instance_t instance, const std::string& name) const {
    // Starts at -1 so that a getParam that writes nothing reads back as -1.
    double v = -1;
    getParam(instance, &v, FindParam(name));
    return v;
  }
  // A string parameter as the frei0r standard passes it: a pointer to the char*.
  void SetText(f0r_instance_t instance, const std::string& name, const std::string& text) const {
    // The pointer is into text, so it only lives until text is destroyed.
    const char* value = text.c_str();
    setParam(instance, &value, FindParam(name));
  }
  std::string GetText(f0r_instance_t instance, const std::string& name) const {
    const char* value = nullptr;
    getParam(instance, &value, FindParam(name));
    return value ? value : "(null)";
  }
};

// A 16-byte aligned frame of width x height RGBA pixels, as frei0r asks.
struct Frame {
  int width, height;
  std::vector<uint32_t> pixels;
  Frame(int w, int h) : width(w), height(h), pixels(size_t(w) * h, 0) {}
  // Each pixel is one uint32_t, and the returned pointer reaches its four bytes in memory order.
  // With width 4, pixel (3,1) is element 7. Nothing checks the bounds.
  uint8_t* At(int x, int y) { return reinterpret_cast<uint8_t*>(&pixels[size_t(y) * width + x]); }
  const uint8_t* At(int x, int y) const {
    return reinterpret_cast<const uint8_t*>(&pixels[size_t(y) * width + x]);
  }
};

}  // namespace qeltest
