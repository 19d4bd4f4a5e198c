#version 410 core
// Input stabilisation: holds small alpha changes of a keyed input from frame
// to frame, lets large ones through at once, and keeps the last colour of a
// pixel whose alpha fades. The picture and one texel beyond it are processed;
// beyond the picture (maxUV) the picture's edge is repeated, so a smaller copy
// never blends in what the host keeps there.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
uniform vec2 maxUV;
uniform vec2 uvScale;  // the drawn part of the target (the picture and a texel)
#ifdef STAB_FETCH
// The target has the input texture's size and the picture ends on a texel
// boundary: every read lies on a texel centre, so texels are fetched.
uniform ivec2 pictureLast;  // the picture's last texel
#endif
void main()
{
#ifdef STAB_FETCH
    ivec2 t = ivec2( gl_FragCoord.xy );
    vec4 c = fxFiniteHalf( texelFetch( inputTexture, min( t, pictureLast ), 0 ) );
    vec4 p = texelFetch( prevTex, t, 0 );
#else
    vec2 tc = uv * uvScale;
    vec2 halfTexel = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    vec2 edge = max( maxUV - halfTexel, halfTexel );
    // The host's picture may be a float texture holding NaN or infinity.
    vec4 c = fxFiniteHalf( texture( inputTexture, min( tc, edge ) ) );
    vec4 p = texture( prevTex, tc );
#endif
    float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
    float alphaS = warm > 0.5 ? mix( p.a, c.a, k ) : c.a;
    vec3 rgb = vec3( 0.0 );
    if( c.a > 0.02 )
        rgb = c.rgb / c.a;
    else if( p.a > 0.001 )
        rgb = p.rgb / p.a;
    // Kept for the next frame: finite only.
    fragColor = fxFiniteHalf( vec4( rgb * alphaS, alphaS ) );
}
