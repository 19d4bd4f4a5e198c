#version 410 core
// Background update. While learning: a running mean and variance of the
// frames since learning began (the first frame is taken as it is); after the
// first few, values more than four deviations off are left out, so someone
// walking through is not learnt. The noise is measured as the picture's
// spread around its short-term mean (scaled to the spread of single
// frames), so a background that is off by a steady amount does not read as
// noise. Afterwards
// only where no one stands, at the adapt rate; foreground that has stayed
// unchanged for absorbSeconds is taken in quickly. Nothing is learnt while
// most of the frame reads as foreground (a cut about to be relearnt). The
// noise estimate takes each difference (after the global gain) at most at
// three deviations, so one passing shadow or a change of light does not
// deafen a pixel for long.
// Where the matte is off although the background is far from the picture,
// and the picture is the long-term background (the stage as it was before
// someone standing there was taken in, and has left), the picture is taken
// in at once: no ghost stays where a person was.
// With the person network (personHolds): nothing is learnt where it sees a
// person near (the seen pass's b), so the stage is learnt only where it is
// seen; where it never was (someone stood there from the first frame) and
// has been clear of people for a while, it is learnt quickly, as while
// learning. Nothing is learnt once the camera has panned for panPause (the
// camera pass; a change of light can read as a move for a few frames): in
// the methods with the network, which carries the matte meanwhile.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D backgroundTex;  // last frame's
uniform sampler2D matteTex;       // this frame's matte
uniform sampler2D stillTex;       // this frame's short-term mean and still time
uniform sampler2D stateTex;
uniform sampler2D longTex;
uniform sampler2D lightTex;       // per block: rgb gains, a offset
uniform int block;
uniform float threshold;
uniform float restoreRate;
uniform float learnSeconds;
uniform float learnFloor;
uniform float adaptRate;
uniform float absorbSeconds;
uniform float absorbRate;
uniform float earlySeconds;        // after learning: the early time ...
uniform float earlyAbsorbSeconds;  // ... with its shorter still time
uniform sampler2D meansTex;     // this frame's means of raw (1 x 1): r the foreground share
uniform sampler2D ghostBlocks;  // the matte's means over blocks of 8 x 8 texels
uniform float cutFraction;
uniform float cutRelease;
uniform float sigmaFloor;
uniform float noiseScale;   // spread around the short-term mean to per-frame variance
uniform sampler2D seenTex;    // this frame's seen pass: r the stage seen, b < 0 clear seconds
uniform sampler2D cameraTex;  // the camera pass (b: seconds panning)
uniform float personHolds;    // 1: the person network takes part
uniform float unseenRate;     // learning rate where the stage was never seen
uniform float panPause;       // seconds of a pan after which nothing is learnt
const float kStartVariance = 0.0004;   // (5/255)^2 until frames tell
const float kMaxVariance = 0.005;
const float kSeedFrames = 8.0;
const float kGhostShare = 0.4;   // of the early still time
const float kGhostRate = 0.5;    // per frame
const float kClearSeconds = 0.3;  // clear of people this long before the stage is learnt


// Where the matte was on while the model learnt (b of the matte), in the
// blocks of 2^kGhostLevel texels across around the texel (`blocks` holds
// their means): someone moved there then, and what stood still of them may
// be in the background too.
const int kGhostLevel = 3;
bool NearLearntForeground( sampler2D blocks, ivec2 p )
{
    ivec2 block = p >> kGhostLevel;
    ivec2 lastBlock = textureSize( blocks, 0 ) - 1;
    float b = 0.0;
    for( int y = -1; y <= 1; ++y )
        for( int x = -1; x <= 1; ++x )
            b = max( b, texelFetch( blocks, clamp( block + ivec2( x, y ), ivec2( 0 ), lastBlock ), 0 ).b );
    return b > 0.05;
}
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( smallTex, p, 0 );
    vec4 b = texelFetch( backgroundTex, p, 0 );
    vec4 s = texelFetch( stateTex, ivec2( 0 ), 0 );
    if( c.a < 0.5 )
    {
        fragColor = fxFiniteFloat( b );
        return;
    }
    if( s.g < 0.5 )
    {
        fragColor = vec4( c.rgb, kStartVariance );
        return;
    }
    vec4 still = texelFetch( stillTex, p, 0 );
    vec3 d = c.rgb - b.rgb;
    vec3 dg = c.rgb - b.rgb * s.b;
    float noise = max( b.a, 0.0 ) + sigmaFloor * sigmaFloor;
    float dist2 = dot( dg, dg ) / 3.0;
    float rate;
    bool absorb = false;
    // Soon after learning began, what the first frames showed and something
    // steady has since replaced (someone who stood there and left) is taken
    // in sooner.
    // Where the matte was on while the model learnt (b of the matte), sooner
    // and faster still: see the still pass.
    bool early = s.r < learnSeconds + earlySeconds;
    bool ghost = early && NearLearntForeground( ghostBlocks, p );
    float absorbAfter = early ? min( earlyAbsorbSeconds * ( ghost ? kGhostShare : 1.0 ), absorbSeconds ) : absorbSeconds;
    if( still.a > absorbAfter )
    {
        rate = ghost && absorbRate > 0.0 ? max( absorbRate, kGhostRate ) : absorbRate;
        absorb = true;
    }
    else if( s.r < learnSeconds )
        rate = s.g < kSeedFrames || dist2 < 16.0 * noise ? max( 1.0 / ( s.g + 1.0 ), learnFloor ) : 0.0;
    else if( texelFetch( matteTex, p, 0 ).r < 0.5 )
    {
        rate = adaptRate;
        vec4 ao = BlockAt( lightTex, p, block );
        vec3 e = c.rgb - UnderLight( b.rgb, ao );
        vec4 l = texelFetch( longTex, p, 0 );
        vec3 el = c.rgb - UnderLight( l.rgb, ao );
        float bar = threshold * threshold * noise;
        if( l.a > 0.5 && dot( e, e ) / 3.0 > bar && dot( el, el ) / 3.0 < bar )
            rate = max( rate, restoreRate );
    }
    else
        rate = 0.0;
    if( personHolds > 0.5 && !absorb )
    {
        vec4 seen = texelFetch( seenTex, p, 0 );
        if( seen.b >= 0.0 )
            rate = 0.0;   // a person near
        else if( seen.r < 1.0 && -seen.b > kClearSeconds )
            rate = max( rate, unseenRate );
    }
    float share = texelFetch( meansTex, ivec2( 0 ), 0 ).r;
    if( s.r >= learnSeconds && ( share > cutFraction || ( s.a > 0.0 && share > cutRelease ) ) )
        rate = 0.0;
    if( personHolds > 0.5 && texelFetch( cameraTex, ivec2( 0 ), 0 ).b > panPause )
        rate = 0.0;
    vec3 ds = c.rgb - still.rgb;
    float observed = min( dot( ds, ds ) / 3.0 * noiseScale, 9.0 * noise );
    // While taking in, the noise stays what it was.
    float v = absorb ? b.a : mix( b.a, observed, rate );
    fragColor = fxFiniteFloat( vec4( b.rgb + rate * d, clamp( v, 0.0, kMaxVariance ) ) );
}
