#version 410 core
// A level's estimate (1 x 1) from its blocks' sums: the Gauss-Newton step
// H step = -sum w g r added to the start, if the fit is sure enough. The
// confidence is the product of the picture's texture (the weaker axis of H
// per weighted texel, as a gradient in luma per texel), the share of the
// compared texels that agree with the step (their Tukey weight) and the
// share of the level that could be compared. Written: rg the estimate
// (analysis texels), b the confidence, a the mean robust cost.
out vec4 fragColor;
uniform sampler2D blocksTex;
uniform sampler2D startTex;
uniform sampler2D offsetTex;
uniform int addOffset;
uniform float scale;        // analysis texels per level texel
uniform float samples;      // texels the blocks visit at this level
const float kTextureLow = 0.0015, kTextureHigh = 0.006;  // luma per level texel
const float kMaxStep = 1.0;                              // level texels
void main()
{
    ivec2 n = textureSize( blocksTex, 0 );
    vec4 a = vec4( 0.0 ), b = vec4( 0.0 );
    for( int y = 0; y < n.y; ++y )
        for( int x = 0; x < n.x; x += 2 )
        {
            a += texelFetch( blocksTex, ivec2( x, y ), 0 );
            b += texelFetch( blocksTex, ivec2( x + 1, y ), 0 );
        }
    float det = a.x * a.z - a.y * a.y;
    float trace = a.x + a.z;
    float weakest = 0.5 * ( trace - sqrt( max( trace * trace - 4.0 * det, 0.0 ) ) );
    float detail = sqrt( max( weakest, 0.0 ) / max( a.w, 1e-6 ) );
    float agree = a.w / max( b.w, 1e-6 );
    float conf = smoothstep( kTextureLow, kTextureHigh, detail ) *
                 clamp( ( agree - 0.3 ) / 0.4, 0.0, 1.0 ) *
                 clamp( b.w / max( 0.1 * samples, 1.0 ), 0.0, 1.0 );
    vec2 step = vec2( 0.0 );
    if( det > 1e-12 && a.w > 4.0 )
        step = -vec2( a.z * b.x - a.y * b.y, a.x * b.y - a.y * b.x ) / det;
    step = clamp( step, vec2( -kMaxStep ), vec2( kMaxStep ) );
    vec2 d = CameraStart( startTex, offsetTex, addOffset );
    if( conf >= kCameraMinConf )
        d += step * scale;
    fragColor = fxFiniteFloat( vec4( d, conf, b.w > 0.0 ? b.z / b.w : 1.0 ) );
}
