#version 410 core
// The camera's speed over time (2 x 1): texel 0 rg the speed smoothed once
// and ba twice (kSmooth each, texels per second), texel 1 rg the speed
// smoothed briefly (kBrief), b seconds the twice-smoothed speed has been
// above panSpeed, a frames seen. A hand-held camera's jitter moves a lot
// from frame to frame but goes nowhere: twice smoothed, it stays under the
// pan speed; a pan keeps it above. The brief speed tells when a pan stops.
// A reset (a new stage, perhaps a cut) starts them all from rest.
out vec4 fragColor;
uniform sampler2D prevTrack;
uniform sampler2D frameTex;   // this frame's motion estimate
uniform float dt;
uniform float panSpeed;       // texels per second
uniform float reset;
const float kSmooth = 0.3, kBrief = 0.1;   // seconds
void main()
{
    vec4 t0 = texelFetch( prevTrack, ivec2( 0, 0 ), 0 );
    vec4 t1 = texelFetch( prevTrack, ivec2( 1, 0 ), 0 );
    if( reset > 0.5 )
    {
        fragColor = vec4( 0.0 );
        return;
    }
    vec2 v = CameraMotion( texelFetch( frameTex, ivec2( 0 ), 0 ) ) / dt;
    float a = 1.0 - exp( -dt / kSmooth ), brief = 1.0 - exp( -dt / kBrief );
    vec2 once = mix( t0.rg, v, a );
    vec2 twice = mix( t0.ba, once, a );
    vec2 quick = mix( t1.rg, v, brief );
    float moving = length( twice ) > panSpeed ? t1.b + dt : 0.0;
    fragColor = fxFiniteFloat( int( gl_FragCoord.x ) == 0 ? vec4( once, twice )
                                                          : vec4( quick, moving, min( t1.a + 1.0, 1e6 ) ) );
}
