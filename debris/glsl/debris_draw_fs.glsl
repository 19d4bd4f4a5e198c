#version 410 core
// Draws the debris pieces over this frame's effect picture: every piece as a
// small lit object of the material's shape, in a simple 3D space in front of
// and behind the performer, with glow layers and a contact shadow.
// Compiled as it stands and once per material kind with DEBRIS_SHAPE defined
// (and DEBRIS_FLUTTER, DEBRIS_QUANT when the material flutters or snaps),
// which leaves out the code of the other shapes and of features the material
// has not (the software rasteriser runs every branch of a program, whatever
// the value guarding it) and changes nothing else.
out vec4 fragColor;

uniform sampler2D fxTex;     // this frame's effect picture
uniform sampler2D atlasTex;  // the pieces' pictures, 12 x 8 cells
uniform sampler2D s0Tex;     // pos.xy, vel.xy
uniform sampler2D s1Tex;     // life, grav, angle, spin
uniform sampler2D s2Tex;     // size, seed, spawned, lifeS
uniform sampler2D s3Tex;     // z, vz, tilt, tiltSpeed
uniform sampler2D orientTex; // per piece: cos, sin of angle and flip (debris_orient_fs)
uniform sampler2D tileTex;   // pieces that can reach each tile (debris_tiles_fs)
uniform vec2 tileCount;      // tiles across and up the output
uniform float useTiles;      // 0: visit every piece at every pixel; 1: only the tile's
                             // pieces (drawn over the tiles that have any, debris_tiles_vs)
uniform vec4 view;           // the output viewport: x, y, width, height
uniform float lastDt;
uniform float aspect;
uniform float ptime;
uniform float mLife, mStretch, mExpand, mTwinkle, mAdditive, mQuant, mFlutA, mFlutW;
uniform int mShape;

const float DCAM = 2.0;  // camera distance, frame heights
const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);  // key light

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

vec3 unpm(vec4 c, vec3 dflt) { return c.a > 1e-3 ? c.rgb / c.a : dflt; }

float satan(float y, float x) { return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x); }

float specular(vec3 n, float power)
{
    return pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), power);
}

vec2 uv;  // this pixel in the picture, 0..1 (from its position, whatever is drawn)

// What the pieces add up to at this pixel.
vec4 front = vec4(0.0), back = vec4(0.0);
vec3 glowF = vec3(0.0), glowB = vec3(0.0);
// The same for every piece at this pixel: light bounced from the surrounding
// picture, and from the floor below (not yet scaled by the piece's height).
vec3 env = vec3(0.0), floorLight = vec3(0.0);

vec2 pieceCentre(vec4 s0, float persp, vec2 C)
{
    return C + (vec2(s0.x * aspect, s0.y) - C) * persp;
}

// Contact shadow of piece i on the floor (bottom 8% of the frame only).
float contactShadow(int i, vec2 P, vec2 C)
{
    ivec2 t = ivec2(i, 0);
    float lifeNow = texelFetch(s1Tex, t, 0).x;
    if (lifeNow < 0.001) return 0.0;  // a free slot casts none
    vec4 s0 = texelFetch(s0Tex, t, 0);
    float hgt = s0.y - 0.03;
    if (hgt >= 0.2) return 0.0;
    float persp = DCAM / max(DCAM + texelFetch(s3Tex, t, 0).x, 0.35);
    vec2 cp = pieceCentre(s0, persp, C);
    float sz0 = texelFetch(s2Tex, t, 0).x * persp;
    vec2 sp = vec2(P.x - cp.x, (P.y - 0.03) * 5.0);
    return exp(-dot(sp, sp) / max(sz0 * sz0 * 2.0, 1e-6)) * exp(-max(hgt, 0.0) * 12.0) *
           step(0.001, lifeNow) * 0.5;
}

