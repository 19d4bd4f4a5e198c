#version 410 core
// The picture as the debris drawing leaves the pixels that no piece reaches:
// colour clamped to alpha. Drawn first; the drawing then skips those pixels.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;  // this frame's effect picture

void main()
{
    vec4 f = texture(fxTex, uv);
    float a = clamp(f.a, 0.0, 1.0);
    fragColor = vec4(clamp(f.rgb, vec3(0.0), vec3(a)), a);
}
