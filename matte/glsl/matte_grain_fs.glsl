#version 410 core
// The stage's grain: how the input's pixels within a texel depart from the
// stage read at their own places (brick joints, wood grain, leaves: detail
// the analysis size averages away), so that the output pass does not take
// it for a person's edge. Kept as an axis and a rest: rgb the main direction
// of the departures in colour, its length their deviation along it (the
// sign such that the axis brightens), a the variance of what is left, per
// channel. A joint lighter than its bricks then explains a lighter pixel,
// but not a blue sleeve across it.
// One grain texel covers 2 x 2 analysis texels. Measured on 3 x 3 pixels of
// their footprint, it follows where the last matte was off over them and a
// ring of one texel around (a texel beside the person holds part of them);
// elsewhere it is kept.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D prevGrain;
uniform sampler2D inputTexture;
uniform sampler2D stageTex;    // this frame's stage (rgb), at analysis size
uniform sampler2D matteTex;    // last frame's matte
uniform sampler2D stateTex;
uniform vec2 picture;          // the input's picture, in texels from the origin
uniform float grainRate;
uniform float learnSeconds;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec2 size = vec2( textureSize( stageTex, 0 ) );
    vec4 prev = texelFetch( prevGrain, p, 0 );
    // The matte's means over the four 2 x 2 blocks of the 4 x 4 texels
    // around (bilinear reads between texel centres).
    vec2 corner = 2.0 * vec2( p );
    float near = max( max( texture( matteTex, corner / size ).r,
                           texture( matteTex, ( corner + vec2( 2.0, 0.0 ) ) / size ).r ),
                      max( texture( matteTex, ( corner + vec2( 0.0, 2.0 ) ) / size ).r,
                           texture( matteTex, ( corner + 2.0 ) / size ).r ) );
    if( near > 0.01 )
    {
        fragColor = prev;
        return;
    }
    // The departures' second moments (about the stage, not their mean: a
    // stage that is right has them centred).
    vec2 scale = 2.0 * picture / size;
    ivec2 top = ivec2( picture ) - 1;
    vec3 diag = vec3( 0.0 ), off = vec3( 0.0 );   // rr gg bb, rg rb gb
    for( int j = 0; j < 3; ++j )
        for( int i = 0; i < 3; ++i )
        {
            vec2 at = ( vec2( p ) + ( vec2( i, j ) + 0.5 ) / 3.0 ) * scale;
            ivec2 q = min( ivec2( at ), top );
            vec3 e = texelFetch( inputTexture, q, 0 ).rgb -
                     texture( stageTex, ( vec2( q ) + 0.5 ) / picture ).rgb;
            diag += e * e;
            off += e.xxy * e.yzz;
        }
    diag /= 9.0;
    off /= 9.0;
    mat3 c = mat3( diag.x, off.x, off.y,
                   off.x, diag.y, off.z,
                   off.y, off.z, diag.z );
    // The main axis by power iteration from last frame's (or the luma axis).
    vec3 v = dot( prev.rgb, prev.rgb ) > 1e-10 ? prev.rgb : vec3( 1.0 );
    for( int k = 0; k < 4; ++k )
        v = c * ( v / max( length( v ), 1e-12 ) );
    float vv = dot( v, v );
    vec3 axis = vec3( 0.0 );
    float rest = ( diag.x + diag.y + diag.z ) / 3.0;
    if( vv > 1e-14 )
    {
        vec3 n = v / sqrt( vv );
        float along = dot( n, c * n );   // variance along the axis
        axis = n * sqrt( max( along, 0.0 ) );
        rest = max( diag.x + diag.y + diag.z - along, 0.0 ) / 3.0;
    }
    if( axis.r + axis.g + axis.b < 0.0 ) axis = -axis;
    if( any( isnan( axis ) ) || any( isinf( axis ) ) || isnan( rest ) || isinf( rest ) )
    {
        fragColor = prev;   // a NaN or infinite pixel: left as it was
        return;
    }
    bool learning = texelFetch( stateTex, ivec2( 0 ), 0 ).r < learnSeconds;
    float rate = learning ? 0.5 : grainRate;
    fragColor = fxFiniteHalf( mix( prev, vec4( axis, rest ), rate ) );
}
