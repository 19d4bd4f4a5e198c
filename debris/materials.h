// The debris material presets: how pieces move (update) and how they look
// (drawing), one constant record per material.
#pragma once
#include <cstdint>

namespace qel {

struct MaterialPreset {
  float mG;                  // gravity at birth (below 0.5: slow drift; negative: rises)
  float mTau;                // drag time constant of a middle-sized piece, seconds
  float mInherit;            // share of the body's velocity taken along at birth
  float mPop;                // outward and depth kick at birth
  float mSpin;               // spin and flip rate at birth
  float mFlutA;              // flutter amplitude
  float mFlutW;              // flutter angular frequency, radians per second
  float mStretch;            // stretch along the velocity
  float mExpand;             // growth over the life
  float mTwinkle;            // brightness flicker of lights and sparks
  float mAdditive;           // share of a gas puff drawn as glow
  float mLife;               // nominal life time, seconds
  float mSizeMin, mSizeMax;  // half-extent range, frame heights
  float mSpawn;              // spawn rate factor
  float mDrip;               // above 0: drips from a still underside
  float mQuant;              // above 0.5: pieces snap to a grid
  float mTurb;               // random velocity kicks per square root of a second
  int32_t mShape;            // drawing shape 0..8
  float mSizeBy;             // violent moves: bigger (positive) or smaller (negative)
  float mRest;               // restitution
  float mFric;               // friction
  float mCollide;            // collision strength; 0 turns collisions off
};

constexpr int kMaterialCount = 10;
extern const MaterialPreset kMaterialPresets[kMaterialCount];

// Preset row for the "Material" option value (rounded to the nearest index):
// -1 for "None" (debris off), the auto row for "Auto", else index - 2; rows
// are clamped to 0..9.
int MaterialRow(float materialValue, int autoMaterial);

}  // namespace qel
