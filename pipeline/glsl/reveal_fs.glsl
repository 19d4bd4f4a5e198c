#version 410 core
// Motion reveal mask at the stabilised input's size: a pixel counts as moving
// when most of its 3 x 3 neighbourhood changed since the last frame; the mask
// keeps a short, softly spreading trail.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D curTex;   // stabilised input of this frame
uniform sampler2D prevTex;  // stabilised input of the last frame
uniform sampler2D histTex;  // r trail of the last frame
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;
uniform vec2 uvScale;  // the drawn part of the target (the picture and a texel)
float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }
float rawAt( vec2 q )
{
    vec4 c = texture( curTex, q );
    vec4 d = texture( prevTex, q );
    return step( thr, max( abs( luma( c.rgb ) - luma( d.rgb ) ), abs( c.a - d.a ) * 0.8 ) );
}
void main()
{
    vec2 tc = uv * uvScale;
    float n = 0.0;
    for( int j = -1; j <= 1; ++j )
        for( int i = -1; i <= 1; ++i )
            n += rawAt( tc + vec2( i, j ) * texel );
    float raw = smoothstep( 2.5, 5.0, n ) * warm;
    float hb = 0.5 * texture( histTex, tc ).r +
               0.125 * ( texture( histTex, tc + vec2( 2.0 * texel.x, 0.0 ) ).r +
                         texture( histTex, tc - vec2( 2.0 * texel.x, 0.0 ) ).r +
                         texture( histTex, tc + vec2( 0.0, 2.0 * texel.y ) ).r +
                         texture( histTex, tc - vec2( 0.0, 2.0 * texel.y ) ).r );
    // Kept for the next frame: finite only.
    fragColor = fxFiniteHalf( vec4( max( raw, hb * decay ), raw, 0.0, 1.0 ) );
}
