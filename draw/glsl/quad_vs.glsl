#version 410 core
// Pass-through vertex stage of every internal pass: one full-target quad.
layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;
out vec2 uv;
void main()
{
    uv = vUV;
    gl_Position = vPosition;
}
