#version 410 core
// Background update. While learning: a running mean and variance of every
// frame since learning began (the first frame is taken as it is). Afterwards
// only where no one stands, at the adapt rate; foreground that has stayed
// unchanged for absorbSeconds is taken in quickly.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D backgroundTex;  // last frame's
uniform sampler2D matteTex;       // this frame's matte
uniform sampler2D stillTex;       // this frame's still time
uniform sampler2D stateTex;
uniform float learnSeconds;
uniform float learnFloor;
uniform float adaptRate;
uniform float absorbSeconds;
uniform float absorbRate;
const float kStartVariance = 0.0004;   // (5/255)^2 until frames tell
const float kMaxVariance = 0.01;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( smallTex, p, 0 );
    vec4 b = texelFetch( backgroundTex, p, 0 );
    vec4 s = texelFetch( stateTex, ivec2( 0 ), 0 );
    if( c.a < 0.5 )
    {
        fragColor = fxFiniteHalf( b );
        return;
    }
    if( s.g < 0.5 )
    {
        fragColor = vec4( c.rgb, kStartVariance );
        return;
    }
    float rate;
    if( s.r < learnSeconds )
        rate = max( 1.0 / ( s.g + 1.0 ), learnFloor );
    else if( texelFetch( matteTex, p, 0 ).r < 0.5 )
        rate = adaptRate;
    else if( texelFetch( stillTex, p, 0 ).a > absorbSeconds )
        rate = absorbRate;
    else
        rate = 0.0;
    vec3 d = c.rgb - b.rgb;
    float v = mix( b.a, dot( d, d ) / 3.0, rate );
    fragColor = fxFiniteHalf( vec4( b.rgb + rate * d, clamp( v, 0.0, kMaxVariance ) ) );
}
