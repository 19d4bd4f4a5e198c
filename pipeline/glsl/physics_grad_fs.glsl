#version 410 core
// Per-texel terms of the flow window, once per frame instead of once per
// window position: rg the signal's central differences, b its change since the
// last frame. The target is the field plus a margin of `gradMargin` texels on
// every side: margin texels hold what a read beyond the field's edge gives
// (each index clamped on its own), so the window can read these terms with
// the same linear filtering, up to the edge, as it would read the signal.
out vec4 fragColor;
uniform sampler2D fieldTex;  // mask field: g soft mask, a luma
uniform sampler2D physVTex;  // last frame: b soft mask, a luma
uniform int gradMargin;

float sig( ivec2 t, ivec2 hi )
{
    vec4 f = texelFetch( fieldTex, clamp( t, ivec2( 0 ), hi ), 0 );
    return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
    ivec2 hi = textureSize( fieldTex, 0 ) - 1;
    ivec2 t = ivec2( gl_FragCoord.xy ) - ivec2( gradMargin );
    float gx = sig( t + ivec2( 1, 0 ), hi ) - sig( t - ivec2( 1, 0 ), hi );
    float gy = sig( t + ivec2( 0, 1 ), hi ) - sig( t - ivec2( 0, 1 ), hi );
    vec4 pv = texelFetch( physVTex, clamp( t, ivec2( 0 ), hi ), 0 );
    float dsig = sig( t, hi ) - ( 0.75 * pv.b + 0.25 * pv.a );
    fragColor = vec4( gx, gy, dsig, 0.0 );
}
