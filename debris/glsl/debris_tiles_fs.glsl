#version 410 core
// Which pieces can reach each 16 x 16-pixel tile of the output: one texel per
// tile, piece i is bit (i mod 24) of channel i / 24 (sums of distinct powers
// of two below 2^24 are exact in a float). The drawing pass then visits only
// the pieces of its pixel's tile. The reach must be the drawing pass's, so
// that the picture is the same as with every piece visited. One more row above
// the tiles lists, in its first texel, the pieces that may cast a contact
// shadow (the drawing's own test decides; this one only leaves out pieces
// that cast none).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D s0Tex;  // pos.xy, vel.xy
uniform sampler2D s1Tex;  // life, grav, angle, spin
uniform sampler2D s2Tex;  // size, seed, spawned, lifeS
uniform sampler2D s3Tex;  // z, vz, tilt, tiltSpeed
uniform vec2 tileCount;   // tiles across and up the output
uniform float lastDt;
uniform float aspect;
uniform float mStretch, mExpand, mFlutA;

const float DCAM = 2.0;

void main()
{
    vec2 t = floor(gl_FragCoord.xy);
    // The tile in picture units (x times the aspect), with a margin for the
    // rounding of pixel positions.
    vec2 lo = vec2(t.x / tileCount.x * aspect, t.y / tileCount.y) - 1e-3;
    vec2 hi = vec2((t.x + 1.0) / tileCount.x * aspect, (t.y + 1.0) / tileCount.y) + 1e-3;
    vec2 C = vec2(aspect * 0.5, 0.5);
    bool casters = t.y >= tileCount.y;
    vec4 bits = vec4(0.0);
    for (int c = 0; c < 4; ++c) {
        float acc = 0.0;
        for (int k = 0; k < 24; ++k) {
            ivec2 ti = ivec2(c * 24 + k, 0);
            float life = texelFetch(s1Tex, ti, 0).x;
            vec4 s0 = texelFetch(s0Tex, ti, 0);
            float size = texelFetch(s2Tex, ti, 0).x;
            float dz = texelFetch(s3Tex, ti, 0).x;
            float persp = DCAM / max(DCAM + dz, 0.35);
            vec2 cp = C + (vec2(s0.x * aspect, s0.y) - C) * persp;
            float spd = length(vec2(s0.z * aspect, s0.w) * persp);
            float ext = size * persp * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 +
                        mFlutA * 0.2 + spd * lastDt * 1.5;
            // Distance from the piece's centre to the nearest point of the tile.
            vec2 d = max(max(lo - cp, cp - hi), vec2(0.0));
            bool reaches = life > 0.0 && dot(d, d) <= ext * ext * 1.0001 + 1e-7;
            if (casters) reaches = t.x == 0.0 && life > 0.0 && s0.y < 0.2301;
            acc += reaches ? float(1 << k) : 0.0;
        }
        if (c == 0) bits.x = acc;
        else if (c == 1) bits.y = acc;
        else if (c == 2) bits.z = acc;
        else bits.w = acc;
    }
    fragColor = bits;
}
