// A frei0r frame (straight colour, top row first) as the host's input picture
// (premultiplied, GL rows from the bottom).
#version 410 core
uniform sampler2D source;
out vec4 fragColor;
void main()
{
	ivec2 size = textureSize(source, 0);
	ivec2 p = ivec2(gl_FragCoord.xy);
	vec4 c = texelFetch(source, ivec2(p.x, size.y - 1 - p.y), 0);
	fragColor = vec4(c.rgb * c.a, c.a);
}
