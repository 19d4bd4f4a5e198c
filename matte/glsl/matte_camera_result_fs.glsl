#version 410 core
// The camera's result (2 x 1). Texel 0: rg the offset O of the picture
// against the learnt stage (picture(x) ~ background(x - O)), b seconds the
// camera has been panning, a seconds it has rested since its last pan
// ended (noPan when there was none since the stage was learnt). Texel 1: rg
// this frame's motion against the last frame, b the fit's confidence, a its
// mean robust cost.
//
// O is last frame's O plus this frame's motion, replaced by the fit of the
// picture against the background while the camera sways (|O| within
// `sway`, no pan), so a hand-held camera's drift does not add up. A pan
// starts when the twice-smoothed speed has stayed above panSpeed for
// panHold seconds, or O leaves the sway range, and ends when the brief or
// the smoothed speed falls below panSpeed. When the rest after a pan first
// reaches restSeconds the matte learns the stage anew: O is 0 from then on,
// as on a reset.
out vec4 fragColor;
uniform sampler2D prevResult;
uniform sampler2D trackTex;    // this frame's speeds (matte_camera_track_fs.glsl)
uniform sampler2D frameTex;    // this frame's motion estimate
uniform sampler2D fitTex;      // the picture's fit against the background
uniform sampler2D coarseTex;   // the coarse estimate: a the picture's stage share
uniform float dt;
uniform float reset;
uniform float sway;            // texels
uniform float panSpeed;        // texels per second
uniform float panHold;         // seconds
uniform float restSeconds;
uniform float noPan;
// The background fit is taken when it agrees with the prediction within
// kFitJump texels, or on its own when it explains the picture this well
// (mean robust cost): a frame fit that failed must not move O.
const float kFitJump = 2.0;
const float kFitResidual = 0.1;
void main()
{
    vec4 frame = texelFetch( frameTex, ivec2( 0 ), 0 );
    vec2 motion = CameraMotion( frame );
    if( int( gl_FragCoord.x ) == 1 )
    {
        // A picture that is mostly foreground tells the foreground's motion.
        float share = texelFetch( coarseTex, ivec2( 0 ), 0 ).a;
        float conf = frame.b * smoothstep( 0.05, 0.25, share );
        fragColor = fxFiniteFloat( vec4( motion, conf, frame.a ) );
        return;
    }
    vec4 prev = texelFetch( prevResult, ivec2( 0 ), 0 );
    vec4 t0 = texelFetch( trackTex, ivec2( 0, 0 ), 0 );
    vec4 t1 = texelFetch( trackTex, ivec2( 1, 0 ), 0 );
    vec2 predicted = prev.rg + motion;
    bool wasPanning = prev.b > 0.0;
    bool start = !wasPanning && length( t1.rg ) >= panSpeed &&
                 ( t1.b >= panHold || ( length( predicted ) > sway && length( prev.rg ) <= sway ) );
    bool stop = wasPanning && ( length( t1.rg ) < panSpeed || length( t0.ba ) < panSpeed );
    bool panning = wasPanning ? !stop : start;
    vec4 fit = texelFetch( fitTex, ivec2( 0 ), 0 );
    bool useFit = !panning && length( predicted ) <= sway && fit.b >= kCameraMinConf &&
                  ( distance( fit.rg, predicted ) < kFitJump || fit.a < kFitResidual );
    vec2 o = useFit ? fit.rg : predicted;
    float pan = panning ? prev.b + dt : 0.0;
    float rest = panning || wasPanning ? 0.0 : min( prev.a + dt, noPan );
    if( !panning && prev.a < restSeconds && rest >= restSeconds )
        o = vec2( 0.0 );
    if( reset > 0.5 )
    {
        o = vec2( 0.0 );
        pan = 0.0;
        rest = noPan;
    }
    fragColor = fxFiniteFloat( vec4( o, pan, rest ) );
}
