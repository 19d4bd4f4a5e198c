#version 410 core
// Motion reveal mask at the stabilised input's size: a pixel counts as moving
// when most of its 3 x 3 neighbourhood changed since the last frame; the mask
// keeps a short, softly spreading trail.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D rawTex;   // r 1 where the stabilised input changed (reveal_raw_fs)
uniform sampler2D histTex;  // r trail of the last frame
uniform float decay;
uniform float warm;
// Every read lies on a texel centre of these same-sized targets, so texels are
// fetched, not filtered; reads beyond the edge take the edge texel.
ivec2 hi;
float rawAt( ivec2 q ) { return texelFetch( rawTex, clamp( q, ivec2( 0 ), hi ), 0 ).r; }
float histAt( ivec2 q ) { return texelFetch( histTex, clamp( q, ivec2( 0 ), hi ), 0 ).r; }
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    hi = textureSize( histTex, 0 ) - 1;
    float n = 0.0;
    for( int j = -1; j <= 1; ++j )
        for( int i = -1; i <= 1; ++i )
            n += rawAt( p + ivec2( i, j ) );
    float raw = smoothstep( 2.5, 5.0, n ) * warm;
    float hb = 0.5 * histAt( p ) +
               0.125 * ( histAt( p + ivec2( 2, 0 ) ) + histAt( p - ivec2( 2, 0 ) ) +
                         histAt( p + ivec2( 0, 2 ) ) + histAt( p - ivec2( 0, 2 ) ) );
    // Kept for the next frame: finite only.
    fragColor = fxFiniteHalf( vec4( max( raw, hb * decay ), raw, 0.0, 1.0 ) );
}