// Whether piece i may reach this pixel: drawPiece's own reach test, with a
// margin so that rounding never leaves out a piece drawPiece would draw.
bool mayReach(int i, vec2 P, vec2 C)
{
    ivec2 t = ivec2(i, 0);
    vec4 s0 = texelFetch(s0Tex, t, 0);
    float persp = DCAM / max(DCAM + texelFetch(s3Tex, t, 0).x, 0.35);
    vec2 cp = pieceCentre(s0, persp, C);
    float spd = length(vec2(s0.z * aspect, s0.w) * persp);
    float ext = texelFetch(s2Tex, t, 0).x * persp * (1.0 + mStretch * spd * 8.0) *
                    (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;
    vec2 d = P - cp;
    return dot(d, d) <= ext * ext * 1.0001 + 1e-7;
}

// Takes the lowest piece of `set` (bit k of channel c: piece c * 24 + k); -1
// when the set is empty.
int takeFirst(inout uvec4 set)
{
    int c = set.x != 0u ? 0 : set.y != 0u ? 1 : set.z != 0u ? 2 : set.w != 0u ? 3 : 4;
    if (c == 4) return -1;
    uint s = set[c];
    set[c] = s & (s - 1u);
    return c * 24 + findLSB(s);
}

// Takes the pieces of `set` in increasing order until one may reach this
// pixel; -1 when none is left.
int nextPiece(inout uvec4 set, vec2 P, vec2 C)
{
    for (int n = 0; n < 96; ++n) {
        int i = takeFirst(set);
        if (i < 0 || mayReach(i, P, C)) return i;
    }
    return -1;
}

// Draws piece i at this pixel into the layers above.
void drawPiece(int i, vec2 P, vec2 C, bool shiny)
{
    ivec2 t = ivec2(i, 0);
    vec4 s0 = texelFetch(s0Tex, t, 0);
    vec4 s2 = texelFetch(s2Tex, t, 0);
    vec4 s3 = texelFetch(s3Tex, t, 0);
    float dz = s3.x;
    float persp = DCAM / max(DCAM + dz, 0.35);
    vec2 cp = pieceCentre(s0, persp, C);
    vec2 vP = vec2(s0.z * aspect, s0.w) * persp;
    float spd = length(vP);
    float sz0 = s2.x * persp;
    float ext = sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 +
                spd * lastDt * 1.5;
    vec2 dp0 = P - cp;

    if (dot(dp0, dp0) > ext * ext) return;
    vec4 s1 = texelFetch(s1Tex, t, 0);
    float life = s1.x;
    if (life <= 0.0) return;

    float age = (1.0 - life) * mLife;
    float ph = s2.y;
    float endB = 1.0 - smoothstep(0.0, 0.5, life);
    float sz = max(sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB), 1e-4);

    // Flutter, motion blur of one frame of shutter, grid snapping.
#if !defined(DEBRIS_SHAPE) || defined(DEBRIS_FLUTTER)
    vec2 fl = vec2(mFlutA / max(mFlutW, 0.001) * sin(mFlutW * age + ph), 0.0) * persp;
    vec2 dp = dp0 - fl;
#else
    vec2 dp = dp0;  // no flutter: mFlutA is 0, and so is fl
#endif
    float blurLen = spd * lastDt * 0.5 / sz;
    if (spd > 1e-4 && mShape != 3 && mShape != 6) {
        vec2 e = vP / spd;
        dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
    }
#if !defined(DEBRIS_SHAPE) || defined(DEBRIS_QUANT)
    if (mQuant > 0.5) {
        float q = max(sz, 0.004);
        dp = P - (floor(cp / q) + 0.5) * q;
    }
#endif

    // Orientation: in-plane angle and flip, with a wobble while fluttering.
    vec4 o = texelFetch(orientTex, t, 0);
    float ct = o.z;
    float fore = max(abs(ct), mShape == 2 ? 0.38 : 0.2);
    float ca = o.x, sa = o.y;
    vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
    vec2 lf = vec2(l.x / fore, l.y);
    vec3 n = normalize(vec3(ca * o.w, sa * o.w, ct));
    float dif = abs(dot(n, Lk));
    float backside = ct < 0.0 ? 0.62 : 1.0;

    vec2 tile = vec2(float(i % 12), float(i / 12));
    vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
    vec4 centre = texture(atlasTex, (tile + 0.5) / vec2(12.0, 8.0));
    float m = 0.0, thick = 0.0, emissive = 0.0;
    vec4 c = vec4(0.0);

    if (mShape == 0) {  // torn fragment
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 0
        float th = satan(lf.y, lf.x);
        float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
        float r = length(lf);
        m = 1.0 - smoothstep(rr - 0.06, rr, r);
        thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
        c = texture(atlasTex, (tile + tuv) / vec2(12.0, 8.0));
#endif
    } else if (mShape == 1) {  // cut shard
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 1
        float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
        float th = satan(lf.y, lf.x) + ph;
        float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
        float r = length(lf);
        m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
        thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
        c = texture(atlasTex, (tile + tuv) / vec2(12.0, 8.0));
        c.rgb += 0.3 * thick * c.a;
#endif
    } else if (mShape == 2) {  // leaf
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 2
        float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
        m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * step(abs(lf.y), 1.0);
        thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
        c = texture(atlasTex, (tile + tuv) / vec2(12.0, 8.0));
        c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
        c.rgb += vec3(0.12, 0.14, 0.05) * exp(-lf.x * lf.x * 90.0) * c.a;
#endif
    } else if (mShape == 3) {  // drop: a small sphere
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 3
        vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, -1.0);
        vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
        q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
        m = 1.0 - smoothstep(0.85, 1.0, length(q));
        vec3 body = unpm(centre, vec3(0.6));
        vec3 nd = vec3(q * 0.9, sqrt(max(1.0 - dot(q, q) * 0.81, 0.0)));
        float fr = pow(1.0 - nd.z, 3.0);
        vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr) + 1.6 * specular(nd, 50.0);
        c = vec4(col, 0.85 + 0.15 * fr);
        n = nd;
        dif = 1.0;
        backside = 1.0;
