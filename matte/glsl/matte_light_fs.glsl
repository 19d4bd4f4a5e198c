#version 410 core
// The light on each block of `block` x `block` analysis texels, as an affine
// map from the background's luma to the picture's: picture = a * background
// + o, fitted by least squares over the texels of the block and the two
// rings of blocks around it where last frame's matte was background (the
// person does not count, nor their cast shadow). A change of light, all
// over or in a spot, moves every such texel the same way, so the
// classification compares the picture with the
// background under this frame's light (a * background + o) and a step of
// light is neither a sheet of false person nor a cut. Flat blocks have no
// spread to fit a slope on: the fit leans towards a slope of 1 there (the
// offset alone; the channel gains below then meet the block's mean colour
// whether the light scaled or added). Where too few texels are background,
// or where the global gain explains the block about as well, the frame's
// global gain stands in.
// Written per block: rgb the gain of each channel, a the offset: the
// picture is background * rgb + a.
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D backgroundTex;
uniform sampler2D matteTex;   // last frame's matte
uniform sampler2D stateTex;   // b: the global gain
uniform sampler2D shiftTex;   // per block: rg where the stage is now (the shift pass)
uniform int block;            // analysis texels per block side
const vec3 kLuma = vec3( 0.299, 0.587, 0.114 );
const float kLean = 0.002;       // variance of luma below which the fit leans to a slope of 1
const float kMinShare = 0.08;    // of the window's samples, for a fit of its own
const float kKeep = 0.06;        // luma off the first fit that is left out of the second
// How much less mean luma residual the block's own fit leaves than the
// global gain: from none of the fit at the first to all of it at the second.
const vec2 kBetter = vec2( 0.006, 0.02 );
// The least-squares fit over the window's background texels; with `keep`
// set, only those within `keep` of the picture that the fit `prev` expects.
// The fit is of luma; each channel then gets the gain that maps its mean
// background to its mean picture after the offset: in a flat block a change
// of light, whether it scales or adds, is then met in every channel.
struct LightFit
{
    vec2 ao;       // luma: slope and offset
    vec3 gains;    // per channel, with ao.y
    float share;   // of the window's samples used
    bool ok;
    float shadows; // share of the used samples that look like a cast shadow
    vec2 residual; // mean absolute luma residual: of the global gain, of `prev`
};
// A texel darker than the background under the global gain, within a
// shadow's band, with the background's chromaticity (to within what noise
// of deviation `sigma` moves it: dark colours more).
bool ShadowLike( vec3 c, vec3 b, float sigma )
{
    float ratio = dot( c, kLuma ) / max( dot( b, kLuma ), 1e-3 );
    vec3 nc = c / max( c.r + c.g + c.b, 1e-3 );
    vec3 nb = b / max( b.r + b.g + b.b, 1e-3 );
    float tol = 0.04 + 3.0 * sigma / max( c.r + c.g + c.b, 0.06 );
    return ratio > 0.35 && ratio < 0.93 && length( nc - nb ) < tol;
}
LightFit Fit( ivec2 lo, ivec2 hi, int stride, vec2 shift, float gain, vec2 prev, float keep,
             bool dropShadows )
{
    float shadowN = 0.0;
    vec2 res = vec2( 0.0 );
    vec2 size = vec2( textureSize( backgroundTex, 0 ) );
    float n = 0.0, w = 0.0, sb = 0.0, sc = 0.0, sbb = 0.0, sbc = 0.0;
    vec3 rgbB = vec3( 0.0 ), rgbC = vec3( 0.0 ), rgbW = vec3( 0.0 );
    for( int y = lo.y; y <= hi.y; y += stride )
        for( int x = lo.x; x <= hi.x; x += stride )
        {
            ivec2 q = ivec2( x, y );
            vec4 c = texelFetch( smallTex, q, 0 );
            vec4 bgv = texture( backgroundTex, ( vec2( q ) + 0.5 - shift ) / size );
            vec3 bg = bgv.rgb;
            float lb = dot( bg, kLuma );
            float lc = dot( c.rgb, kLuma );
            // Clipped texels do not follow the light: the luma fit leaves
            // out those clipped in luma, each channel's mean those clipped
            // in that channel.
            bool use = c.a > 0.5 && texelFetch( matteTex, q, 0 ).r < 0.5 &&
                       lc > 0.01 && lc < 0.99 && lb > 0.01 && lb < 0.99 &&
                       abs( lc - ( prev.x * lb + prev.y ) ) < keep;
            bool shadow = ShadowLike( c.rgb, bg * gain, sqrt( max( bgv.a, 0.0 ) ) + 0.01 );
            use = use && !( dropShadows && shadow );
            n += 1.0;
            if( use )
            {
                w += 1.0;
                shadowN += shadow ? 1.0 : 0.0;
                res += abs( vec2( lc - gain * lb, lc - ( prev.x * lb + prev.y ) ) );
                sb += lb;
                sc += lc;
                sbb += lb * lb;
                sbc += lb * lc;
                vec3 k = step( vec3( 0.004 ), c.rgb ) * step( c.rgb, vec3( 0.996 ) );
                rgbW += k;
                rgbB += k * bg;
                rgbC += k * c.rgb;
            }
        }
    float share = n > 0.0 ? w / n : 0.0;
    if( share < kMinShare || w < 4.0 )
        return LightFit( vec2( gain, 0.0 ), vec3( gain ), share, false, 0.0, vec2( 0.0 ) );
    float mb = sb / w, mc = sc / w;
    float var = max( sbb / w - mb * mb, 0.0 );
    float cov = sbc / w - mb * mc;
    float a = clamp( ( cov + kLean ) / ( var + kLean ), 0.25, 4.0 );
    float o = clamp( mc - a * mb, -0.6, 0.6 );
    vec3 cw = max( rgbW, vec3( 1.0 ) );
    vec3 gains = clamp( ( rgbC / cw - o ) / max( rgbB / cw, vec3( 0.02 ) ), vec3( 0.25 ), vec3( 4.0 ) );
    // A channel clipped nearly everywhere takes the luma's slope.
    gains = mix( vec3( a ), gains, step( vec3( 0.25 * w ), rgbW ) );
    return LightFit( vec2( a, o ), gains, share, true, shadowN / w, res / w );
}

