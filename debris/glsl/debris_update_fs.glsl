#version 410 core
// One simulation step of the debris pieces, run once per piece (texel x = slot).
// Every draw computes the whole new state and writes the part named by `stage`.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect picture
uniform sampler2D s0Tex;      // pos.xy, vel.xy
uniform sampler2D s1Tex;      // life, grav, angle, spin
uniform sampler2D s2Tex;      // size, seed, spawned, lifeS
uniform sampler2D s3Tex;      // z, vz, tilt, tiltSpeed
uniform sampler2D physTex;    // rg body velocity
uniform sampler2D fieldTex;   // r mask, g soft blur, b wide blur
uniform sampler2D motionTex;  // r motion trail
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;
uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip,
    mTurb, mSizeBy, mRest, mFric, mCollide, mFloor;

// The hash behind all randomness. Precise: compilers may neither fuse nor
// reorder its arithmetic (nor that of its arguments), so every driver and
// platform draws the same pieces.
float h21(vec2 p)
{
    precise vec2 q = fract(p * vec2(123.34, 456.21));
    q += dot(q, q + 45.32);
    precise float r = fract(q.x * q.y);
    return r;
}

float h(float a, float b) { return h21(vec2(a, b)); }

float wideBlur(vec2 q) { return texture(fieldTex, q).b; }

vec2 wideBlurGradient(vec2 q)
{
    return vec2(wideBlur(q + vec2(0.004, 0.0)) - wideBlur(q - vec2(0.004, 0.0)),
                wideBlur(q + vec2(0.0, 0.004)) - wideBlur(q - vec2(0.0, 0.004)));
}

