/*
 * Computes the debris pass on the CPU. UpdateSlot advances one piece by dt: a live piece
 * integrates drag and gravity, then collides with the field, the floor and the side walls; a dead
 * slot may respawn at an edge point of the field. DrawPixel composites every piece over the effect
 * colour at one uv. A piece is four RGBA groups: s[0] position and velocity, s[1] life, gravity,
 * angle and spin, s[2] size, seed, spawn flag and life scale, s[3] depth, depth speed, tilt and
 * tilt speed. Textures are read through Tex::Sample, and randomness comes from H of slot and seed.
 */
#include "debris_reference.h"

namespace qel::debris_ref {

namespace {

float WideBlur(const Tex& field, V2 q) { return field.Sample(q)[2]; }

// Central difference with a step of 0.004 in uv that is not divided by the step; callers normalise
// it and only test its length against small thresholds.
V2 WideBlurGradient(const Tex& field, V2 q) {
  return {WideBlur(field, q + V2{0.004f, 0}) - WideBlur(field, q - V2{0.004f, 0}),
          WideBlur(field, q + V2{0, 0.004f}) - WideBlur(field, q - V2{0, 0.004f})};
}

V2 Rg(const Rgba& c) { return {c[0], c[1]}; }

}  // namespace

Piece UpdateSlot(int slot, const Piece& in, const MaterialPreset& m, const StepInputs& x) {
  const float i = static_cast<float>(slot), S = x.seed, aspect = x.aspect, dt = x.dt;
  const float mCollide = m.mCollide * x.collide;
  V2 pos{in.s[0][0], in.s[0][1]}, vel{in.s[0][2], in.s[0][3]};
  float life = in.s[1][0], grav = in.s[1][1], angle = in.s[1][2], spin = in.s[1][3];
  float size = in.s[2][0], pseed = in.s[2][1], spawned = 0;
  // A stored life scale of 0.1 or less falls back to 1, so the life decay below never divides by a
  // near-zero scale.
  float lifeS = in.s[2][3] > 0.1f ? in.s[2][3] : 1.0f;
  float z = in.s[3][0], vz = in.s[3][1], tilt = in.s[3][2], tiltSpeed = in.s[3][3];

  if (life > 0) {
    const float sizeMid = 0.5f * (m.mSizeMin + m.mSizeMax);
    // The drag time grows with size relative to the material's mid size, clamped to 0.35..2.8
    // times mTau; a piece twice the mid size keeps its velocity twice as long.
    const float tau = m.mTau * Clamp(size / std::max(sizeMid, 1e-4f), 0.35f, 2.8f);
    // Exact step of linear drag toward the terminal velocity gv = (0, -grav*tau): v = gv + (v0 -
    // gv)e^(-dt/tau), and the position term is its integral; with dt = tau, k is about 0.368.
    const float k = std::exp(-dt / tau);
    const V2 gv{0, -grav * tau};
    const V2 vIn = vel;
    vel = gv + (vIn - gv) * k;
    // The jitter scales with sqrt(dt) so its strength does not depend on step size, and x is
    // divided by aspect so it is even on screen.
    vel = vel + (V2{H(i, S), H(S, i + 5)} - V2{0.5f, 0.5f}) * m.mTurb * V2{1 / aspect, 1} *
                    std::sqrt(dt) * 4.0f;
    pos = pos + gv * dt + (vIn - gv) * tau * (1 - k);
    const float age = (1 - life) * m.mLife;

    // Field collision waits until the piece is older than 0.08 and only acts near the picture
    // plane, where |z| < 0.28.
    if (mCollide > 0 && age > 0.08f && std::fabs(z) < 0.28f) {
      const Rgba Fc = x.field->Sample(pos);
      if (Fc[0] > 0.5f) {
        const V2 gn = WideBlurGradient(*x.field, pos);
        const V2 gP{gn.x / aspect, gn.y};
        if (Len(gP) > 1e-6f) {
          // The normal points down the blurred field's slope in aspect-corrected space; bP is the
          // surface velocity from the phys texture, so the bounce is computed relative to a moving
          // surface.
          const V2 n = gP * (-1.0f / Len(gP));
          const V2 vP{vel.x * aspect, vel.y};
          V2 bP = Rg(x.phys->Sample(pos)) * 1.6f;
          bP.x *= aspect;
          V2 vr = vP - bP;
          const float vn = Dot(vr, n);
          // Only approaching motion (vn < 0) is changed: the normal part is reversed and scaled by
          // restitution, the tangential part loses the friction share; with r = 0.5 and vn = -0.2
          // the normal part becomes +0.1.
          if (vn < 0) {
            const V2 vt = vr - n * vn;
            const float r = m.mRest * mCollide, fr = m.mFric * mCollide;
            vr = n * (-r * vn) + vt * (1 - fr);
            spin += (vt.x * n.y - vt.y * n.x) * 40 * fr;
            tiltSpeed += std::fabs(vn) * 6 * fr;
            const V2 v = bP + vr;
            vel = {v.x / aspect, v.y};
          }
          // The push-out is always at least 0.004 and grows when Fc[1] exceeds 0.5: Fc[1] = 0.9
          // gives 0.016, times mCollide, along the normal with x converted back by aspect.
          const float pen = std::max((Fc[1] - 0.5f) * 0.03f, 0.0f) + 0.004f;
          pos = pos + V2{n.x / aspect, n.y} * (pen * mCollide);
        }
      }
    }
    // The floor sits at y = 0.03 plus half the size, and it holds only pieces with gravity above
    // 0.05 when the ground is on.
    if (x.ground > 0.5f && mCollide > 0 && grav > 0.05f) {
      const float fy = 0.03f + size * 0.5f;
      if (pos.y < fy) {
        pos.y = fy;
        if (vel.y < 0) {
          vel.y = -vel.y * m.mRest;
          // A rebound slower than 0.06 is set to zero, so the piece rests on the floor instead of
          // bouncing.
          if (vel.y < 0.06f) vel.y = 0;
          vel.x *= 1 - m.mFric * 0.7f;
          spin *= 0.4f;
          tiltSpeed *= 0.3f;
        }
        vel.x *= std::exp(-dt * 6 * m.mFric);
        // Tilt eases a quarter of the way toward the nearest multiple of pi, so a resting piece
        // lies flat: tilt 2.0 moves to about 2.29, toward pi.
        tilt = Mix(tilt, std::floor(tilt / 3.14159f + 0.5f) * 3.14159f, 0.25f);
      }
    }
    if (mCollide > 0) {
      // Side walls at x = 0 and 1 reflect only outward motion, so a piece already moving back
      // inside is left alone.
      if ((pos.x < 0 && vel.x < 0) || (pos.x > 1 && vel.x > 0)) {
        pos.x = pos.x < 0 ? 0.0f : 1.0f;
        vel.x = -vel.x * m.mRest;
      }
    }
    // Depth speed decays with the same k as the in-plane velocity, and z stays within -1.1..3.
    vz *= k;
    z = Clamp(z + vz * dt, -1.1f, 3.0f);
    angle += spin * dt;
    spin *= std::exp(-dt / 1.5f);
    tilt += tiltSpeed * dt;
    tiltSpeed *= std::exp(-dt / 2.0f);
    // With mLife = 2, lifeS = 1 and dt = 0.1, life drops by 0.05 per step and a piece lasts 20
    // steps; leaving the widened frame ends it at once.
    life -= dt / (m.mLife * lifeS);
    if (pos.x < -0.2f || pos.x > 1.2f || pos.y < -0.2f || pos.y > 1.35f) life = 0;
  } else if (H(i, S) < std::min(x.amount * 0.6f * m.mSpawn, 0.95f)) {
    // Up to 24 hashed candidate points are tried, and the first one accepted spawns the piece and
    // breaks the loop.
    for (int kk = 0; kk < 24; ++kk) {
      const float kf = static_cast<float>(kk);
      const V2 c{H(i * 1.37f + kf, S * 1.1f), H(kf * 2.11f + i, S * 1.7f + 3)};
      const V2 bv = Rg(x.phys->Sample(c)) * 1.6f;
      const float spd = Len(bv * V2{aspect, 1});
      // edge is 1 where the field's blue is 0.5 and 0 at blue 0 or 1; requiring 0.35 accepts blue
      // in 0.175..0.825. A candidate also needs motion of at least 0.3 and fx alpha of at least
      // 0.6.
      const float edge = 1 - std::fabs(x.field->Sample(c)[2] - 0.5f) * 2;
      const float mot = x.useMotion ? x.motion->Sample(c)[0] : 1.0f;
      if (edge < 0.35f || mot < 0.3f || x.fx->Sample(c)[3] < 0.6f) continue;
      const V2 gn = WideBlurGradient(*x.field, c);
      const V2 nout = Len(gn) > 1e-5f ? gn * (-1.0f / Len(gn)) : V2{};
      // A drip needs a dripping material, an outward normal pointing down and slow surface motion;
      // other slow points are refused, and a hash accepts only about a quarter of drips.
      const bool drip = m.mDrip > 0 && nout.y < -0.55f && spd < 0.15f;
      if (spd < 0.15f && !drip) continue;
      if (drip && H(i + 3, S * 2.3f) > 0.25f) continue;

      const float hh[4] = {H(i, S + 7), H(i + 9, S), H(S, i * 3), H(S * 0.7f, i + 11)};
      const float strong = SmoothStep(0.15f, 1.2f, spd);
      const V2 carried = bv * (m.mInherit * x.inertia);
      pos = c;
      if (drip) {
        vel = {0, -0.05f};
      } else {
        // A non-drip piece starts with the carried surface velocity, an outward pop scaled by
        // strength, and a jitter of up to 0.07 per axis (x divided by aspect).
        vel = carried +
              nout * (m.mPop * (0.6f + 0.8f * hh[2]) * (0.5f + strong)) * V2{1 / aspect, 1} *
                  x.inertia +
              (V2{hh[0], hh[1]} - V2{0.5f, 0.5f}) * V2{0.14f / aspect, 0.14f} * (0.5f + strong);
      }
      z = 0;
      vz = drip ? 0.0f : (hh[3] - 0.5f) * 2 * (m.mPop * 1.8f + 0.15f) * (0.4f + strong) * x.inertia;
      life = 1;
      // mG in [0, 0.5) gives a light random gravity of 0.02..0.14; any other value is used scaled
      // by 0.8..1.2.
      grav = (m.mG >= 0 && m.mG < 0.5f) ? 0.02f + 0.12f * hh[0] : m.mG * (0.8f + 0.4f * hh[0]);
      angle = 0;
      spin = (hh[1] - 0.5f) * 2 * m.mSpin * (0.5f + strong);
      tilt = 0;
      tiltSpeed = (hh[2] - 0.5f) * 2 * (m.mSpin * 1.2f + 0.4f) * (0.4f + strong);
      const float sMid = 0.5f * (m.mSizeMin + m.mSizeMax);
      const float tgt = m.mSizeBy >= 0 ? m.mSizeMax : m.mSizeMin;
      // Size moves from the mid size toward the max (toward the min when mSizeBy is negative) by
      // strength times |mSizeBy|, gets random factors of 0.65..1.35 and e^(±0.95), and is clamped
      // to 0.4*min..2*max.
      size = Mix(sMid, tgt, strong * std::fabs(m.mSizeBy)) * (0.65f + 0.7f * hh[2]);
      size *= std::exp((hh[3] - 0.5f) * 1.9f);
      size = Clamp(size, m.mSizeMin * 0.4f, m.mSizeMax * 2);
      const float massK = Clamp(size / std::max(sMid, 1e-4f), 0.4f, 2.5f);
      // Heavier pieces (massK > 1) keep less of their launch velocity, divided by sqrt(massK),
      // while the carried part is rescaled by 0.7..1.3.
      if (!drip)
        vel = (vel - carried) / std::sqrt(massK) + carried * (0.7f + 0.6f * Fract(hh[1] * 5.3f));
      lifeS = 0.6f + 0.8f * Fract(hh[0] * 7.31f + hh[3]);
      pseed = hh[0] * 97;
      spawned = 1;
      break;
    }
  }
  Piece out;
  out.s[0] = {pos.x, pos.y, vel.x, vel.y};
  // Life is stored clamped at 0, and the spawned flag below is 1 only on the step a piece is born.
  out.s[1] = {std::max(life, 0.0f), grav, angle, spin};
  out.s[2] = {size, pseed, spawned, lifeS};
  out.s[3] = {z, vz, tilt, tiltSpeed};
  return out;
}

}  // namespace qel::debris_ref

