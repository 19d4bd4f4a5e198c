#version 410 core
// Motion field: where the picture's luma changed since the last frame, with a
// trail that spreads into its neighbours and fades.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;  // r trail, g raw motion, b luma of the last frame
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;
void main()
{
    vec2 o = fieldTexel * 0.25;
    vec2 offsets[4] = vec2[4]( vec2( -o.x, -o.y ), vec2( o.x, -o.y ),
                               vec2( -o.x, o.y ), vec2( o.x, o.y ) );
    // Reads stay half a texel inside the picture, as in the mask field.
    vec2 halfTexel = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    vec2 lo = min( halfTexel, maxUV * 0.5 );
    vec2 hi = max( maxUV - halfTexel, lo );
    float lc = 0.0;
    for( int i = 0; i < 4; ++i )
    {
        vec2 q = clamp( clamp( uv + offsets[i], 0.0, 1.0 ) * maxUV, lo, hi );
        lc += dot( texture( inputTexture, q ).rgb, vec3( 0.299, 0.587, 0.114 ) );
    }
    lc *= 0.25;

    vec4 p = texture( prevTex, uv );
    float thr = mix( 0.14, 0.012, sens );
    float raw = smoothstep( thr, thr * 2.5 + 0.02, abs( lc - p.b ) ) * warm;
    float nb = 0.25 * ( texture( prevTex, uv + vec2( fieldTexel.x, 0.0 ) ).r +
                        texture( prevTex, uv - vec2( fieldTexel.x, 0.0 ) ).r +
                        texture( prevTex, uv + vec2( 0.0, fieldTexel.y ) ).r +
                        texture( prevTex, uv - vec2( 0.0, fieldTexel.y ) ).r );
    float hist = max( raw, mix( p.r, nb, 0.5 ) * decay );
    // Kept for the next frame: finite only (the host picture may hold NaN).
    fragColor = fxFiniteHalf( vec4( hist, raw, lc, 1.0 ) );
}
