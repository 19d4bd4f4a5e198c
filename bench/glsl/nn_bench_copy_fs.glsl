#version 410 core
// The floor of the nn benchmark: one textured copy of the input.
uniform sampler2D src;
in vec2 uv;
layout( location = 0 ) out vec4 fragColor;
void main()
{
    fragColor = texture( src, uv );
}
