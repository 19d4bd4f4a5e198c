#version 410 core
// Copies the visible part of the input over the whole target (echo capture).
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
void main()
{
    // Kept as a past frame: finite only (the host picture may hold NaN).
    fragColor = fxFiniteHalf( texture( inputTexture, uv * maxUV ) );
}