void main()
{
    ivec2 texel = ivec2(int(gl_FragCoord.x), 0);
    vec4 s0 = texelFetch(s0Tex, texel, 0);
    vec4 s1 = texelFetch(s1Tex, texel, 0);
    vec4 s2 = texelFetch(s2Tex, texel, 0);
    vec4 s3 = texelFetch(s3Tex, texel, 0);
    float i = float(texel.x);
    float S = seed;

    vec2 pos = s0.xy;
    vec2 vel = s0.zw;
    float life = s1.x, grav = s1.y, angle = s1.z, spin = s1.w;
    float size = s2.x, pseed = s2.y, spawned = 0.0;
    float lifeS = s2.w > 0.1 ? s2.w : 1.0;
    float z = s3.x, vz = s3.y, tilt = s3.z, tiltSpeed = s3.w;

    if (life > 0.0) {
        // Drag towards the terminal velocity, integrated exactly.
        float sizeMid = 0.5 * (mSizeMin + mSizeMax);
        float tau = mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8);
        float k = exp(-dt / tau);
        vec2 gv = vec2(0.0, -grav) * tau;
        vec2 vIn = vel;
        vel = gv + (vIn - gv) * k;
        vel += (vec2(h(i, S), h(S, i + 5.0)) - 0.5) * mTurb * vec2(1.0 / aspect, 1.0) * sqrt(dt) * 4.0;
        pos += gv * dt + (vIn - gv) * tau * (1.0 - k);
        float age = (1.0 - life) * mLife;

        // Bounce off the body (pieces at its depth only).
        if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
            vec4 Fc = texture(fieldTex, pos);
            if (Fc.r > 0.5) {
                vec2 gn = wideBlurGradient(pos);
                vec2 gP = vec2(gn.x / aspect, gn.y);
                if (length(gP) > 1e-6) {
                    vec2 n = -gP / length(gP);
                    vec2 vP = vec2(vel.x * aspect, vel.y);
                    vec2 bP = texture(physTex, pos).rg * 1.6;
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot(vr, n);
                    if (vn < 0.0) {
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + vt * (1.0 - fr);
                        spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;
                        tiltSpeed += abs(vn) * 6.0 * fr;
                        vec2 v = bP + vr;
                        vel = vec2(v.x / aspect, v.y);
                    }
                    float pen = max((Fc.g - 0.5) * 0.03, 0.0) + 0.004;
                    pos += vec2(n.x / aspect, n.y) * pen * mCollide;
                }
            }
        }

        // Floor.
        if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
            float fy = 0.03 + size * 0.5;
            if (pos.y < fy) {
                pos.y = fy;
                if (vel.y < 0.0) {
                    vel.y = -vel.y * mRest;
                    if (vel.y < 0.06) vel.y = 0.0;
                    vel.x *= 1.0 - mFric * 0.7;
                    spin *= 0.4;
                    tiltSpeed *= 0.3;
                }
                vel.x *= exp(-dt * 6.0 * mFric);
                tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
            }
        }

        // Side walls.
        if (mCollide > 0.0) {
            if (pos.x < 0.0 && vel.x < 0.0) {
                pos.x = 0.0;
                vel.x = -vel.x * mRest;
            }
            if (pos.x > 1.0 && vel.x > 0.0) {
                pos.x = 1.0;
                vel.x = -vel.x * mRest;
            }
        }

        // Depth and rotation.
        vz *= k;
        z = clamp(z + vz * dt, -1.1, 3.0);
        angle += spin * dt;
        spin *= exp(-dt / 1.5);
        tilt += tiltSpeed * dt;
        tiltSpeed *= exp(-dt / 2.0);

        life -= dt / (mLife * lifeS);
        if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) life = 0.0;
    } else if (h(i, S) < min(amount * 0.6 * mSpawn, 0.95)) {
        // A free slot: the first of up to 24 candidate points on the moving
        // outline of the visible picture gives birth to a piece.
        for (int kk = 0; kk < 24; ++kk) {
            float kf = float(kk);
            vec2 c = vec2(h(i * 1.37 + kf, S * 1.1), h(kf * 2.11 + i, S * 1.7 + 3.0));
            vec2 bv = texture(physTex, c).rg * 1.6;
            float spd = length(bv * vec2(aspect, 1.0));
            float edge = 1.0 - abs(texture(fieldTex, c).b - 0.5) * 2.0;
            float mot = useMotion > 0.5 ? texture(motionTex, c).r : 1.0;
            if (edge < 0.35 || mot < 0.3 || texture(fxTex, c).a < 0.6) continue;
            vec2 gn = wideBlurGradient(c);
            vec2 nout = length(gn) > 1e-5 ? -gn / length(gn) : vec2(0.0);
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if (spd < 0.15 && !drip) continue;
            if (drip && h(i + 3.0, S * 2.3) > 0.25) continue;

            vec4 hh = vec4(h(i, S + 7.0), h(i + 9.0, S), h(S, i * 3.0), h(S * 0.7, i + 11.0));
            float strong = smoothstep(0.15, 1.2, spd);
            vec2 carried = bv * mInherit * inertia;
            pos = c;
            if (drip) {
                vel = vec2(0.0, -0.05);
            } else {
                vel = carried +
                      nout * (mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong)) * vec2(1.0 / aspect, 1.0) * inertia +
                      (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
            }
            z = 0.0;
            vz = drip ? 0.0 : (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;
            life = 1.0;
            grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
            angle = 0.0;
            spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            tilt = 0.0;
            tiltSpeed = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);

            float sMid = 0.5 * (mSizeMin + mSizeMax);
            float tgt = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix(sMid, tgt, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
            size *= exp((hh.w - 0.5) * 1.9);
            size = clamp(size, mSizeMin * 0.4, mSizeMax * 2.0);

            // Light pieces are flung harder, heavy ones lag.
            float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
            if (!drip) vel = (vel - carried) / sqrt(massK) + carried * (0.7 + 0.6 * fract(hh.y * 5.3));

            lifeS = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
            pseed = hh.x * 97.0;
            spawned = 1.0;
            break;
        }
    }

    if (stage < 0.5)
        fragColor = fxFiniteFloat(vec4(pos, vel));
    else if (stage < 1.5)
        fragColor = fxFiniteFloat(vec4(max(life, 0.0), grav, angle, spin));
    else if (stage < 2.5)
        fragColor = fxFiniteFloat(vec4(size, pseed, spawned, lifeS));
    else
        fragColor = fxFiniteFloat(vec4(z, vz, tilt, tiltSpeed));
}
