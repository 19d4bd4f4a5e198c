#version 410 core
// One copy of the premultiplied input, scaled by the opacity parameter.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform float opacity;

void main()
{
	fragColor = texture(inputTexture, uv) * opacity;
}
