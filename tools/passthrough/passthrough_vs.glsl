#version 410 core
// Full-picture triangle pair; the texture coordinate covers the picture part
// of the input texture only.
layout(location = 0) in vec2 vPosition;
uniform vec2 maxUV;
out vec2 uv;

void main()
{
	uv = (vPosition * 0.5 + 0.5) * maxUV;
	gl_Position = vec4(vPosition, 0.0, 1.0);
}
