// The output at full size (after the effect header: inputTexture, i_uv, the
// parameter uniforms, and the shadow helper). Each pixel is scored against
// the stage (the background under this frame's light, stageTex) as the
// classify pass scores a texel, with the noise of one pixel rather than of
// a texel's mean and the stage's grain (grainTex) taken out; the matte is
// the guided filter's q = A * score + B with A and B read bilinearly, its
// contrast set by the softness. So the edge follows where the picture
// departs from the stage at full size, and a pixel's own colour, not a
// texel's mean, decides a thin limb or the gap between two people. Where
// the matte (before the filter) is on all around (edge's b) it stays on (a
// person's colour that matches the stage). Where the background model is
// not trusted (the join's b: "Person Model", or "Both" while it learns or
// the camera moves) the filter was guided by the picture's luma instead,
// and each pixel's luma takes the score's place, in proportion.
// "Output": the input with alpha times the matte, premultiplied; "Matte":
// the matte as opaque grey; "Background": the learnt background, opaque.
// Without an analysis (targets not there yet) the input passes through.
// The blocks of the "Output" view are drawn by programs built with
// MATTE_VIEW_OUTPUT (no other view) and, for the blocks with no edge
// (matte_edge_blocks_fs), MATTE_PLAIN: there A is about 0 everywhere and the
// score is not worked out.
uniform vec2 maxUV;
uniform sampler2D edgeTex;
uniform sampler2D stageTex;
uniform sampler2D grainTex;
uniform sampler2D backgroundTex;
uniform sampler2D joinedTex;
uniform float haveMatte;
uniform float edgeGain;
uniform float threshold;       // in noise deviations
uniform float shadowStrength;
uniform float shadowLow;
uniform float edgeCut;         // |A| up to which the score does not count
// The filtered matte's level that maps to a half matte: above 0.5, so the
// edge sits tight on the person rather than half a texel out.
const float kEdgeLevel = 0.65;
void main()
{
    vec4 c = texture( inputTexture, i_uv );
    c = any( isnan( c ) ) || any( isinf( c ) ) ? vec4( 0.0 ) : c;
    if( haveMatte < 0.5 )
    {
        fragColor = c;
        return;
    }
    vec2 puv = i_uv / maxUV;
    vec4 abi = texture( edgeTex, puv );
    // Away from an edge (the filter's A about 0: the open stage, the inside
    // of a person) the score does not count, and is not worked out.
    float score = 0.0;
#ifndef MATTE_PLAIN
    float trust = abs( abi.x ) > edgeCut ? texture( joinedTex, puv ).b : 0.0;
    if( trust > 0.0 )
    {
        vec4 stage = texture( stageTex, puv );
        vec4 grain = texture( grainTex, puv );
        // What the grain's axis explains (up to two deviations along it)
        // is the stage's; the rest is measured against a pixel's noise and
        // the grain's rest.
        vec3 d = c.rgb - stage.rgb;
        float t = clamp( dot( d, grain.rgb ) / max( dot( grain.rgb, grain.rgb ), 1e-8 ), -2.0, 2.0 );
        d -= t * grain.rgb;
        float sigma = sqrt( max( stage.a + grain.a, 1e-8 ) );
        float dist = sqrt( dot( d, d ) / 3.0 ) / sigma;
        score = smoothstep( 0.7 * threshold, 1.3 * threshold, dist ) *
                ( 1.0 - shadowStrength * ShadowLikeness( c.rgb, stage.rgb, sigma, shadowLow ) );
        // One pixel is noisier than a texel's mean: where its own colour
        // neither clearly departs from the stage nor clearly matches it
        // (within about a deviation), the texels' score stands.
        score = max( score, abi.a * smoothstep( 1.0, 2.0, dist ) );
    }
    if( abs( abi.x ) > edgeCut && trust < 1.0 )
        score = mix( clamp( dot( c.rgb, vec3( 0.299, 0.587, 0.114 ) ), 0.0, 1.0 ), score, trust );
#endif
    float m = clamp( ( abi.x * score + abi.y - kEdgeLevel ) * edgeGain + 0.5, 0.0, 1.0 );
    m = max( m, abi.z );
#ifdef MATTE_VIEW_OUTPUT
    fragColor = c * m;
#else
    int view = int( View + 0.5 );
    if( view == 1 )
        fragColor = vec4( vec3( m ), 1.0 );
    else if( view == 2 )
        fragColor = vec4( clamp( texture( backgroundTex, puv ).rgb, 0.0, 1.0 ), 1.0 );
    else
        fragColor = c * m;
#endif
}
