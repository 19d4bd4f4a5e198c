#version 410 core
// How far the picture has moved against the background on each block of
// kBlock x kBlock analysis texels: a camera that shakes or sways moves the
// whole stage by a texel or so, and every edge of it would read as a person.
// Each of the offsets -1 .. 1 texel in half-texel steps is tried on the
// block and its eight neighbours, where last frame's matte was background:
// the mean absolute difference of picture and shifted background luma (each
// less its window mean, so that a change of light does not count). The
// offset that explains the picture best wins, if it does clearly better than
// none; otherwise the block stays put. Written per block: rg the offset in
// analysis texels, b the cost at it over the cost at none, a 1.
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D backgroundTex;
uniform sampler2D matteTex;   // last frame's matte
uniform int block;            // analysis texels per block side
const vec3 kLuma = vec3( 0.299, 0.587, 0.114 );
const int kStride = 5;          // every fifth texel of the window
const float kClear = 0.8;       // the best offset's cost against no offset's, to move
const float kMaxDiff = 0.15;    // a difference counts at most this much (a passer-by)
void main()
{
    ivec2 b = ivec2( gl_FragCoord.xy );
    ivec2 size = textureSize( smallTex, 0 );
    vec2 texel = 1.0 / vec2( size );
    ivec2 lo = max( ( b - 1 ) * block, ivec2( 1 ) );
    ivec2 hi = min( ( b + 2 ) * block, size - 1 ) - 1;
    // The window's mean luma of picture and background.
    float n = 0.0, mc = 0.0, mb = 0.0;
    for( int y = lo.y; y <= hi.y; y += kStride )
        for( int x = lo.x; x <= hi.x; x += kStride )
        {
            ivec2 q = ivec2( x, y );
            vec4 c = texelFetch( smallTex, q, 0 );
            if( c.a < 0.5 || texelFetch( matteTex, q, 0 ).r > 0.5 )
                continue;
            n += 1.0;
            mc += dot( c.rgb, kLuma );
            mb += dot( texelFetch( backgroundTex, q, 0 ).rgb, kLuma );
        }
    if( n < 4.0 )
    {
        fragColor = vec4( 0.0, 0.0, 1.0, 1.0 );
        return;
    }
    mc /= n;
    mb /= n;
    float costs[25];
    for( int k = 0; k < 25; ++k )
        costs[k] = 0.0;
    for( int y = lo.y; y <= hi.y; y += kStride )
        for( int x = lo.x; x <= hi.x; x += kStride )
        {
            ivec2 q = ivec2( x, y );
            vec4 c = texelFetch( smallTex, q, 0 );
            if( c.a < 0.5 || texelFetch( matteTex, q, 0 ).r > 0.5 )
                continue;
            float lc = dot( c.rgb, kLuma ) - mc;
            vec2 at = ( vec2( q ) + 0.5 ) * texel;
            for( int k = 0; k < 25; ++k )
            {
                vec2 o = vec2( float( k % 5 ) - 2.0, float( k / 5 ) - 2.0 ) * 0.5;
                float lb = dot( texture( backgroundTex, at - o * texel ).rgb, kLuma ) - mb;
                costs[k] += min( abs( lc - lb ), kMaxDiff );
            }
        }
    int best = 12;
    for( int k = 0; k < 25; ++k )
        if( costs[k] < costs[best] )
            best = k;
    float still = max( costs[12], 1e-6 );
    vec2 o = vec2( float( best % 5 ) - 2.0, float( best / 5 ) - 2.0 ) * 0.5;
    float ratio = costs[best] / still;
    fragColor = vec4( ratio < kClear ? o : vec2( 0.0 ), ratio, 1.0 );
}
