// A well-mixing 32-bit integer finaliser: deterministic "randomness" for the
// synthetic pictures (the same bytes on every run and platform).
#pragma once
#include <cstdint>

namespace hostkit {

inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace hostkit