#endif
    } else if (mShape == 4) {  // gas puff: three lobes rolling round each other
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 4
        float rot = age * (0.6 + 0.4 * fract(ph));
        vec2 o1 = vec2(cos(ph + rot), sin(ph + rot)) * 0.45;
        vec2 o2 = vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot)) * 0.4;
        float r = length(l);
        m = (exp(-r * r * 2.2) + 0.7 * exp(-dot(l - o1, l - o1) * 3.0) +
             0.6 * exp(-dot(l - o2, l - o2) * 3.5)) * 0.32;
        vec4 cc = texture(atlasTex, (tile + clamp(l * 0.15 + 0.5, 0.02, 0.98)) / vec2(12.0, 8.0));
        c = vec4(unpm(cc, vec3(0.5)), 1.0);
        emissive = mAdditive;
#endif
    } else if (mShape == 5) {  // light: a point with a four-ray star
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 5
        float r = length(l);
        float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + ph * 5.0);
        m = (exp(-14.0 * r * r) + (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y) +
                                   exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x)) * 0.5) *
            mix(1.0, tw, mTwinkle);
        c = vec4(mix(unpm(centre, vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
        emissive = 1.0;
#endif
    } else if (mShape == 6) {  // spark streak, cooling from white to red
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 6
        vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
        vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
        float len = 1.0 + mStretch * spd * 14.0 + blurLen;
        float along = clamp(q.x / len, -1.0, 0.3);
        m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) *
            (1.0 - smoothstep(0.0, 0.3, q.x / len));
        m *= mix(1.0, 0.7 + 0.3 * sin(ptime * 30.0 + ph * 7.0), mTwinkle);
        float cool = smoothstep(0.0, 1.0, age / max(mLife, 0.001));
        vec3 hot = mix(unpm(centre, vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
        c = vec4(mix(hot, vec3(1.0, 0.35, 0.08), cool * 0.6), 1.0);
        emissive = 1.0;
#endif
    } else if (mShape == 7) {  // grain
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 7
        m = 1.0 - smoothstep(0.7, 1.0, length(l));
        c = vec4(unpm(centre, vec3(0.7)) * (0.8 + 0.4 * h21(vec2(float(i), 3.0))), 1.0);
#endif
    } else {  // pixel square, axis-aligned, blinking
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 8
        if (h21(vec2(float(i), floor(ptime * 15.0))) < 0.18) return;
        vec2 lq = dp / sz;
        float mx = max(abs(lq.x), abs(lq.y));
        m = mx <= 0.7 ? 1.0 : 0.0;
        thick = mx >= 0.55 ? 0.4 : 0.0;
        c = texture(atlasTex, (tile + clamp(lq * 0.5 + 0.5, 0.02, 0.98)) / vec2(12.0, 8.0));
#endif
    }

    if (emissive < 0.5 && mShape != 3) {
        vec3 alb = unpm(c, vec3(0.5));
        float nearFloor = exp(-max(s0.y - 0.03, 0.0) * 10.0);
        vec3 floorBounce = floorLight * nearFloor;
        vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
        col = mix(col, col * 0.55, thick);  // the side face is in shade
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 1 || DEBRIS_SHAPE == 8
        if (shiny) col += 0.8 * specular(n, 40.0);
#endif
        c = vec4(min(col, vec3(1.0)) * c.a, c.a);
    }
    c.rgb *= 0.72 + 0.56 * fract(ph * 3.17);
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 4
    if (mShape == 4) m /= pow(1.0 + mExpand * (1.0 - life), 2.0);  // a gas keeps its mass
#endif
#if !defined(DEBRIS_SHAPE) || DEBRIS_SHAPE == 5
    if (mShape == 5) m += 0.18 / (1.0 + dot(l, l) * 10.0);  // halo
#endif

    // End of life: the edges soften into a blur while it fades.
    float rb = length(lf);
    float blob = exp(-rb * rb * 1.6) * 0.85;
    m = mix(m, min(m, blob) + blob * 0.35, endB) * (1.0 - 0.85 * endB);

    // Depth of field; far pieces are dimmer.
    float dof = clamp(abs(dz) * 0.35, 0.0, 0.6);
    m *= 1.0 - dof * 0.35;
    if (dz > 0.0) c.rgb *= 1.0 - clamp(dz * 0.18, 0.0, 0.45);

    m *= smoothstep(0.0, 0.3, life) / (1.0 + blurLen * 0.3);
    if (m <= 0.001) return;
    bool isFront = dz < -0.05;  // flying at the camera: in front of the performer
    if (emissive > 0.0) {
        if (isFront)
            glowF += c.rgb * m * emissive;
        else
            glowB += c.rgb * m * emissive;
        c *= 1.0 - emissive;
    }
    c *= m;
    if (isFront)
        front = c + front * (1.0 - c.a);
    else
        back = c + back * (1.0 - c.a);
}

void main()
{
    uv = (gl_FragCoord.xy - view.xy) / view.zw;
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    vec2 C = vec2(aspect * 0.5, 0.5);
    bool shiny = mShape == 1 || mShape == 3 || mShape == 8;
    // The pieces to visit: bit k of channel c is piece c * 24 + k.
    vec4 bits = vec4(16777215.0);
    if (useTiles > 0.5)
        bits = texelFetch(tileTex, ivec2(min(floor(uv * tileCount), tileCount - 1.0)), 0);
    // Contact shadows on the floor (bottom 8% of the frame only), of the
    // pieces that may cast one. A set, not an if, keeps the loop from running
    // elsewhere.
    vec4 casters = vec4(16777215.0);
    if (useTiles > 0.5) casters = texelFetch(tileTex, ivec2(0, int(tileCount.y)), 0);
    uvec4 shadowSet = uv.y < 0.08 ? uvec4(casters) : uvec4(0u);
    float floorShadow = 0.0;
    for (int n = 0; n < 96; ++n) {
        int i = takeFirst(shadowSet);
        if (i < 0) break;
        floorShadow = max(floorShadow, contactShadow(i, P, C));
    }
    vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) +
                texture(fxTex, uv - vec2(0.05 / aspect, 0.0)) +
                texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
    env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
    floorLight = unpm(texture(fxTex, vec2(uv.x, 0.04)), env) * 0.25;

    // Later pieces are composited over earlier ones: visit them in order.
    // Each pixel skips, with a cheap test, the listed pieces that cannot
    // reach it, so that the drawing runs as often as the pixel of a block
    // with the most pieces needs (a software rasteriser runs every branch for
    // a whole block; only a loop ends early).
    uvec4 set = uvec4(bits);
    for (int n = 0; n < 96; ++n) {
        int i = nextPiece(set, P, C);
        if (i < 0) break;
        drawPiece(i, P, C, shiny);
    }

    vec4 gB = vec4(glowB, clamp(max(glowB.r, max(glowB.g, glowB.b)), 0.0, 1.0));
    vec4 gF = vec4(glowF, clamp(max(glowF.r, max(glowF.g, glowF.b)), 0.0, 1.0));
    vec4 behind = back + gB * (1.0 - back.a);
    behind = behind + vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);
    vec4 res = f + behind * (1.0 - f.a);  // behind the performer: only where the picture is clear
    vec4 infront = front + gF * (1.0 - front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    o.a = clamp(o.a, 0.0, 1.0);
    fragColor = vec4(clamp(o.rgb, vec3(0.0), vec3(o.a)), o.a);
}
