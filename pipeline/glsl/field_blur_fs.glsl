#version 410 core
// One direction of the mask field's two Gaussians: a small one (9 taps,
// sigma 2 texels) into g and a wide one (15 taps at a 3-texel stride) into b.
// The horizontal pass reads r for both; the vertical pass reads g and b.
// Every tap lies on a texel centre, so taps are fetched, not filtered; taps
// beyond the edge read the edge texel.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
uniform vec2 dir;  // one texel along the blur's direction, in uv
uniform float passIndex;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    ivec2 hi = textureSize( src, 0 ) - 1;
    bool hor = passIndex < 0.5;
    ivec2 st = hor ? ivec2( 1, 0 ) : ivec2( 0, 1 );
    vec4 c = texelFetch( src, p, 0 );
    float smallSum = 0.0;
    float smallWeight = 0.0;
    for( int i = -4; i <= 4; ++i )
    {
        float fi = float( i );
        float w = exp( -fi * fi / 8.0 );
        vec4 s = texelFetch( src, clamp( p + st * i, ivec2( 0 ), hi ), 0 );
        smallSum += w * ( hor ? s.r : s.g );
        smallWeight += w;
    }
    float wideSum = 0.0;
    float wideWeight = 0.0;
    for( int i = -7; i <= 7; ++i )
    {
        float fi = float( i );
        float w = exp( -fi * fi / 32.0 );
        vec4 s = texelFetch( src, clamp( p + st * ( i * 3 ), ivec2( 0 ), hi ), 0 );
        wideSum += w * ( hor ? s.r : s.b );
        wideWeight += w;
    }
    fragColor = vec4( c.r, smallSum / smallWeight, wideSum / wideWeight, c.a );
}
