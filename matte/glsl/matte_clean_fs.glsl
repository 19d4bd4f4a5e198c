#version 410 core
// The matte: the foreground score averaged over 3 x 3 texels (removes specks,
// fills pin holes) and switched with hysteresis over time: a texel turns on
// above the high level and stays on down to the low one, so the matte does
// not flicker on the noise. While most of this frame reads as foreground (a
// cut about to be relearnt, or a change of light the gain is following) the
// last matte is held instead of a full frame.
// Also marks in g the texels whose picture moved away from its short-term
// mean by more than four noise deviations this frame; the block means of the
// matte then tell the still pass where anything nearby moves. b is 1 where
// the matte was on at any time while the model learnt: where someone moved
// while it learnt, and may have left a part of them in the background.
// a is what the guided filter takes for the matte: the matte, less where
// the picture is plainly the stage under this frame's light (within about
// a noise deviation): a gap between two people that the clean-up above
// filled is opened again for the edge at full size.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D rawTex;
uniform sampler2D matteTex;   // last frame's matte
uniform sampler2D stateTex;
uniform sampler2D smallTex;
uniform sampler2D stillTex;        // last frame's short-term mean
uniform sampler2D backgroundTex;
uniform sampler2D stageTex;   // the background under this frame's light
uniform float sigmaFloor;
uniform sampler2D meansTex;   // the frame's means of raw (1 x 1)
uniform float learnSeconds;
uniform float cutFraction;
uniform float cutRelease;
const float kOn = 0.5;
const float kStay = 0.25;
const float kFill = 0.55;
const float kEnclosed = 0.25;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    ivec2 last = textureSize( rawTex, 0 ) - 1;
    vec4 prevTexel = texelFetch( matteTex, p, 0 );
    float prev = prevTexel.r;
    vec4 s = texelFetch( stateTex, ivec2( 0 ), 0 );
    float share = texelFetch( meansTex, ivec2( 0 ), 0 ).r;
    vec4 c = texelFetch( smallTex, p, 0 );
    vec3 d = c.rgb - texelFetch( stillTex, p, 0 ).rgb;
    float sigma2 = max( texelFetch( backgroundTex, p, 0 ).a, 0.0 ) + sigmaFloor * sigmaFloor;
    float moved = c.a > 0.5 && dot( d, d ) / 3.0 > 16.0 * sigma2 ? 1.0 : 0.0;
    if( s.r >= learnSeconds && ( share > cutFraction || ( s.a > 0.0 && share > cutRelease ) ) )
    {
        fragColor = vec4( prev, moved, prevTexel.b, prevTexel.a );
        return;
    }
    // The 3 x 3 mean decides; the 5 x 5 one also fills what lies inside a
    // mostly switched-on neighbourhood (stripes of the background's colour
    // across a shirt).
    // A texel with clear foreground on both sides of it (in the 5 x 5 halves
    // left and right, or above and below) is filled too: a camouflaged patch
    // inside a person. This grows an edge by at most one texel, which the
    // output's edge level takes back.
    float near = 0.0, wide = 0.0, left = 0.0, right = 0.0, below = 0.0, above = 0.0;
    for( int y = -2; y <= 2; ++y )
        for( int x = -2; x <= 2; ++x )
        {
            float r = texelFetch( rawTex, clamp( p + ivec2( x, y ), ivec2( 0 ), last ), 0 ).r;
            wide += r;
            near += abs( x ) <= 1 && abs( y ) <= 1 ? r : 0.0;
            float sure = step( kOn, r );
            left += x < 0 ? sure : 0.0;
            right += x > 0 ? sure : 0.0;
            below += y < 0 ? sure : 0.0;
            above += y > 0 ? sure : 0.0;
        }
    near /= 9.0;
    wide /= 25.0;
    float enclosed = max( min( left, right ), min( below, above ) ) / 10.0;
    float level = prev > 0.5 ? kStay : kOn;
    float on = near > level || wide > kFill || enclosed > kEnclosed ? 1.0 : 0.0;
    float learnt = s.g < 0.5 ? 0.0 : prevTexel.b;
    learnt = s.r < learnSeconds ? max( learnt, on ) : learnt;
    vec3 e = c.rgb - texelFetch( stageTex, p, 0 ).rgb;
    float stage = c.a > 0.5 ? 1.0 - smoothstep( 0.25, 1.0, dot( e, e ) / 3.0 / sigma2 ) : 0.0;
    fragColor = vec4( on, moved, learnt, on * ( 1.0 - stage ) );
}
