#version 410 core
// Field stabilisation: per channel, small changes are smoothed over frames,
// large ones pass at once.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
void main()
{
    vec4 c = texture( curTex, uv );
    vec4 p = texture( prevTex, uv );
    vec4 a = clamp( amin + smoothstep( 0.06, 0.35, abs( c - p ) ), 0.0, 1.0 );
    // Kept for the next frame: finite only.
    fragColor = fxFiniteHalf( warm > 0.5 ? mix( p, c, a ) : c );
}
