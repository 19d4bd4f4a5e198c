#version 410 core
// The input picture at analysis size: four bilinear taps per texel, a quarter
// texel from its centre, cover the texel's footprint. A texel that touches a
// NaN or infinite input value is marked invalid (a = 0) and the model leaves
// it alone this frame.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 texel;   // one analysis texel in uv
void main()
{
    // Reads stay half an input texel inside the picture, so linear filtering
    // never blends in what the host keeps beyond it.
    vec2 halfTexel = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    vec2 lo = min( halfTexel, maxUV * 0.5 );
    vec2 hi = max( maxUV - halfTexel, lo );
    vec2 o = texel * 0.25;
    vec4 sum = vec4( 0.0 );
    bool bad = false;
    for( int i = 0; i < 4; ++i )
    {
        vec2 q = uv + vec2( ( i & 1 ) == 0 ? -o.x : o.x, i < 2 ? -o.y : o.y );
        vec4 c = texture( inputTexture, clamp( clamp( q, 0.0, 1.0 ) * maxUV, lo, hi ) );
        bad = bad || any( isnan( c ) ) || any( isinf( c ) );
        sum += c;
    }
    fragColor = bad ? vec4( 0.0 ) : vec4( clamp( sum.rgb * 0.25, 0.0, 4.0 ), 1.0 );
}
