#version 410 core
// Foreground score of each analysis texel: its distance from the background
// under this frame's light (the light pass's gains * background + offset),
// in units of the background's own noise, with cast shadows taken out. A
// shadow is darker than the background within a band and keeps its
// chromaticity (normalised rgb).
// The background is read where the shift pass found the stage on this
// block now (a camera that shakes moves it by a texel or so). The distance
// is the least with the long-term background where the picture has
// confirmed it (see the long pass): where someone the background took in
// has left, the picture is the stage seen before, and is background at once.
// Also writes the sums whose frame means (MatteModel::rawMeans) the next
// frame reads: foreground share and the luma of picture and background where
// the last matte was background.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D backgroundTex;
uniform sampler2D longTex;
uniform sampler2D lightTex;    // per block: rgb gains, a offset
uniform sampler2D shiftTex;    // per block: rg the stage's offset in texels
uniform sampler2D stateTex;
uniform sampler2D matteTex;    // last frame's matte
uniform int block;             // analysis texels per light block
uniform float threshold;       // in noise deviations
uniform float sigmaFloor;
uniform float shadowStrength;
uniform float shadowLow;
const vec3 kLuma = vec3( 0.299, 0.587, 0.114 );

// Squared distance of c from background b under the light ao, in noise units.
float Distance2( vec3 c, vec4 b, vec4 ao )
{
    vec3 d = c - UnderLight( b.rgb, ao );
    return dot( d, d ) / 3.0 / ( VarianceUnderLight( b.a, ao ) + sigmaFloor * sigmaFloor );
}

void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( smallTex, p, 0 );
    vec4 b = BackgroundAt( backgroundTex, shiftTex, p, block );
    vec4 st = texelFetch( stateTex, ivec2( 0 ), 0 );
    float prevMatte = texelFetch( matteTex, p, 0 ).r;
    // On the frame learning begins there is no background yet.
    bool valid = c.a > 0.5 && st.g > 0.5;
    vec4 ao = BlockAt( lightTex, p, block );
    float best = Distance2( c.rgb, b, ao );
    vec4 lt = texelFetch( longTex, p, 0 );
    if( lt.a > 0.5 )
        best = min( best, Distance2( c.rgb, vec4( lt.rgb, b.a ), ao ) );
    float dist = sqrt( best );
    float score = smoothstep( 0.7 * threshold, 1.3 * threshold, dist );
    vec3 gb = UnderLight( b.rgb, ao );
    float sigma = sqrt( VarianceUnderLight( b.a, ao ) + sigmaFloor * sigmaFloor );
    // A cast shadow on a block is partly fitted as a change of light, which
    // can leave it too bright for the shadow band under the fit: it is also
    // measured against the background under the global gain alone.
    float like = max( ShadowLikeness( c.rgb, gb, sigma, shadowLow ),
                      ShadowLikeness( c.rgb, b.rgb * st.b, sigma, shadowLow ) );
    score *= 1.0 - shadowStrength * like;
    float w = valid ? 1.0 - step( 0.5, prevMatte ) : 0.0;
    fragColor = fxFiniteHalf( vec4( valid ? score : 0.0, dot( c.rgb, kLuma ) * w,
                                    dot( b.rgb, kLuma ) * w, w ) );
}
