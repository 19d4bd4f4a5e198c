// The plugin's output (premultiplied, GL rows from the bottom) as a frei0r
// frame (straight colour, top row first).
#version 410 core
uniform sampler2D source;
out vec4 fragColor;
void main()
{
	ivec2 size = textureSize(source, 0);
	ivec2 p = ivec2(gl_FragCoord.xy);
	vec4 c = texelFetch(source, ivec2(p.x, size.y - 1 - p.y), 0);
	fragColor = c.a > 0.0 ? vec4(clamp(c.rgb / c.a, 0.0, 1.0), c.a) : vec4(0.0);
}
