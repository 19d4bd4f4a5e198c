#version 410 core
// Atlas capture: each newborn piece's cell (12 x 8 cells of 32 x 32 texels)
// takes the square of the picture around its birth point; every other cell
// keeps what it held.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect picture
uniform sampler2D prevAtlas;  // the current atlas
uniform sampler2D s0Tex;      // the new state: pos.xy, vel.xy
uniform sampler2D s2Tex;      // size, seed, spawned, lifeS
uniform float aspect;

void main()
{
    vec2 t = floor(uv * vec2(12.0, 8.0));
    int i = int(t.y) * 12 + int(t.x);
    vec4 s2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    if (s2.z < 0.5) {
        fragColor = texture(prevAtlas, uv);
        return;
    }
    vec2 loc = fract(uv * vec2(12.0, 8.0)) * 2.0 - 1.0;
    vec2 c = texelFetch(s0Tex, ivec2(i, 0), 0).xy;
    fragColor = texture(fxTex, c + loc * s2.x * vec2(1.0 / aspect, 1.0));
}
