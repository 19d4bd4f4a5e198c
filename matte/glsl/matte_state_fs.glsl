#version 410 core
// The learning state (one texel): time and frames since learning began, the
// global gain and how long the foreground has covered most of the frame. It
// reads the previous frame's means of `raw` (meansTex, 1 x 1); a cut
// (most of the frame foreground for a while, as when the light is switched on
// or the camera moves) starts learning anew. Once the share has passed the
// cut level, the timer runs on until it falls below cutRelease: a change the
// global gain follows within cutSeconds is no cut, but is held until then.
// With the person network, a camera that has panned and come to rest for
// restSeconds (the camera pass) also starts learning anew: the stage is
// another one now.
out vec4 fragColor;
uniform sampler2D prevState;
uniform sampler2D meansTex;   // the frame's means of raw (1 x 1)
uniform float haveReduce;
uniform float learnNow;
uniform float dt;
uniform float gainRate;
uniform float learnSeconds;
uniform float cutFraction;
uniform float cutSeconds;
uniform float cutRelease;
uniform sampler2D cameraTex;   // the camera pass: (0, 0) a seconds at rest after a pan
uniform float restSeconds;
uniform float cameraRelearn;   // 1: a pan's end starts learning anew (the methods with the network)
void main()
{
    vec4 s = texelFetch( prevState, ivec2( 0 ), 0 );
    const vec4 fresh = vec4( 0.0, 0.0, 1.0, 0.0 );
    float rest = fxFiniteFloat( texelFetch( cameraTex, ivec2( 0 ), 0 ) ).a;
    if( learnNow > 0.5 || ( cameraRelearn > 0.5 && rest >= restSeconds && rest - dt < restSeconds ) )
    {
        fragColor = fresh;
        return;
    }
    float seconds = s.r + dt;
    float frames = s.g + 1.0;
    float gain = s.b;
    float over = s.a;
    if( haveReduce > 0.5 )
    {
        vec4 r = fxFiniteFloat( texelFetch( meansTex, ivec2( 0 ), 0 ) );
        // Gain: picture luma over background luma where last frame's matte
        // was background (both sums carry the same weight).
        if( r.a > 0.05 && r.b > 1e-3 )
            gain = mix( gain, clamp( r.g / r.b, 0.25, 4.0 ), gainRate );
        bool learned = s.r >= learnSeconds;
        bool cut = r.r > cutFraction || ( over > 0.0 && r.r > cutRelease );
        over = learned && cut ? over + dt : 0.0;
        if( over > cutSeconds )
        {
            fragColor = fresh;
            return;
        }
    }
    fragColor = fxFiniteFloat( vec4( min( seconds, 1e6 ), min( frames, 1e6 ),
                                     clamp( gain, 0.25, 4.0 ), over ) );
}
