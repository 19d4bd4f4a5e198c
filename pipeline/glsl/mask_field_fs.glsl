#version 410 core
// Mask field: person coverage and premultiplied luma at field resolution,
// from four sub-samples of the input per texel.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;   // 0 alpha, 1 luma key, 2 whole frame
uniform float lumaKey;
void main()
{
    vec2 o = fieldTexel * 0.25;
    vec2 offsets[4] = vec2[4]( vec2( -o.x, -o.y ), vec2( o.x, -o.y ),
                               vec2( -o.x, o.y ), vec2( o.x, o.y ) );
    // The picture fills maxUV of the texture; reads stay half a texel inside
    // it so that linear filtering never blends in what the host keeps beyond.
    vec2 halfTexel = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    vec2 lo = min( halfTexel, maxUV * 0.5 );
    vec2 hi = max( maxUV - halfTexel, lo );
    int mode = int( maskMode + 0.5 );
    float m = 0.0;
    float l = 0.0;
    for( int i = 0; i < 4; ++i )
    {
        vec2 q = uv + offsets[i];
        // The host's picture may be a float texture holding NaN or infinity.
        vec4 c = fxFiniteHalf( texture( inputTexture, clamp( clamp( q, 0.0, 1.0 ) * maxUV, lo, hi ) ) );
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
        float y = dot( s, vec3( 0.299, 0.587, 0.114 ) );
        float mm = c.a;
        if( mode == 1 )
            mm = smoothstep( lumaKey - 0.04, lumaKey + 0.04, y ) * step( 1e-4, c.a );
        else if( mode == 2 )
            mm = 1.0;
        m += mm;
        l += y * c.a;
    }
    // The field stabilisation keeps this for the next frame: finite only.
    fragColor = fxFiniteHalf( vec4( m * 0.25, 0.0, 0.0, l * 0.25 ) );
}
