#version 410 core
// Short-term mean of the picture and, where the matte is on, how long the
// picture has stayed at it. Foreground that does not change for long is most
// likely background the model does not know yet (someone who stood there
// while it learnt and has left, a moved chair): the background pass then
// takes it in. Once past absorbSeconds the count goes on while the pixel
// stays unchanged, matte or not, so the taking in finishes.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D stillTex;       // last frame's
uniform sampler2D matteTex;       // this frame's matte
uniform sampler2D backgroundTex;
uniform sampler2D stateTex;
uniform float stillRate;
uniform float sigmaFloor;
uniform float dt;
uniform float absorbSeconds;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( smallTex, p, 0 );
    vec4 s = texelFetch( stillTex, p, 0 );
    if( c.a < 0.5 )
    {
        fragColor = fxFiniteFloat( s );
        return;
    }
    if( texelFetch( stateTex, ivec2( 0 ), 0 ).g < 0.5 )
    {
        fragColor = vec4( c.rgb, 0.0 );   // learning begins
        return;
    }
    float sigma = sqrt( max( texelFetch( backgroundTex, p, 0 ).a, 0.0 ) + sigmaFloor * sigmaFloor );
    vec3 d = c.rgb - s.rgb;
    bool unchanged = sqrt( dot( d, d ) / 3.0 ) < 2.5 * sigma;
    bool on = texelFetch( matteTex, p, 0 ).r > 0.5;
    float seconds = unchanged && ( on || s.a > absorbSeconds ) ? s.a + dt : 0.0;
    fragColor = fxFiniteFloat( vec4( mix( s.rgb, c.rgb, stillRate ), min( seconds, 1e4 ) ) );
}
