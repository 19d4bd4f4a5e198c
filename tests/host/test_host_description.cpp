// What a host learns before it creates an instance: identity, capabilities,
// the parameter list with names, types, defaults, ranges, options and display
// names, and how the plugin answers requests it does not know or cannot serve.
#include <cmath>
#include <cstring>
#include <limits>

#include "host_support.h"
#include "qel_version.h"

namespace qeltest {
namespace {

using hostkit::IsFailPointer;

// Asks for the identity record through kGetInfo and only reads it as a PluginInfo after checking
// that the returned pointer is not the fail value, so a failing plugin stops the test instead of
// being dereferenced.
TEST_F(HostTest, IdentityRecordAndVersion) {
  const ffgl::FFMixed r = Checked("get info", [&] { return P().Call(ffgl::kGetInfo, ffgl::Mixed(0)); });
  ASSERT_FALSE(IsFailPointer(r));
  const auto* info = static_cast<const ffgl::PluginInfo*>(r.PointerValue);
  // apiMajor and apiMinor must report interface version 2.1 for the record to be accepted.
  EXPECT_EQ(info->apiMajor, 2u);
  EXPECT_EQ(info->apiMinor, 1u);
  // The unique id is compared as exactly four bytes, so the field needs no terminator.
  EXPECT_EQ(std::string(info->uniqueId, 4), "ZK31");
  // The 16-character field holds the name and NUL padding, no stray bytes.
  const char expectedName[16] = {'Q', 'e', 'l', ' ', 'V', 'a', 'n', 't', 'r', 'e', 'l'};
  // The entries of expectedName after its eleven listed characters are zero-initialised, so this
  // memcmp requires a NUL in each of the last five bytes.
  EXPECT_EQ(std::memcmp(info->name, expectedName, 16), 0)
      << "name field: \"" << std::string(info->name, 16) << "\"";
  EXPECT_EQ(info->type, ffgl::kPluginTypeEffect);

  // Checked passes back whatever the call returns, here an optional record, so the extended-info
  // request also gets the GL state check.
  const auto version = Checked("extended info", [&] { return P().Version(); });
  ASSERT_TRUE(version.has_value());
  // The project's version (project(QelVantrel VERSION ...)), as the packages carry it.
  EXPECT_EQ(version->major, uint32_t(QEL_VERSION_MAJOR));
  EXPECT_EQ(version->minor, uint32_t(QEL_VERSION_MINOR));
  EXPECT_EQ(version->description, "");
  EXPECT_EQ(version->about, "");
  EXPECT_TRUE(P().HasSetLogCallback());
}

// Only set-time and the two input counts answer 1. Top-left orientation, the unnamed small codes,
// 100 and the all-ones word must all answer 0, not fail.
TEST_F(HostTest, CapabilitiesAnswerOneInputAndHostTime) {
  const struct {
    uint32_t cap;
    uint32_t answer;
  } kCases[] = {
      {ffgl::kCapSetTime, 1}, {ffgl::kCapMinInputs, 1}, {ffgl::kCapMaxInputs, 1},
      {ffgl::kCapTopLeftTextureOrientation, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0},
      {6, 0}, {7, 0}, {8, 0}, {9, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {17, 0}, {100, 0},
      {0xFFFFFFFFu, 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Checked("capability", [&] { return P().Capability(c.cap); }), c.answer)
        << "capability " << c.cap;
}

// The instance is made first so that each code can be sent both to the global entry and with an
// instance pointer, and it must fail both ways.
TEST_F(HostTest, UnknownAndUnsupportedCodesFail) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  // Codes outside the contract, with and without an instance.
  const uint32_t kUnknown[] = {1, 3, 11, 12, 14, 24, 25, 26, 27, 28, 29, 30, 52, 53, 99, 1000,
                               0x7FFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t code : kUnknown) {
    // CallWord sends the code with a numeric input of 0. This first form passes no instance.
    EXPECT_EQ(Checked("unknown code", [&] { return P().CallWord(code, 0); }), ffgl::kFail)
        << "code " << code;
    EXPECT_EQ(Checked("unknown code", [&] { return P().CallWord(code, 0, instance); }), ffgl::kFail)
        << "code " << code << " with an instance";
  }
  // Enabling a capability: nothing is switchable.
  for (uint32_t cap : {0u, 5u, 10u, 11u, 16u}) {
    // kEnablePluginCap must be refused for every listed capability number, whether or not an
    // instance is given.
    EXPECT_EQ(Checked("enable capability", [&] { return P().CallWord(ffgl::kEnablePluginCap, cap, instance); }),
              ffgl::kFail) << "capability " << cap;
    EXPECT_EQ(Checked("enable capability", [&] { return P().CallWord(ffgl::kEnablePluginCap, cap); }),
              ffgl::kFail) << "capability " << cap << " without an instance";
  }
  // Requests that need an instance and get none.
  const uint32_t kNeedInstance[] = {ffgl::kGetParameterDisplay, ffgl::kSetParameter, ffgl::kGetParameter,
                                    ffgl::kGetInputStatus, ffgl::kProcessOpenGL, ffgl::kDeinstantiateGL,
                                    ffgl::kSetTime, ffgl::kConnect, ffgl::kDisconnect, ffgl::kResize,
                                    ffgl::kSetElementValue, ffgl::kSetBeatInfo, ffgl::kSetHostInfo,
                                    ffgl::kSetSampleRate, ffgl::kGetParameterEvents};
  // seconds exists only so that the record form passes a real, non-null pointer. The calls must
  // still fail because no instance accompanies them.
  double seconds = 1.0;
  for (uint32_t code : kNeedInstance) {
    EXPECT_EQ(Checked("call without instance", [&] { return P().CallWord(code, 0); }), ffgl::kFail)
        << "code " << code << " with input 0";
    EXPECT_EQ(Checked("call without instance", [&] { return P().CallRecord(code, &seconds); }),
              ffgl::kFail) << "code " << code << " with a record";
  }
  // Input status: one input.
  EXPECT_EQ(Checked("input status", [&] { return P().InputStatus(instance, 0); }), 1u);
  // Input index 1 is past the single input, so the status query fails rather than answering 0.
  EXPECT_EQ(Checked("input status", [&] { return P().InputStatus(instance, 1); }), ffgl::kFail);
}

// The whole list as the host shows it.
struct ParamRow {
  // name is what kGetParameterName returns. display is what kGetParameterDisplayName returns, and
  // in this table it is the name with underscores turned into spaces.
  const char* name;
  const char* display;
  uint32_t type;
  // For option rows the default is an index, and 0 selects the first label.
  float defaultValue;
  // min and max are read only for kTypeStandard rows. Option rows carry 0, 0 and are checked
  // through their labels instead.
  float min, max;                  // range parameters
  std::vector<const char*> labels;  // option parameters
};

// The function-local static is built once on first use and shared by every test. Row i is sent as
// parameter i, so the order must follow the Param enum.
const std::vector<ParamRow>& Table() {
  static const std::vector<ParamRow> rows = {
      {"Hue", "Hue", ffgl::kTypeStandard, 0.7f, 0, 1, {}},
      {"Bg_Hue", "Bg Hue", ffgl::kTypeStandard, 0.02f, 0, 1, {}},
      {"Cycle", "Cycle", ffgl::kTypeStandard, 0.3f, 0, 3, {}},
      {"Glitter", "Glitter", ffgl::kTypeStandard, 0.5f, 0, 1, {}},
      {"Lines", "Lines", ffgl::kTypeStandard, 0.6f, 0, 1, {}},
      {"Keep", "Keep", ffgl::kTypeStandard, 0.2f, 0, 1, {}},
      {"Background", "Background", ffgl::kTypeStandard, 0.0f, 0, 1, {}},
      {"Volume_3D", "Volume 3D", ffgl::kTypeStandard, 0.0f, 0, 1, {}},
      {"Mix", "Mix", ffgl::kTypeStandard, 1.0f, 0, 1, {}},
      {"Motion_Mode", "Motion Mode", ffgl::kTypeOption, 0, 0, 0, {"No Motion", "Motion"}},
      {"Motion", "Motion", ffgl::kTypeStandard, 1.0f, 0, 1, {}},
      {"Motion_Sens", "Motion Sens", ffgl::kTypeStandard, 0.6f, 0, 1, {}},
      {"Motion_Decay", "Motion Decay", ffgl::kTypeStandard, 0.92f, 0, 0.99f, {}},
      {"Studio_3D", "Studio 3D", ffgl::kTypeStandard, 0.0f, 0, 1, {}},
      {"Debris", "Debris", ffgl::kTypeStandard, 0.35f, 0, 1, {}},
      {"Collide", "Collide", ffgl::kTypeStandard, 1.0f, 0, 1, {}},
      {"Ground", "Ground", ffgl::kTypeStandard, 1.0f, 0, 1, {}},
      {"Material", "Material", ffgl::kTypeOption, 0, 0, 0,
       {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light",
        "Sparks", "Sand Dust", "Digital"}},
      {"Edge_Smooth", "Edge Smooth", ffgl::kTypeStandard, 0.8f, 0, 1, {}},
      {"Inertia", "Inertia", ffgl::kTypeStandard, 1.0f, 0, 2, {}},
      {"Scope", "Scope", ffgl::kTypeOption, 0, 0, 0, {"Full Frame", "Person"}},
      {"Mask_Source", "Mask Source", ffgl::kTypeOption, 0, 0, 0, {"Alpha (Mattix)", "Luma Key"}},
      {"Luma_Key", "Luma Key", ffgl::kTypeStandard, 0.12f, 0, 1, {}},
      {"Render_Scale", "Render Scale", ffgl::kTypeOption, 0, 0, 0, {"Auto", "Full", "75%", "50%"}},
  };
  return rows;
}

TEST_F(HostTest, ParameterListAsTheHostShowsIt) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  const auto& rows = Table();
  // Both the table and the plugin's count must equal kParamCount. A parameter added to the enum
  // without a row therefore fails here, before the loop indexes past the table.
  ASSERT_EQ(rows.size(), size_t{kParamCount});
  ASSERT_EQ(Checked("parameter count", [&] { return P().ParameterCount(); }), uint32_t{kParamCount});
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const ParamRow& row = rows[i];
    SCOPED_TRACE(std::string("parameter ") + std::to_string(i) + " " + row.name);
    // value_or("<fail>") turns a failed query into text that no row uses, so the mismatch message
    // still prints something readable.
    EXPECT_EQ(Checked("name", [&] { return P().ParameterName(i); }).value_or("<fail>"), row.name);
    EXPECT_EQ(Checked("type", [&] { return P().ParameterType(i); }), row.type);
    EXPECT_FLOAT_EQ(Checked("default", [&] { return P().ParameterDefault(i); }), row.defaultValue);
    EXPECT_EQ(Checked("usage", [&] { return P().ParameterUsage(i); }), 0u);
    EXPECT_EQ(Checked("visibility", [&] { return P().ParameterVisibility(i); }), 1u);
    // Visibility is asked twice, once without and once with the live instance. Both must report 1.
    EXPECT_EQ(Checked("visibility", [&] { return P().ParameterVisibility(i, instance); }), 1u);
    // Display names: from the description instance and from a live instance.
    EXPECT_EQ(Checked("display name", [&] { return P().ParameterDisplayName(i); }).value_or("<fail>"),
              row.display);
    EXPECT_EQ(Checked("display name", [&] { return P().ParameterDisplayName(i, instance); })
                  .value_or("<fail>"),
              row.display);
    // A live instance starts at the defaults.
    EXPECT_FLOAT_EQ(Checked("get parameter", [&] { return P().GetParameter(instance, i); }),
                    row.defaultValue);
    // Standard rows must give a range and report no options. Option rows must report exactly as
    // many entries as the table lists.
    if (row.type == ffgl::kTypeStandard) {
      const auto range = Checked("range", [&] { return P().ParameterRange(i); });
      ASSERT_TRUE(range.has_value());
      EXPECT_FLOAT_EQ(range->first, row.min);
      EXPECT_FLOAT_EQ(range->second, row.max);
      EXPECT_EQ(Checked("option count", [&] { return P().OptionCount(i); }), 0u);
    } else {
      ASSERT_EQ(Checked("option count", [&] { return P().OptionCount(i); }), row.labels.size());
      // OptionValueBits returns the raw 32-bit word and BitsFloat reinterprets it as a float, so
      // Material entry 11 must come back as 11.0f.
      for (uint32_t k = 0; k < row.labels.size(); ++k) {
        EXPECT_EQ(Checked("option label", [&] { return P().OptionLabel(i, k); }).value_or("<fail>"),
                  row.labels[k]) << "entry " << k;
        // The value a host sets when the user picks entry k is k.
        EXPECT_EQ(ffgl::BitsFloat(Checked("option value", [&] { return P().OptionValueBits(i, k); })),
                  static_cast<float>(k)) << "entry " << k;
      }
    }
  }
}

// kParamCount, kParamCount + 1 and the all-ones index all lie past the list. Pointer-returning
// queries must give the fail pointer, and word-returning ones must give kFail.
TEST_F(HostTest, BadParameterQueriesFail) {
  const uint32_t kPast[] = {kParamCount, kParamCount + 1, 0xFFFFFFFFu};
  for (uint32_t i : kPast) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_TRUE(IsFailPointer(Checked("name", [&] { return P().Call(ffgl::kGetParameterName, ffgl::Mixed(i)); })));
    for (uint32_t code : {ffgl::kGetParameterDefault, ffgl::kGetParameterType, ffgl::kGetNumElements,
                          ffgl::kGetParameterUsage, ffgl::kGetParameterVisibility})
      EXPECT_EQ(Checked("query", [&] { return P().CallWord(code, i); }), ffgl::kFail) << "code " << code;
    EXPECT_FALSE(Checked("range", [&] { return P().ParameterRange(i); }).has_value());
    EXPECT_FALSE(Checked("display name", [&] { return P().ParameterDisplayName(i); }).has_value());
    EXPECT_FALSE(Checked("option label", [&] { return P().OptionLabel(i, 0); }).has_value());
    EXPECT_EQ(Checked("option value", [&] { return P().OptionValueBits(i, 0); }), ffgl::kFail);
  }
  // Entries past an option list.
  const struct { uint32_t param, element; } kBadEntries[] = {
      {kMotionMode, 2}, {kMaterial, 12}, {kScope, 0xFFFFFFFFu}, {kRenderScale, 4}};
  // Each bad entry is the first index past its list: Motion Mode has 2 labels, Material 12 and
  // Render Scale 4. Scope is tried with the largest word instead.
  for (const auto& e : kBadEntries) {
    EXPECT_FALSE(Checked("option label", [&] { return P().OptionLabel(e.param, e.element); }).has_value())
        << "parameter " << e.param << " entry " << e.element;
    EXPECT_EQ(Checked("option value", [&] { return P().OptionValueBits(e.param, e.element); }), ffgl::kFail)
        << "parameter " << e.param << " entry " << e.element;
  }
  // Missing records, and the raw index some hosts send instead of a record.
  for (uint32_t code : {ffgl::kGetElementName, ffgl::kGetElementDefault, ffgl::kGetRange,
                        ffgl::kGetParameterGroup, ffgl::kGetParameterDisplayName}) {
    // Every record-taking code must see the null pointer and answer kFail instead of reading
    // through it.
    const ffgl::FFMixed r = Checked("null record", [&] { return P().Call(code, ffgl::MixedPtr(nullptr)); });
    EXPECT_EQ(r.UIntValue, ffgl::kFail) << "code " << code << " with a null record";
  }
  // 1, 23 and 65535 are small integers sent where a record pointer belongs. The group and
  // display-name requests must fail on them rather than read from those addresses.
  for (uintptr_t raw : {uintptr_t{1}, uintptr_t{23}, uintptr_t{65535}}) {
    for (uint32_t code : {ffgl::kGetParameterGroup, ffgl::kGetParameterDisplayName}) {
      const ffgl::FFMixed r = Checked("small pointer", [&] {
        return P().Call(code, ffgl::MixedPtr(reinterpret_cast<const void*>(raw)));
      });
      EXPECT_EQ(r.UIntValue, ffgl::kFail) << "code " << code << " with pointer " << raw;
    }
  }
}

