#version 410 core
// The long-term background: the stage as it was before the background took
// in someone who stood still, so that the classification and the background
// pass know the stage again when they leave.
// rgb follows the picture only where the matte is off, slowly (longRate a
// frame on average), and never takes anything in. Eight bits a channel hold
// a background colour well below the sensor's noise, but move by less than
// a step at such rates: each texel instead takes a quarter step towards the
// picture on a random few frames (as sample-based models update),
// longRate / kJump of them.
// a is how far the picture has confirmed it: it rises over confirmSeconds
// while the matte is off and the picture matches, and falls over
// forgetSeconds while the matte is off and the picture does not (the model
// took in something that stays: a moved chair, someone who stood there while
// it learnt and left); at 0 the texel starts again from the picture, where the background holds it. Only a
// confirmed texel (a above one half) counts. While the model learns it is
// the background, unconfirmed.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D longTex;         // last frame's
uniform sampler2D backgroundTex;   // this frame's
uniform sampler2D matteTex;        // this frame's
uniform sampler2D stateTex;
uniform sampler2D lightTex;        // per block: rgb gains, a offset
uniform int block;
uniform float threshold;
uniform float sigmaFloor;
uniform float learnSeconds;
uniform float longRate;
uniform float dt;
const float kJump = 0.25;
const float kConfirmSeconds = 1.0;
const float kForgetSeconds = 30.0;
// Hash without sine, of a texel and a frame count.
float Hash( vec3 p )
{
    p = fract( p * 0.1031 );
    p += dot( p, p.zyx + 31.32 );
    return fract( ( p.x + p.y ) * p.z );
}
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( smallTex, p, 0 );
    vec4 l = texelFetch( longTex, p, 0 );
    vec4 st = texelFetch( stateTex, ivec2( 0 ), 0 );
    if( c.a < 0.5 )
    {
        fragColor = fxFiniteHalf( l );
        return;
    }
    vec4 b = texelFetch( backgroundTex, p, 0 );
    if( st.g < 0.5 || st.r < learnSeconds )
    {
        fragColor = fxFiniteHalf( vec4( b.rgb, 0.0 ) );
        return;
    }
    if( texelFetch( matteTex, p, 0 ).r > 0.5 )
    {
        fragColor = fxFiniteHalf( l );
        return;
    }
    vec4 ao = BlockAt( lightTex, p, block );
    float bar = threshold * threshold * ( max( b.a, 0.0 ) + sigmaFloor * sigmaFloor );
    vec3 e = c.rgb - UnderLight( l.rgb, ao );
    bool match = dot( e, e ) / 3.0 < bar;
    vec3 eb = c.rgb - UnderLight( b.rgb, ao );
    bool backgroundHere = dot( eb, eb ) / 3.0 < bar;
    float h = Hash( vec3( vec2( p ), mod( st.g, 4096.0 ) ) );
    // Steps of at least one eight-bit level, on a random share of frames.
    float step8 = 1.0 / 255.0;
    float up = dt / kConfirmSeconds, down = dt / kForgetSeconds;
    float a = l.a;
    if( match )
        a += max( up, step8 );
    else
        a -= h < down / step8 ? step8 : 0.0;
    vec3 rgb = l.rgb;
    // Starting again needs the background itself to hold the picture here,
    // not only a neighbour's (a person's edge the matte missed).
    if( a <= 0.0 && backgroundHere )
        rgb = clamp( c.rgb, 0.0, 1.0 );
    else if( Hash( vec3( vec2( p ) + 17.0, mod( st.g, 4096.0 ) ) ) < longRate / kJump )
        rgb = mix( l.rgb, clamp( c.rgb, 0.0, 1.0 ), kJump );
    fragColor = fxFiniteHalf( vec4( rgb, clamp( a, 0.0, 1.0 ) ) );
}
