// The debris material presets and the "Material" option's choice of row.
#include <gtest/gtest.h>

#include <cstddef>

#include "debris/materials.h"
#include "effects/vantrel.h"

namespace qel {
namespace {

// The presets written field by field (one line per field, the materials in
// option order), so that a slip in the per-material records shows up here.
struct FieldRow {
  // Turned into text by the macro and printed when a value differs.
  const char* name;
  // Byte offset of the field in MaterialPreset; each row's field is read as a float from there.
  size_t offset;
  // One value per row, with the rows in option order.
  float values[kMaterialCount];
};

// #f gives the name, offsetof the position, and the remaining arguments the values in row order.
#define QEL_FIELD(f, ...)                            \
  {                                                  \
#f, offsetof(MaterialPreset, f), { __VA_ARGS__ } \
  }
const FieldRow kFields[] = {
    QEL_FIELD(mG, 0.03f, 4.9f, 4.9f, 4.9f, 4.9f, -0.9f, 0, 2.2f, 4.9f, 3),
    QEL_FIELD(mTau, 0.3f, 2.5f, 0.09f, 1.5f, 0.9f, 0.45f, 0.35f, 0.7f, 0.22f, 0.6f),
    QEL_FIELD(mInherit, 2, 1.2f, 1.4f, 1.3f, 0.9f, 0.8f, 0.7f, 1.6f, 1.1f, 1),
    QEL_FIELD(mPop, 0.13f, 0.35f, 0.2f, 0.45f, 0.15f, 0.1f, 0.08f, 0.3f, 0.15f, 0.12f),
    QEL_FIELD(mSpin, 3.5f, 6, 1.5f, 0, 0, 0.8f, 0, 0, 0, 0),
    QEL_FIELD(mFlutA, 0, 0, 0.28f, 0, 0, 0, 0, 0, 0, 0),
    QEL_FIELD(mFlutW, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0),
    QEL_FIELD(mStretch, 0, 0, 0, 0.12f, 0.25f, 0, 0, 0.35f, 0.05f, 0),
    QEL_FIELD(mExpand, 0, 0, 0, 0, 0, 2.2f, 0, 0, 0, 0),
    QEL_FIELD(mTwinkle, 0, 0, 0, 0, 0, 0, 1, 0.3f, 0, 0),
    QEL_FIELD(mAdditive, 0, 0, 0, 0, 0, 0.5f, 1, 1, 0, 0),
    QEL_FIELD(mLife, 1.8f, 2.2f, 3, 1.4f, 1.6f, 2, 1, 0.9f, 1.6f, 1.2f),
    QEL_FIELD(mSizeMin, 0.012f, 0.012f, 0.016f, 0.004f, 0.008f, 0.02f, 0.006f, 0.004f, 0.003f,
              0.008f),
    QEL_FIELD(mSizeMax, 0.034f, 0.03f, 0.032f, 0.012f, 0.022f, 0.045f, 0.016f, 0.01f, 0.007f,
              0.02f),
    QEL_FIELD(mSpawn, 1, 1, 1, 2.2f, 1, 1.2f, 1.6f, 2, 3, 1.2f),
    QEL_FIELD(mDrip, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0),
    QEL_FIELD(mQuant, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1),
    QEL_FIELD(mTurb, 0, 0, 0, 0, 0, 0.25f, 0.05f, 0, 0.02f, 0),
    QEL_FIELD(mSizeBy, 0.3f, 1, 0.5f, -1, -0.5f, 1, 0, -0.3f, 0, 0.5f),
    QEL_FIELD(mRest, 0.25f, 0.45f, 0.1f, 0.05f, 0, 0, 0, 0.5f, 0.2f, 0.3f),
    QEL_FIELD(mFric, 0.4f, 0.3f, 0.6f, 0.25f, 0.9f, 0.05f, 0, 0.2f, 0.5f, 0.3f),
    QEL_FIELD(mCollide, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1),
};
#undef QEL_FIELD

TEST(Materials, PresetTableFieldByField) {
  // kFields lists 22 float fields and mShape is checked on its own, which together match the 23
  // slots pinned here.
  static_assert(sizeof(MaterialPreset) == 23 * 4, "23 four-byte values");
  // mShape is compared as an int below, so it stays out of the float reads.
  EXPECT_EQ(offsetof(MaterialPreset, mShape), 18 * 4u);
  for (int row = 0; row < kMaterialCount; ++row) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&kMaterialPresets[row]);
    for (const FieldRow& f : kFields) {
      // A float is read at the recorded offset, so the check does not depend on how each row's
      // initializer names its fields.
      const float v = *reinterpret_cast<const float*>(bytes + f.offset);
      EXPECT_EQ(v, f.values[row]) << f.name << " of row " << row;
    }
    // Rows 3 and 4 share shape 3.
    static const int kShapes[kMaterialCount] = {0, 1, 2, 3, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(kMaterialPresets[row].mShape, kShapes[row]) << "row " << row;
  }
}

// Values round to the nearest option: under 0.5 gives -1 (None), 1 gives autoRow, and n from 2 up
// gives row n − 2, so 10.6 → 11 → 9. Values above 11 clamp to 9, and -1 gives row 0 rather than
// None.
TEST(Materials, OptionValueSelectsTheRow) {
  const struct {
    float value;
    int autoRow, row;
  } kCases[] = {
      {0, 6, -1}, {0.4f, 6, -1},                               // "None": debris off
      {1, 6, 6},  {1, 0, 0},     {0.6f, 9, 9},                 // "Auto"
      {2, 6, 0},  {7, 6, 5},     {11, 6, 9},   {10.6f, 3, 9},  // the ten materials
      {14, 6, 9}, {-1, 6, 0},                                  // clamped
  };
  for (const auto& c : kCases)
    EXPECT_EQ(MaterialRow(c.value, c.autoRow), c.row) << c.value << " auto " << c.autoRow;
}

TEST(Materials, VantrelAutoIsLight) {
  KELD_Vantrel fx;
  // Vantrel's automatic choice is row 6, the same row that option value 8 picks.
  EXPECT_EQ(MaterialRow(1, fx.AutoMaterial()), MaterialRow(8, fx.AutoMaterial()));
  EXPECT_EQ(MaterialRow(1, fx.AutoMaterial()), 6);
}

}  // namespace
}  // namespace qel
