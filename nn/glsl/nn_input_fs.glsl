#version 410 core
// The network's input: the picture (the `picture` texels from the origin of
// inputTex, any size, rows bottom-up as GL stores them) stretched to
// OUT_W x OUT_H by bilinear filtering at texel centres with the edges
// clamped, done here with texelFetch so neither the host's filter settings
// nor a driver's filter precision change it. Each texel's rgb is clamped to
// 0..1 before filtering, NaN taken as 0 (so +inf as 1, -inf as 0); tensor row
// 0 is the picture's top row.
uniform sampler2D inputTex;
uniform ivec2 picture;
layout( location = 0 ) out vec4 fragColor;

vec3 inputTexel( int x, int y )
{
    vec3 v = texelFetch( inputTex, clamp( ivec2( x, y ), ivec2( 0 ), picture - 1 ), 0 ).rgb;
    // NaN fails every comparison: it becomes 0 here, as does -inf.
    return mix( vec3( 0.0 ), min( v, vec3( 1.0 ) ), greaterThanEqual( v, vec3( 0.0 ) ) );
}

void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec2 uv = vec2( ( float( p.x ) + 0.5 ) / float( OUT_W ),
                    1.0 - ( float( p.y ) + 0.5 ) / float( OUT_H ) );
    vec2 f = uv * vec2( picture ) - 0.5;
    ivec2 i0 = ivec2( floor( f ) );
    vec2 w = f - vec2( i0 );
    vec3 top = mix( inputTexel( i0.x, i0.y ), inputTexel( i0.x + 1, i0.y ), w.x );
    vec3 bottom = mix( inputTexel( i0.x, i0.y + 1 ), inputTexel( i0.x + 1, i0.y + 1 ), w.x );
    fragColor = vec4( mix( top, bottom, w.y ), 0.0 );
}