void main()
{
    ivec2 b = ivec2( gl_FragCoord.xy );
    ivec2 size = textureSize( smallTex, 0 );
    ivec2 lo = max( ( b - 2 ) * block, ivec2( 0 ) );
    ivec2 hi = min( ( b + 3 ) * block, size ) - 1;
    float gain = clamp( texelFetch( stateTex, ivec2( 0 ), 0 ).b, 0.25, 4.0 );
    // Someone the last matte missed stands apart from the fit of the rest:
    // fitted again without the texels far from the first fit.
    // The background where the stage is now on this block.
    vec2 shift = texelFetch( shiftTex, b, 0 ).rg;
    // The first fit on every fourth texel of the window, the second on every
    // other: the statistics of a 5 x 5 block window do not need all.
    // A person's cast shadow on part of the window is no change of light:
    // the fits leave shadow-like texels out unless most of the window looks
    // so (the light went down).
    LightFit first = Fit( lo, hi, 4, shift, gain, vec2( 1.0, 0.0 ), 2.0, false );
    bool dropShadows = first.ok && first.shadows < 0.5;
    if( dropShadows )
        first = Fit( lo, hi, 4, shift, gain, vec2( 1.0, 0.0 ), 2.0, true );
    LightFit fit = first.ok ? Fit( lo, hi, 2, shift, gain, first.ao, kKeep, dropShadows ) : first;
    fit = fit.ok ? fit : first;
    // Where the global gain explains the block about as well (a still
    // light, or one that changed evenly), it stands: the block's own fit
    // has noise of its own, and around a person what it has to fit on is
    // less sure. The fit comes in as far as it explains the block better
    // (its first round's residual, measured on the second's texels).
    float better = fit.ok ? fit.residual.x - fit.residual.y : 0.0;
    float k = smoothstep( kBetter.x, kBetter.y, better );
    fragColor = fxFiniteHalf( mix( vec4( vec3( gain ), 0.0 ), vec4( fit.gains, fit.ao.y ), k ) );
}
