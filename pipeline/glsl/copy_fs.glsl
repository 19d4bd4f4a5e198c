#version 410 core
// Copies a texture as it is (linear filtering does the scaling).
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
void main()
{
    fragColor = texture( src, uv );
}
