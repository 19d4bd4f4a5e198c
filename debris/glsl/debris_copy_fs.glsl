#version 410 core
// The picture as the debris drawing leaves the pixels that no piece reaches:
// colour clamped to alpha (over the tiles the drawing leaves out).
out vec4 fragColor;

uniform sampler2D fxTex;  // this frame's effect picture
uniform vec4 view;        // the output viewport: x, y, width, height

void main()
{
    // The pixel's place as the drawing computes it, so that both read the
    // same picture texel.
    vec2 uv = (gl_FragCoord.xy - view.xy) / view.zw;
    vec4 f = texture(fxTex, uv);
    float a = clamp(f.a, 0.0, 1.0);
    fragColor = vec4(clamp(f.rgb, vec3(0.0), vec3(a)), a);
}
