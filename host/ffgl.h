// The FFGL 2 binary contract between a video host and this plugin: function
// codes, result words, record layouts. Written from the published behaviour
// of hosts; shared by the plugin and by our own host tools.
#pragma once
#include <cstdint>

#if defined(_WIN32)
// Windows entry points use the stdcall convention and are exported from the DLL; elsewhere default
// visibility keeps the C-named symbol exported even when the build hides symbols by default.
#define QEL_FFGL_CALL __stdcall
#define QEL_FFGL_EXPORT extern "C" __declspec(dllexport)
#else
#define QEL_FFGL_CALL
#define QEL_FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ffgl {

// One word passed in both directions between host and plugin: the host reads either its 32-bit
// number or its pointer, depending on the function code.
union FFMixed {
  uint32_t UIntValue;
  void* PointerValue;
};
static_assert(sizeof(FFMixed) == 8, "FFMixed is an 8-byte union on 64-bit hosts");

constexpr uint32_t kSuccess = 0;
// All 32 bits are set; PlausiblePointer also rejects this word when a host hands it back
// zero-extended as an address.
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kTrue = 1;
constexpr uint32_t kFalse = 0;

// The numbering has gaps, so these codes are not dense indices into any table.
enum Code : uint32_t {
  kGetInfo = 0,
  kDeinitialise = 2,
  kGetNumParameters = 4,
  kGetParameterName = 5,
  kGetParameterDefault = 6,
  kGetParameterDisplay = 7,
  kSetParameter = 8,
  kGetParameter = 9,
  kGetPluginCaps = 10,
  kGetExtendedInfo = 13,
  kGetParameterType = 15,
  kGetInputStatus = 16,
  kProcessOpenGL = 17,
  kInstantiateGL = 18,
  kDeinstantiateGL = 19,
  kSetTime = 20,
  kConnect = 21,
  kDisconnect = 22,
  kResize = 23,
  kGetNumElements = 31,
  kGetParameterUsage = 32,
  kGetPluginShortName = 33,
  kInitialise = 34,
  kGetElementName = 35,
  kGetElementDefault = 36,
  kSetElementValue = 37,
  kSetBeatInfo = 38,
  kSetHostInfo = 39,
  kSetSampleRate = 40,
  kGetRange = 41,
  kGetThumbnail = 42,
  kGetNumFileExtensions = 43,
  kGetFileExtension = 44,
  kGetParameterVisibility = 45,
  kGetParameterEvents = 46,
  kGetNumElementSeparators = 47,
  kGetElementSeparator = 48,
  kEnablePluginCap = 49,
  kGetParameterGroup = 50,
  kGetParameterDisplayName = 51,
};

enum Capability : uint32_t {
  kCapSetTime = 5,
  kCapMinInputs = 10,
  kCapMaxInputs = 11,
  kCapTopLeftTextureOrientation = 16,
};

// params.cpp and plugin.cpp test these codes as plain numbers (10, 11, 1, 2 to 4, 200 to 203, 12,
// 14, 100), so a change here does not reach them.
enum ParamType : uint32_t {
  kTypeBoolean = 0,
  kTypeEvent = 1,
  kTypeRed = 2,
  kTypeGreen = 3,
  kTypeBlue = 4,
  kTypeXPos = 5,
  kTypeYPos = 6,
  kTypeStandard = 10,
  kTypeOption = 11,
  kTypeBuffer = 12,
  kTypeInteger = 13,
  kTypeFile = 14,
  kTypeText = 100,
  kTypeHue = 200,
  kTypeSaturation = 201,
  kTypeBrightness = 202,
  kTypeAlpha = 203,
};

// Bit flags for ParamEvent::flags; one event can carry several of them ORed together.
constexpr uint64_t kEventVisibility = 0x01;
constexpr uint64_t kEventDisplayName = 0x02;
constexpr uint64_t kEventValue = 0x04;

constexpr uint32_t kPluginTypeEffect = 0;
constexpr uint32_t kPluginTypeSource = 1;
constexpr uint32_t kPluginTypeMixer = 2;