// Render Scale's display name has 12 characters. Each case fills a 64-byte buffer with '#' and
// then checks exactly which bytes the plugin wrote.
TEST_F(HostTest, DisplayNameCopiesAtMostMaxCharactersWithoutTerminator) {
  const struct {
    uint32_t maxToWrite;
    const char* expected;
  } kCases[] = {{0, ""}, {6, "Render"}, {12, "Render Scale"}, {40, "Render Scale"}};
  for (const auto& c : kCases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // The record pairs the parameter index with the buffer and the most characters the plugin may
    // write into it.
    ffgl::ParamStringStruct s{kRenderScale, {buffer, c.maxToWrite}};
    EXPECT_EQ(Checked("display name", [&] { return P().CallRecord(ffgl::kGetParameterDisplayName, &s); }),
              ffgl::kSuccess) << "maxToWrite " << c.maxToWrite;
    const size_t n = std::strlen(c.expected);
    EXPECT_EQ(std::string(buffer, n), c.expected) << "maxToWrite " << c.maxToWrite;
    // Nothing past the copied text, not even a NUL, once the buffer is full.
    const size_t untouchedFrom = c.maxToWrite <= n ? c.maxToWrite : n + 1;
    for (size_t k = untouchedFrom; k < sizeof buffer; ++k)
      ASSERT_EQ(buffer[k], '#') << "maxToWrite " << c.maxToWrite << ": byte " << k << " written";
  }
}

