#version 410 core
// Input stabilisation: holds small alpha changes of a keyed input from frame
// to frame, lets large ones through at once, and keeps the last colour of a
// pixel whose alpha fades.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
void main()
{
    vec4 c = texture( inputTexture, uv );
    vec4 p = texture( prevTex, uv );
    float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
    float alphaS = warm > 0.5 ? mix( p.a, c.a, k ) : c.a;
    vec3 rgb = vec3( 0.0 );
    if( c.a > 0.02 )
        rgb = c.rgb / c.a;
    else if( p.a > 0.001 )
        rgb = p.rgb / p.a;
    fragColor = vec4( rgb * alphaS, alphaS );
}
