// Between a frei0r frame and the plugin's pictures. Both turn the rows over
// (frei0r's top row first, GL's bottom row first). Into the host's input:
// straight colour to premultiplied. Out of the plugin's output: premultiplied to
// straight (black where nothing covers).
#version 410 core
uniform sampler2D source;
uniform bool premultiply;
out vec4 fragColor;
void main()
{
	ivec2 size = textureSize(source, 0);
	ivec2 p = ivec2(gl_FragCoord.xy);
	vec4 c = texelFetch(source, ivec2(p.x, size.y - 1 - p.y), 0);
	if (premultiply)
		fragColor = vec4(c.rgb * c.a, c.a);
	else
		fragColor = c.a > 0.0 ? vec4(clamp(c.rgb / c.a, 0.0, 1.0), c.a) : vec4(0.0);
}
