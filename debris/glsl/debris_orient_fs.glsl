#version 410 core
// The orientation of each piece for this frame's drawing, one texel per piece:
// cos and sin of its in-plane angle and of its flip, with the wobble of a
// fluttering material. It is the same at every pixel the piece covers, so
// the drawing reads it there instead of evaluating it.
out vec4 fragColor;

uniform sampler2D s1Tex;  // life, grav, angle, spin
uniform sampler2D s2Tex;  // size, seed, spawned, lifeS
uniform sampler2D s3Tex;  // z, vz, tilt, tiltSpeed
uniform float mLife, mFlutW;

void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    vec4 s1 = texelFetch(s1Tex, t, 0);
    float age = (1.0 - s1.x) * mLife;
    float ph = texelFetch(s2Tex, t, 0).y;
    float ang = s1.z, tilt = texelFetch(s3Tex, t, 0).z;
    if (mFlutW > 0.0) {
        ang += 0.7 * sin(mFlutW * age + ph * 1.3);
        tilt += 0.9 * sin(mFlutW * 0.7 * age + ph);
    }
    fragColor = vec4(cos(ang), sin(ang), cos(tilt), sin(tilt));
}