struct PluginInfo {
  uint32_t apiMajor;
  uint32_t apiMinor;
  char uniqueId[4];  // not NUL-terminated
  char name[16];     // not NUL-terminated
  uint32_t type;
};

struct PluginExtendedInfo {
  uint32_t versionMajor;
  uint32_t versionMinor;
  const char* description;
  const char* about;
  uint32_t extendedDataSize;
  void* extendedData;
};

struct SetParameterStruct {
  uint32_t index;
  FFMixed value;
};
// Four padding bytes follow the 32-bit index because FFMixed is 8-byte aligned.
static_assert(sizeof(SetParameterStruct) == 16, "value sits at offset 8");

struct ViewportStruct {
  uint32_t x, y, width, height;
};

struct TextureStruct {
  uint32_t width, height;
  uint32_t hardwareWidth, hardwareHeight;
  uint32_t handle;
};

struct ProcessOpenGLStruct {
  uint32_t numInputTextures;
  TextureStruct** inputTextures;
  uint32_t hostFbo;
};

struct GetElementStruct {  // codes 35, 36
  uint32_t param;
  uint32_t element;
};

struct SetElementValueStruct {  // code 37
  uint32_t param;
  uint32_t element;
  FFMixed value;
};

struct BeatInfoStruct {  // code 38
  float bpm;
  float barPhase;
};

struct HostInfoStruct {  // code 39
  const char* name;
  const char* version;
};

struct RangeStruct {  // code 41
  uint32_t param;
  float min;
  float max;
};

struct ThumbnailStruct {  // code 42
  uint32_t width;
  uint32_t height;
  void* rgba;
};

struct FileExtensionStruct {  // code 44
  uint32_t param;
  uint32_t ext;
};

struct ParamEvent {
  uint32_t param;
  uint64_t flags;
};
// Same padding as SetParameterStruct: a 4-byte param, 4 bytes of padding, then the 8-byte flags.
static_assert(sizeof(ParamEvent) == 16, "ParamEvent is 16 bytes");

struct ParamEventsStruct {  // code 46
  uint32_t numEvents;
  ParamEvent* events;
};

struct ElementSeparatorStruct {  // code 48
  uint32_t param;
  uint32_t separator;
};

struct StringTarget {
  char* address;
  uint32_t maxToWrite;
};

struct ParamStringStruct {  // codes 50, 51
  uint32_t param;
  StringTarget target;
};

// The host reads these records through raw pointers, so a reordered or retyped field fails the
// build here instead of shifting offsets; e.g. ProcessOpenGLStruct is 4 + 4 padding + 8 + 4 + 4
// tail padding = 24.
static_assert(sizeof(PluginInfo) == 32, "identity record layout");
static_assert(sizeof(PluginExtendedInfo) == 40, "extended identity record layout");
static_assert(sizeof(ViewportStruct) == 16, "viewport record layout");
static_assert(sizeof(TextureStruct) == 20, "texture record layout");
static_assert(sizeof(ProcessOpenGLStruct) == 24, "frame record layout");
static_assert(sizeof(SetElementValueStruct) == 16, "option value record layout");
static_assert(sizeof(ParamStringStruct) == 24, "parameter text record layout");

using PlugMainFn = FFMixed(QEL_FFGL_CALL*)(uint32_t code, FFMixed input, void* instance);
using LogFn = void(QEL_FFGL_CALL*)(char* message);
using SetLogCallbackFn = void(QEL_FFGL_CALL*)(LogFn log);

// The pointer member is cleared first so the four bytes UIntValue does not cover are zero when the
// host reads the word as a pointer.
inline FFMixed Mixed(uint32_t v) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = v;
  return m;
}
inline FFMixed MixedPtr(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}
uint32_t FloatBits(float f);
float BitsFloat(uint32_t u);

}  // namespace ffgl

#include <cstring>
// memcpy copies the bit pattern without the undefined behaviour of reading a float through a
// uint32_t pointer; FloatBits(1.0f) is 0x3F800000.
inline uint32_t ffgl::FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// Inverse of FloatBits: BitsFloat(FloatBits(x)) returns x bit for bit, NaN payloads included.
inline float ffgl::BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
