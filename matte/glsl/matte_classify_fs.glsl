#version 410 core
// Foreground score of each analysis texel: its distance from the background
// (scaled by the global gain) in units of the background's own noise, with
// cast shadows taken out. A shadow is darker than the background within a
// band and keeps its chromaticity (normalised rgb). Also writes the sums
// whose frame means (MatteModel::rawMeans) the next frame reads: foreground share and
// the luma of picture and background where the last matte was background.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D backgroundTex;
uniform sampler2D stateTex;
uniform sampler2D matteTex;    // last frame's matte
uniform float threshold;       // in noise deviations
uniform float sigmaFloor;
uniform float shadowStrength;
uniform float shadowLow;
const vec3 kLuma = vec3( 0.299, 0.587, 0.114 );

// How much a picture colour looks like a shadow on the background colour (0..1).
float ShadowLikeness( vec3 c, vec3 b, float sigma )
{
    float lc = dot( c, kLuma ), lb = dot( b, kLuma );
    if( lb < 0.03 ) return 0.0;   // too dark to tell chromaticity
    float ratio = lc / lb;
    float band = smoothstep( shadowLow - 0.05, shadowLow + 0.05, ratio ) *
                 ( 1.0 - smoothstep( 0.93, 0.99, ratio ) );
    vec3 nc = c / max( c.r + c.g + c.b, 1e-3 );
    vec3 nb = b / max( b.r + b.g + b.b, 1e-3 );
    // Noise moves the chromaticity of dark colours more.
    float tol = 0.02 + 1.5 * sigma / max( c.r + c.g + c.b, 0.06 );
    return band * ( 1.0 - smoothstep( tol, 2.0 * tol, length( nc - nb ) ) );
}

void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( smallTex, p, 0 );
    vec4 b = texelFetch( backgroundTex, p, 0 );
    vec4 st = texelFetch( stateTex, ivec2( 0 ), 0 );
    float gain = st.b;
    float prevMatte = texelFetch( matteTex, p, 0 ).r;
    // On the frame learning begins there is no background yet.
    bool valid = c.a > 0.5 && st.g > 0.5;
    vec3 gb = b.rgb * gain;
    float sigma = sqrt( max( b.a, 0.0 ) + sigmaFloor * sigmaFloor );
    vec3 d = c.rgb - gb;
    float dist = sqrt( dot( d, d ) / 3.0 ) / sigma;
    float score = smoothstep( 0.7 * threshold, 1.3 * threshold, dist );
    score *= 1.0 - shadowStrength * ShadowLikeness( c.rgb, gb, sigma );
    float w = valid ? 1.0 - step( 0.5, prevMatte ) : 0.0;
    fragColor = fxFiniteHalf( vec4( valid ? score : 0.0, dot( c.rgb, kLuma ) * w,
                                    dot( b.rgb, kLuma ) * w, w ) );
}