TEST_F(HostTest, InstanceParameterValues) {
  void* instance = Instantiate();
  ASSERT_NE(instance, nullptr);
  // Range values are kept in their own units; option values are whole indices,
  // and an index past the list selects the first entry.
  const struct {
    uint32_t param;
    float set;
    // stored is what GetParameter must return after Set. It equals set for every in-range value,
    // including Cycle 2.5 and Inertia 1.75, which lie beyond 0..1.
    float stored;
  } kCases[] = {
      {kHue, 0.25f, 0.25f}, {kCycle, 2.5f, 2.5f}, {kInertia, 1.75f, 1.75f},
      {kMotionDecay, 0.5f, 0.5f}, {kMaterial, 11.0f, 11.0f}, {kMaterial, 12.0f, 0.0f},
      {kRenderScale, 3.0f, 3.0f}, {kScope, 1.0f, 1.0f}, {kScope, 7.0f, 0.0f},
  };
  // Material 12 is one past its labels 0..11 and Scope 7 is past its two entries, so both read
  // back 0. The Set calls still succeed.
  for (const auto& c : kCases) {
    EXPECT_EQ(Set(instance, c.param, c.set), ffgl::kSuccess) << "parameter " << c.param << " = " << c.set;
    EXPECT_FLOAT_EQ(Checked("get parameter", [&] { return P().GetParameter(instance, c.param); }), c.stored)
        << "parameter " << c.param << " set to " << c.set;
  }
  // The display text is the value printed with "%f".
  EXPECT_EQ(Checked("display text", [&] { return P().ParameterDisplayText(instance, kHue); }).value_or("<fail>"),
            "0.250000");
  EXPECT_EQ(Checked("display text", [&] { return P().ParameterDisplayText(instance, kCycle); }).value_or("<fail>"),
            "2.500000");
  // Past the list: setting fails, reading answers 0.
  EXPECT_EQ(Set(instance, kParamCount, 0.5f), ffgl::kFail);
  EXPECT_EQ(Set(instance, 0xFFFFFFFFu, 0.5f), ffgl::kFail);
  EXPECT_FLOAT_EQ(Checked("get parameter", [&] { return P().GetParameter(instance, kParamCount); }), 0.0f);
  // For an index past the list, the display-text request returns the fail pointer rather than a
  // text.
  EXPECT_TRUE(IsFailPointer(Checked("display text", [&] {
    return P().Call(ffgl::kGetParameterDisplay, ffgl::Mixed(kParamCount), instance);
  })));
  // A missing record fails and changes nothing.
  EXPECT_EQ(Checked("set parameter", [&] { return P().CallRecord(ffgl::kSetParameter, nullptr, instance); }),
            ffgl::kFail);
  // Hue still holds 0.25 from the first table case, which shows that the null-record set call
  // changed nothing.
  EXPECT_FLOAT_EQ(Checked("get parameter", [&] { return P().GetParameter(instance, kHue); }), 0.25f);
}

}  // namespace
}  // namespace qeltest
