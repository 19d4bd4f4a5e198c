// The built-in test picture: a person-like figure (head, torso, arms and legs
// drawn as capsules, with striped shirt, trousers, skin and hair colours and a
// soft shadow at the feet) walking and waving over a fully transparent ground.
// Premultiplied RGBA8, antialiased edges; a pure function of the frame index
// and the size, so every run and every platform sees the same pixels.
#pragma once
#include "picture.h"

namespace hostkit {

Picture SyntheticFrame(int frameIndex, int width, int height);

}  // namespace hostkit