namespace qel::debris_ref {
namespace {

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Linear interpolation of each component: t = 0 gives a and t = 1 gives b.
V3 Mix3(V3 a, V3 b, float t) { return {Mix(a.x, b.x, t), Mix(a.y, b.y, t), Mix(a.z, b.z, t)}; }
float Dot3(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

const V3 kLk{-0.4472f, 0.6202f, 0.6202f};

struct C4 {
  V3 rgb;
  float a = 0;
};
C4 ToC4(const Rgba& c) { return {{c[0], c[1], c[2]}, c[3]}; }
// Premultiplied "over": the top layer's colour plus whatever of the under layer its alpha lets
// through.
C4 Over(C4 top, C4 under) {
  return {top.rgb + under.rgb * (1 - top.a), top.a + under.a * (1 - top.a)};
}

// Divides out a premultiplied alpha; an alpha of 1e-3 or less returns dflt instead of dividing.
V3 Unpm(const Rgba& c, V3 dflt) {
  return c[3] > 1e-3f ? V3{c[0] / c[3], c[1] / c[3], c[2] / c[3]} : dflt;
}
// Returns 0 at the origin, where atan2 has no useful angle.
float Satan(float y, float x) {
  return std::fabs(x) + std::fabs(y) < 1e-20f ? 0.0f : std::atan2(y, x);
}
// Highlight strength for normal n: the z of the reflected light raised to power, zero when the
// reflection points away from +z.
float Specular(V3 n, float power) {
  // reflect(-L, n) = -L - 2 dot(n, -L) n; only its z matters.
  const float d = Dot3(n, kLk);
  const float rz = -kLk.z + 2 * d * n.z;
  return std::pow(std::max(rz, 0.0f), power);
}
// Floor-based modulo as in GLSL, taking the sign of y: GlslMod(-1, 3) is 2, where fmod gives -1.
float GlslMod(float x, float y) { return x - y * std::floor(x / y); }

}  // namespace

// Works entirely in premultiplied colour. Pieces are split at dz = -0.05 into a front and a back
// layer, and the emissive part of each goes into separate glow sums. The result stacks back layer,
// back glow and floor shadow under the fx colour, then puts front and front glow on top.
Rgba DrawPixel(V2 uv, const MaterialPreset& m, const DrawInputs& x) {
  const float aspect = x.aspect;
  const Tex& fx = *x.fx;
  const C4 f = ToC4(fx.Sample(uv));
  const V2 P{uv.x * aspect, uv.y}, C{aspect * 0.5f, 0.5f};
  C4 front, back;
  V3 glowF, glowB;
  float floorShadow = 0;
  const int shape = m.mShape;
  const bool shiny = shape == 1 || shape == 3 || shape == 8;
  // Piece i uses atlas tile (i%12, i/12) of a 12 x 8 grid, and w is the position inside the tile:
  // i = 13 with w = (0.5, 0.5) samples (1.5/12, 1.5/8).
  auto cell = [&](V2 tile, V2 w) {
    return x.atlas->Sample({(tile.x + w.x) / 12.0f, (tile.y + w.y) / 8.0f});
  };

  for (int i = 0; i < static_cast<int>(x.pieces->size()); ++i) {
    const Piece& pc = (*x.pieces)[i];
    const Rgba &s0 = pc.s[0], &s1 = pc.s[1], &s2 = pc.s[2], &s3 = pc.s[3];
    const float dz = s3[0];
    // Perspective about the screen centre: dz = 0 gives 1, dz = 2 gives 0.5, and dz of -1.65 or
    // less is capped at about 5.71.
    const float persp = 2.0f / std::max(2.0f + dz, 0.35f);
    const V2 cp = C + (V2{s0[0] * aspect, s0[1]} - C) * persp;
    const V2 vP = V2{s0[2] * aspect, s0[3]} * persp;
    const float spd = Len(vP);
    const float sz0 = s2[0] * persp;
    // The cull radius grows with stretch, expansion, flutter and motion blur, so the shape tests
    // below see every pixel they might cover.
    const float ext = sz0 * (1 + m.mStretch * spd * 8) * (1 + m.mExpand) * 1.7f + m.mFlutA * 0.2f +
                      spd * x.lastDt * 1.5f;
    const V2 dp0 = P - cp;
    const float hgt = s0[1] - 0.03f;
    // The floor shadow is computed before culling, so distant pieces still cast it. It is a
    // Gaussian squashed 5x vertically near the bottom edge, fades as exp(-12*height), comes only
    // from live pieces, and keeps the maximum over all pieces, at most 0.5.
    if (hgt < 0.2f && uv.y < 0.08f) {
      const V2 sp{P.x - cp.x, (P.y - 0.03f) * 5};
      floorShadow = std::max(floorShadow, std::exp(-Dot(sp, sp) / std::max(sz0 * sz0 * 2, 1e-6f)) *
                                              std::exp(-std::max(hgt, 0.0f) * 12) *
                                              (s1[0] >= 0.001f ? 1.0f : 0.0f) * 0.5f);
    }
    if (Dot(dp0, dp0) > ext * ext) continue;
    const float life = s1[0];
    if (life <= 0) continue;

    const float age = (1 - life) * m.mLife, ph = s2[1];
    // endB rises from 0 to 1 as life falls from 0.5 to 0 and drives the end-of-life swell and
    // blob.
    const float endB = 1 - SmoothStep(0, 0.5f, life);
    const float sz = std::max(sz0 * (1 + m.mExpand * (1 - life)) * (1 + 0.35f * endB), 1e-4f);
    const V2 fl =
        V2{m.mFlutA / std::max(m.mFlutW, 0.001f) * std::sin(m.mFlutW * age + ph), 0} * persp;
    V2 dp = dp0 - fl;
    const float blurLen = spd * x.lastDt * 0.5f / sz;
    if (spd > 1e-4f && shape != 3 && shape != 6) {
      const V2 e = vP / spd;
      // Motion blur squeezes the offset along the velocity by 1/(1+blurLen): blurLen = 1 halves
      // it. Shapes 3 and 6 skip this because they stretch themselves.
      dp = dp - e * (Dot(dp, e) * (1 - 1 / (1 + blurLen)));
    }
    if (m.mQuant > 0.5f) {
      const float q = std::max(sz, 0.004f);
      // Quantising snaps the centre to a grid of the piece size, at least 0.004, and measures from
      // that cell centre, so flutter and blur are dropped.
      dp = P - V2{(std::floor(cp.x / q) + 0.5f) * q, (std::floor(cp.y / q) + 0.5f) * q};
    }
    float ang = s1[2], tilt = s3[2];
    if (m.mFlutW > 0) {
      ang += 0.7f * std::sin(m.mFlutW * age + ph * 1.3f);
      tilt += 0.9f * std::sin(m.mFlutW * 0.7f * age + ph);
    }
    const float ct = std::cos(tilt);
    // Foreshortening from tilt divides local x by |cos tilt|, floored at 0.2 (0.38 for shape 2),
    // so x grows by at most 5x.
    const float fore = std::max(std::fabs(ct), shape == 2 ? 0.38f : 0.2f);
    const float ca = std::cos(ang), sa = std::sin(ang);
    // Rotates the offset by -ang and divides by size, giving coordinates in units of the piece
    // size.
    const V2 l = V2{ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y} / sz;
    const V2 lf{l.x / fore, l.y};
    V3 n{ca * std::sin(tilt), sa * std::sin(tilt), ct};
    n = n * (1 / std::sqrt(Dot3(n, n)));
    float dif = std::fabs(Dot3(n, kLk));
    // dif uses |n.L| so both faces are lit, and the back face is dimmed to 0.62.
    float backside = ct < 0 ? 0.62f : 1.0f;
    Rgba envS{};
    for (V2 o : {V2{0.05f / aspect, 0}, V2{-0.05f / aspect, 0}, V2{0, 0.05f}, V2{0, -0.05f}}) {
      const Rgba s = fx.Sample(uv + o);
      for (int c = 0; c < 4; ++c) envS[c] += s[c];
    }
    const Rgba envQ{envS[0] * 0.25f, envS[1] * 0.25f, envS[2] * 0.25f, envS[3] * 0.25f};
    // The environment colour is fx averaged at four neighbours 0.05 away, unpremultiplied and
    // scaled by min(mean alpha + 0.15, 1).
    const V3 env = Unpm(envQ, {}) * std::min(envS[3] * 0.25f + 0.15f, 1.0f);
    const V2 tile{static_cast<float>(i % 12), static_cast<float>(i / 12)};
    const V2 tuv{Clamp(lf.x * 0.5f + 0.5f, 0.02f, 0.98f), Clamp(lf.y * 0.5f + 0.5f, 0.02f, 0.98f)};
    const Rgba centre = cell(tile, {0.5f, 0.5f});
    float mm = 0, thick = 0, emissive = 0;
    C4 c;

    if (shape == 0) {
      const float th = Satan(lf.y, lf.x);
      // Shape 0 is a disc with wobbly edges: radius 0.72 with 3- and 5-lobe ripples phased by the
      // seed, and a darker rim band that widens as the piece tilts.
      const float rr = 0.72f + 0.14f * std::sin(3 * th + ph) + 0.08f * std::sin(5 * th + 1.7f * ph);
      const float r = Len(lf);
      mm = 1 - SmoothStep(rr - 0.06f, rr, r);
      thick = SmoothStep(rr - 0.12f - (1 - fore) * 0.25f, rr - 0.04f, r) * 0.35f;
      c = ToC4(cell(tile, tuv));
    } else if (shape == 1) {
      // Shape 1 is a polygon of 3, 4 or 5 sides picked by the seed; rp is its radius at angle th,
      // 1 at a corner and cos(pi/nn) mid-edge, so 0.707 for a square, scaled by 0.82.
      const float nn = 3 + std::floor(Fract(ph * 0.37f) * 3);
      const float th = Satan(lf.y, lf.x) + ph;
      const float rp =
          std::cos(3.14159f / nn) / std::cos(GlslMod(th, 6.28318f / nn) - 3.14159f / nn);
      const float r = Len(lf);
      mm = 1 - SmoothStep(0.82f * rp - 0.03f, 0.82f * rp, r);
      thick = SmoothStep(0.82f * rp - 0.1f - (1 - fore) * 0.35f, 0.82f * rp - 0.02f, r);
      c = ToC4(cell(tile, tuv));
      c.rgb = c.rgb + V3{1, 1, 1} * (0.3f * thick * c.a);
    } else if (shape == 2) {
      // Shape 2 is a leaf: half-width 0.42(1 - y^2)^0.7, empty past |y| = 1, shaded across x, with
      // a bright midrib Gaussian at x = 0.
      const float w = 0.42f * std::pow(std::max(1 - lf.y * lf.y, 0.0f), 0.7f);
      mm = (1 - SmoothStep(w - 0.05f, w, std::fabs(lf.x))) * (1.0f < std::fabs(lf.y) ? 0.0f : 1.0f);
      thick = SmoothStep(w - 0.1f, w - 0.02f, std::fabs(lf.x)) * 0.25f;
      c = ToC4(cell(tile, tuv));
      c.rgb = c.rgb * (0.85f + 0.3f * SmoothStep(-0.4f, 0.4f, lf.x));
      c.rgb = c.rgb + V3{0.12f, 0.14f, 0.05f} * (std::exp(-lf.x * lf.x * 90) * c.a);
    } else if (shape == 3) {
      // Shape 3 is a droplet in a frame along the velocity (downward when still), stretched by
      // speed, with a sphere normal nd and fresnel (1 - nd.z)^3 mixing the body toward the
      // environment; its own alpha and lighting skip the shared lighting below.
      const V2 e = spd > 1e-4f ? vP / spd : V2{0, -1};
      V2 q = V2{Dot(dp, e), e.x * dp.y - e.y * dp.x} / sz;
      q.x /= 1 + m.mStretch * spd * 8 + blurLen;
      mm = 1 - SmoothStep(0.85f, 1, Len(q));
      const V3 body = Unpm(centre, {0.6f, 0.6f, 0.6f});
      const V3 nd{q.x * 0.9f, q.y * 0.9f, std::sqrt(std::max(1 - Dot(q, q) * 0.81f, 0.0f))};
      const float fr = std::pow(1 - nd.z, 3.0f);
      const V3 col = Mix3(body * 1.05f + V3{0.08f, 0.08f, 0.08f},
                          env + body * 0.6f + V3{0.25f, 0.25f, 0.25f}, fr) +
                     V3{1, 1, 1} * (1.6f * Specular(nd, 50));
      c = {col, 0.85f + 0.15f * fr};
      n = nd;
      dif = 1;
      backside = 1;
    } else if (shape == 4) {
      // Shape 4 is a puff of three Gaussians, two of them orbiting as it ages, coloured from a
      // wider patch of its tile; its emissive share is mAdditive.
      const float rot = age * (0.6f + 0.4f * Fract(ph));
      const V2 o1 = V2{std::cos(ph + rot), std::sin(ph + rot)} * 0.45f;
      const V2 o2 = V2{std::cos(1.7f * ph - rot), std::sin(1.7f * ph - rot)} * 0.4f;
      const float r = Len(l);
      mm = (std::exp(-r * r * 2.2f) + 0.7f * std::exp(-Dot(l - o1, l - o1) * 3) +
            0.6f * std::exp(-Dot(l - o2, l - o2) * 3.5f)) *
           0.32f;
      const V2 w{Clamp(l.x * 0.15f + 0.5f, 0.02f, 0.98f), Clamp(l.y * 0.15f + 0.5f, 0.02f, 0.98f)};
      c = {Unpm(cell(tile, w), {0.5f, 0.5f, 0.5f}), 1};
      emissive = m.mAdditive;
    } else if (shape == 5) {
      const float r = Len(l);
      // Shape 5 is a sparkle: a core plus cross arms, twinkling with ptime by mTwinkle, fully
      // emissive, with a halo added after lighting.
      const float tw = 0.55f + 0.45f * std::sin(x.ptime * (14 + 10 * Fract(ph)) + ph * 5);
      mm = (std::exp(-14 * r * r) + (std::exp(-22 * std::fabs(l.x)) * std::exp(-1.5f * l.y * l.y) +
                                     std::exp(-22 * std::fabs(l.y)) * std::exp(-1.5f * l.x * l.x)) *
                                        0.5f) *
           Mix(1, tw, m.mTwinkle);
      c = {Mix3(Unpm(centre, {1, 1, 1}), {1, 1, 1}, 0.35f) * 1.6f, 1};
      emissive = 1;
    } else if (shape == 6) {
      // Shape 6 is a streak along the velocity (upward when still), lengthened by speed, with a
      // tail from along = -1 to 0.3; its colour cools from hot toward orange over its life.
      const V2 e = spd > 1e-4f ? vP / spd : V2{0, 1};
      const V2 q = V2{Dot(dp, e), e.x * dp.y - e.y * dp.x} / sz;
      const float len = 1 + m.mStretch * spd * 14 + blurLen;
      const float along = Clamp(q.x / len, -1, 0.3f);
      mm = std::exp(-6 * q.y * q.y) * SmoothStep(-1, -0.2f, along) *
           (1 - SmoothStep(0, 0.3f, q.x / len));
      mm *= Mix(1, 0.7f + 0.3f * std::sin(x.ptime * 30 + ph * 7), m.mTwinkle);
      const float cool = SmoothStep(0, 1, age / std::max(m.mLife, 0.001f));
      const V3 hot = Mix3(Unpm(centre, {1, 0.7f, 0.3f}), {1, 0.95f, 0.8f}, 0.4f) * 1.8f;
      c = {Mix3(hot, {1, 0.35f, 0.08f}, cool * 0.6f), 1};
      emissive = 1;
    } else if (shape == 7) {
      mm = 1 - SmoothStep(0.7f, 1, Len(l));
      c = {Unpm(centre, {0.7f, 0.7f, 0.7f}) * (0.8f + 0.4f * H(static_cast<float>(i), 3)), 1};
    } else {
      // Shapes 8 and up are hard-edged unrotated squares of half-size 0.7 with a darker border
      // from 0.55; each one vanishes in about 18% of the 1/15 steps of ptime.
      if (H(static_cast<float>(i), std::floor(x.ptime * 15)) < 0.18f) continue;
      const V2 lq = dp / sz;
      const float mx = std::max(std::fabs(lq.x), std::fabs(lq.y));
      mm = mx <= 0.7f ? 1.0f : 0.0f;
      thick = mx >= 0.55f ? 0.4f : 0.0f;
      c = ToC4(cell(tile, {Clamp(lq.x * 0.5f + 0.5f, 0.02f, 0.98f),
                           Clamp(lq.y * 0.5f + 0.5f, 0.02f, 0.98f)}));
    }

    // Shared lighting for non-droplet shapes with emissive below 0.5: diffuse with the back-face
    // factor, environment tint, and a floor bounce sampled at y = 0.04 that fades with height.
    // thick darkens toward 55%, shiny shapes add specular, and the result is clamped to 1 and
    // premultiplied again.
    if (emissive < 0.5f && shape != 3) {
      const V3 alb = Unpm({c.rgb.x, c.rgb.y, c.rgb.z, c.a}, {0.5f, 0.5f, 0.5f});
      const float nearFloor = std::exp(-std::max(s0[1] - 0.03f, 0.0f) * 10);
      const V3 floorBounce = Unpm(fx.Sample({uv.x, 0.04f}), env) * (0.25f * nearFloor);
      const V3 albEnv{env.x * alb.x, env.y * alb.y, env.z * alb.z};
      const V3 albBounce{floorBounce.x * alb.x, floorBounce.y * alb.y, floorBounce.z * alb.z};
      V3 col = alb * ((0.34f + 0.8f * dif) * backside) + albEnv * 0.45f + albBounce;
      col = Mix3(col, col * 0.55f, thick);
      if (shiny) col = col + V3{1, 1, 1} * (0.8f * Specular(n, 40));
      c.rgb = V3{std::min(col.x, 1.0f), std::min(col.y, 1.0f), std::min(col.z, 1.0f)} * c.a;
    }
    // Each piece's brightness varies 0.72..1.28 with its seed.
    c.rgb = c.rgb * (0.72f + 0.56f * Fract(ph * 3.17f));
    if (shape == 4) mm /= std::pow(1 + m.mExpand * (1 - life), 2.0f);
    if (shape == 5) mm += 0.18f / (1 + Dot(l, l) * 10);
    const float rb = Len(lf);
    const float blob = std::exp(-rb * rb * 1.6f) * 0.85f;
    // As endB goes to 1 the shape turns into a soft blob and fades, keeping 15% of coverage at
    // life 0 before the fade below.
    mm = Mix(mm, std::min(mm, blob) + blob * 0.35f, endB) * (1 - 0.85f * endB);
    // Depth of field cuts coverage by up to 21%, and pieces behind the plane (dz > 0) darken by up
    // to 45%.
    const float dof = Clamp(std::fabs(dz) * 0.35f, 0, 0.6f);
    mm *= 1 - dof * 0.35f;
    if (dz > 0) c.rgb = c.rgb * (1 - Clamp(dz * 0.18f, 0, 0.45f));
    // Coverage fades to zero as life drops below 0.3 and thins with motion blur.
    mm *= SmoothStep(0, 0.3f, life) / (1 + blurLen * 0.3f);
    if (mm <= 0.001f) continue;
    const bool isFront = dz < -0.05f;
    // The emissive share goes to the glow sum of the piece's layer, and only the rest is
    // composited as surface.
    if (emissive > 0) {
      (isFront ? glowF : glowB) = (isFront ? glowF : glowB) + c.rgb * (mm * emissive);
      c.rgb = c.rgb * (1 - emissive);
      c.a *= 1 - emissive;
    }
    c.rgb = c.rgb * mm;
    c.a *= mm;
    // Each piece goes over the ones before it in its layer, so a higher index draws on top.
    if (isFront)
      front = Over(c, front);
    else
      back = Over(c, back);
  }
  // A glow's alpha is its brightest channel clamped to 0..1, so it adds light and partly covers
  // what is under it.
  auto glow = [](V3 g) { return C4{g, Clamp(std::max(g.x, std::max(g.y, g.z)), 0, 1)}; };
  C4 behind = Over(back, glow(glowB));
  behind = Over(behind, C4{{}, floorShadow});
  const C4 res = Over(f, behind);
  const C4 infront = Over(front, glow(glowF));
  C4 o = Over(infront, res);
  // Alpha is clamped to 0..1 and each colour channel to 0..alpha, so the output stays valid
  // premultiplied colour.
  o.a = Clamp(o.a, 0, 1);
  return {Clamp(o.rgb.x, 0, o.a), Clamp(o.rgb.y, 0, o.a), Clamp(o.rgb.z, 0, o.a), o.a};
}

}  // namespace qel::debris_ref
