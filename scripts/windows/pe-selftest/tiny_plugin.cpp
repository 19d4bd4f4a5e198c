// A tiny stand-in for the plugin, built in variants to show that the checks
// catch what a host could not load or would not find: check-pe-selftest.sh
// for the import and export tables, wine-check.sh's fault drills for a crash
// inside plugMain and a missing entry point under Wine.
#include <cstdint>
#include <string>

#include "host/ffgl.h"

namespace {
std::string lastCode;  // uses libstdc++, so a non-static link imports its DLL
}

#if defined(TINY_MANGLED)
__declspec(dllexport) ffgl::FFMixed QEL_FFGL_CALL plugMain(uint32_t code, ffgl::FFMixed, void*) {
#elif defined(TINY_NO_PLUGMAIN)
QEL_FFGL_EXPORT ffgl::FFMixed QEL_FFGL_CALL plugMainX(uint32_t code, ffgl::FFMixed, void*) {
#else
QEL_FFGL_EXPORT ffgl::FFMixed QEL_FFGL_CALL plugMain(uint32_t code, ffgl::FFMixed, void*) {
#endif
  lastCode = std::to_string(code);
#if defined(TINY_CRASH)
  // The first host request (the identity) writes through a null pointer.
  *static_cast<volatile uint32_t*>(nullptr) = code;
#endif
  return ffgl::Mixed(ffgl::kFail);
}

#if !defined(TINY_NO_LOG_CALLBACK)
QEL_FFGL_EXPORT void QEL_FFGL_CALL SetLogCallback(ffgl::LogFn) {}
#endif

#if defined(TINY_EXTRA_EXPORT)
QEL_FFGL_EXPORT int QEL_FFGL_CALL ExtraEntry() { return 1; }
#endif

#if defined(TINY_PROGRAM)
int main() { return plugMain(1, ffgl::Mixed(0), nullptr).UIntValue == ffgl::kFail ? 0 : 1; }
#endif
