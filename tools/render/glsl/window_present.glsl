// qelrender's live window: the host's output texture drawn into the window,
// composited as the picture files are (--view): premultiplied colour over
// black, or over grey checks whose cells are counted from the picture's top
// left. Outside the picture (a window of another aspect) stays black.
// Compiled twice, with WINDOW_VERTEX or WINDOW_FRAGMENT defined.

#ifdef WINDOW_VERTEX
// One triangle strip over the whole window, from the vertex index alone.
void main()
{
	vec2 corner = vec2( float( gl_VertexID & 1 ), float( ( gl_VertexID >> 1 ) & 1 ) );
	gl_Position = vec4( corner * 2.0 - 1.0, 0.0, 1.0 );
}
#endif

#ifdef WINDOW_FRAGMENT
uniform sampler2D frameTexture;
uniform ivec2 frameSize;   // the picture in texels
uniform vec4 destination;  // where it lands in the window: x, y, width, height in pixels
uniform int checkerCell;   // 0: over black; else the side of one check in picture pixels

out vec4 fragColor;

void main()
{
	vec2 uv = ( gl_FragCoord.xy - destination.xy ) / destination.zw;
	if( any( lessThan( uv, vec2( 0.0 ) ) ) || any( greaterThanEqual( uv, vec2( 1.0 ) ) ) )
	{
		fragColor = vec4( 0.0, 0.0, 0.0, 1.0 );
		return;
	}
	vec4 c;
	ivec2 texel = ivec2( floor( uv * vec2( frameSize ) ) );
	if( destination.zw == vec2( frameSize ) )
		c = texelFetch( frameTexture, texel, 0 );  // one to one: the exact texel
	else
		c = texture( frameTexture, uv );
	float ground = 0.0;
	if( checkerCell > 0 )
	{
		ivec2 fromTop = ivec2( texel.x, frameSize.y - 1 - texel.y );
		ground = ( ( fromTop.x / checkerCell + fromTop.y / checkerCell ) & 1 ) != 0 ? 204.0 / 255.0 : 153.0 / 255.0;
	}
	fragColor = vec4( min( c.rgb + ground * ( 1.0 - c.a ), vec3( 1.0 ) ), 1.0 );
}
#endif
