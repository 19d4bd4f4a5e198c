#version 410 core
// The person network's matte joined with the background model's, at
// analysis size, into what the guided filter takes:
//   r  the guide: the texel's foreground score against the background
//      where the background model is believed, its luma where not (in
//      "Person Model" always): the output pass takes the same of each
//      output pixel, by the belief in b
//   g  the network's person probability, smoothed over time
//   b  how far the background model is believed at this texel
//   a  the matte the filter takes (see the methods below)
// Methods: 0 "Background" (the background model's matte and score as they
// are), 1 "Person Model" (the network's person alone), 2 "Both": per texel,
// the background model's matte where it has seen the stage (the seen pass)
// and is trusted this frame, the network's person where it has not: a
// person there from the first frame is the network's until they move away
// and the stage behind them is seen; then the background model's finer
// matte (and what it finds besides, a small walker far away) takes over.
// While the model learns, the larger of the two.
// The background model is trusted once it has learnt, and not while most
// of the frame reads as foreground (a cut, a light change) or the camera
// pans (the camera pass): there the network carries the matte.
// The network's probability keeps its own level: 0.5 maps to the output's
// half matte (kEdgeLevel there), so small people it finds are not cut.
// Smoothing: the probability follows quickly where it changes a lot (a limb
// that moves) and slowly where it only wavers, so the edge does not flicker.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D rawTex;      // r: this frame's foreground score
uniform sampler2D smallTex;    // the picture at analysis size
uniform sampler2D matteTex;    // this frame's matte (a: what the filter takes)
uniform sampler2D personTex;   // the network's output (r), 0 when it did not run
uniform sampler2D prevJoined;  // last frame's
uniform sampler2D stateTex;
uniform sampler2D meansTex;    // the frame's means of raw (1 x 1)
uniform sampler2D seenTex;     // last frame's seen pass (r: the stage seen here)
uniform sampler2D cameraTex;   // the camera pass (b: seconds panning)
uniform int method;
uniform float havePerson;      // 1: personTex holds this frame's output
uniform float personFresh;     // 1: last frame's g is not the network's
uniform float frames60;        // the frame step in 1/60 s
uniform float learnSeconds;
uniform float cutSeconds;
// Per-1/60 s hold of the smoothed probability: for a change up to
// kSlowChange, and for one of kFastChange or more.
const float kSlowHold = 0.7;
const float kFastHold = 0.05;
const float kSlowChange = 0.15;
const float kFastChange = 0.5;
// The smoothed probability's scale into the matte: 0.5 to the output's
// half-matte level (kEdgeLevel of matte_output_fs.glsl).
const float kPersonGain = 1.3;
// The frame's foreground share over which trust in the background fades.
const float kShareLow = 0.45;
const float kShareHigh = 0.6;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    float score = fxFiniteFloat( texelFetch( rawTex, p, 0 ) ).r;
    float matte = fxFiniteFloat( texelFetch( matteTex, p, 0 ) ).a;
    float prev = clamp( fxFiniteFloat( texelFetch( prevJoined, p, 0 ) ).g, 0.0, 1.0 );
    float net = 0.0;
    if( havePerson > 0.5 )
        net = clamp( fxFiniteFloat( texture( personTex, uv ) ).r, 0.0, 1.0 );
    float change = abs( net - prev );
    float hold = mix( kSlowHold, kFastHold, smoothstep( kSlowChange, kFastChange, change ) );
    float smoothed = personFresh > 0.5 ? net : mix( net, prev, pow( hold, frames60 ) );
    if( havePerson < 0.5 )
        smoothed = 0.0;
    float person = clamp( smoothed * kPersonGain, 0.0, 1.0 );

    vec4 st = fxFiniteFloat( texelFetch( stateTex, ivec2( 0 ), 0 ) );
    float share = fxFiniteFloat( texelFetch( meansTex, ivec2( 0 ), 0 ) ).r;
    bool learning = st.r < learnSeconds;
    float trust = 1.0 - clamp( st.a / max( cutSeconds, 1e-3 ), 0.0, 1.0 );
    trust *= 1.0 - smoothstep( kShareLow, kShareHigh, share );
    bool panning = fxFiniteFloat( texelFetch( cameraTex, ivec2( 0 ), 0 ) ).b > 0.0;
    if( panning )
        trust = 0.0;
    float seen = clamp( fxFiniteFloat( texelFetch( seenTex, p, 0 ) ).r, 0.0, 1.0 );

    vec4 c = fxFiniteFloat( texelFetch( smallTex, p, 0 ) );
    float luma = clamp( dot( c.rgb, vec3( 0.299, 0.587, 0.114 ) ), 0.0, 1.0 );
    if( method == 0 )
        fragColor = vec4( score, smoothed, 1.0, matte );
    else if( method == 1 )
        fragColor = vec4( luma, smoothed, 0.0, person );
    else if( learning && !panning )
        fragColor = vec4( luma, smoothed, 0.0, max( person, matte ) );
    else
    {
        float belief = trust * seen;
        fragColor = vec4( mix( luma, score, belief ), smoothed, belief,
                          max( person * ( 1.0 - belief ), matte * belief ) );
    }
}
