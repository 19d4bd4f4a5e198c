#version 410 core
// The matte: the foreground score averaged over 5 x 5 texels (removes specks,
// fills pin holes) and switched with hysteresis over time: a texel turns on
// above the high level and stays on down to the low one, so the matte does
// not flicker on the noise. While most of this frame reads as foreground (a
// cut about to be relearnt, or a change of light the gain is following) the
// last matte is held instead of a full frame.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D rawTex;
uniform sampler2D matteTex;   // last frame's matte
uniform sampler2D stateTex;
uniform int rawTopLevel;
uniform float learnSeconds;
uniform float cutFraction;
uniform float cutRelease;
const float kOn = 0.5;
const float kStay = 0.25;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    ivec2 last = textureSize( rawTex, 0 ) - 1;
    float prev = texelFetch( matteTex, p, 0 ).r;
    vec4 s = texelFetch( stateTex, ivec2( 0 ), 0 );
    float share = texelFetch( rawTex, ivec2( 0 ), rawTopLevel ).r;
    if( s.r >= learnSeconds && ( share > cutFraction || ( s.a > 0.0 && share > cutRelease ) ) )
    {
        fragColor = vec4( prev, 0.0, 0.0, 1.0 );
        return;
    }
    float sum = 0.0;
    for( int y = -2; y <= 2; ++y )
        for( int x = -2; x <= 2; ++x )
            sum += texelFetch( rawTex, clamp( p + ivec2( x, y ), ivec2( 0 ), last ), 0 ).r;
    float mean = sum / 25.0;
    float on = mean > ( prev > 0.5 ? kStay : kOn ) ? 1.0 : 0.0;
    fragColor = vec4( on, 0.0, 0.0, 1.0 );
}
