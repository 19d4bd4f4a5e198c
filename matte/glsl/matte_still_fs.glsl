#version 410 core
// Short-term mean of the picture and, where the matte is on, how long the
// picture has stayed at it. Foreground that does not change for long is most
// likely background the model does not know yet (someone who stood there
// while it learnt and has left, a moved chair): the background pass then
// takes it in. Once past absorbSeconds the count goes on while the pixel
// stays unchanged, matte or not, so the taking in finishes. A pixel counts
// as unchanged only while nothing moves near it either (the share of moved
// texels in the matte's coarse blocks around it): a person who strolls in
// place in a striped shirt leaves the stripes' pixels the same, but not the
// shirt's edges. Where the person network sees a person (personHolds, g of
// the join pass's target) nothing counts as still, whatever came first:
// people who stop and talk, or stood there from the first frame, stay out
// of the background.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D stillTex;       // last frame's
uniform sampler2D matteTex;       // this frame's matte
uniform sampler2D backgroundTex;
uniform sampler2D stateTex;
uniform float stillRate;
uniform float sigmaFloor;
uniform float dt;
uniform float absorbSeconds;
uniform float learnSeconds;
uniform float earlySeconds;        // after learning: the early time ...
uniform float earlyAbsorbSeconds;  // ... with its shorter still time
uniform int motionLevel;   // blocks of 2^motionLevel texels across, whose means ...
uniform sampler2D movedBlocks;   // ... this holds (the matte's)
uniform sampler2D earlyBlocks;   // the same of 2^(motionLevel - kEarlyLevels) texels
uniform sampler2D ghostBlocks;   // the same of 2^kGhostLevel texels
uniform sampler2D joinedTex;     // this frame's join (g: the network's person)
uniform float personHolds;
const float kPersonHeld = 0.5;   // the network's probability ...
const float kHeldShare = 0.3;    // ... and the matte's share of the blocks around
const float kMovedShare = 0.03;
const int kEarlyLevels = 2;
const float kGhostShare = 0.4;   // of the early still time, see below

// Where the matte was on while the model learnt (b of the matte), in the
// blocks of 2^kGhostLevel texels across around the texel: someone moved
// there then, and what stood still of them may be in the background too.
const int kGhostLevel = 3;
// The greatest of each channel over the 3 x 3 blocks around texel p, of
// 2^level texels across, whose means `blocks` holds.
vec4 BlockMax( sampler2D blocks, ivec2 p, int level )
{
    ivec2 block = p >> level;
    ivec2 lastBlock = textureSize( blocks, 0 ) - 1;
    vec4 b = vec4( 0.0 );
    for( int y = -1; y <= 1; ++y )
        for( int x = -1; x <= 1; ++x )
            b = max( b, texelFetch( blocks, clamp( block + ivec2( x, y ), ivec2( 0 ), lastBlock ), 0 ) );
    return b;
}
bool NearLearntForeground( sampler2D blocks, ivec2 p )
{
    return BlockMax( blocks, p, kGhostLevel ).b > 0.05;
}
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( smallTex, p, 0 );
    vec4 s = texelFetch( stillTex, p, 0 );
    if( c.a < 0.5 )
    {
        fragColor = fxFiniteFloat( s );
        return;
    }
    vec4 st = texelFetch( stateTex, ivec2( 0 ), 0 );
    if( st.g < 0.5 )
    {
        fragColor = vec4( c.rgb, 0.0 );   // learning begins
        return;
    }
    float sigma = sqrt( max( texelFetch( backgroundTex, p, 0 ).a, 0.0 ) + sigmaFloor * sigmaFloor );
    vec3 d = c.rgb - s.rgb;
    // Early on, only the blocks of a finer level nearby count.
    bool early = st.r < learnSeconds + earlySeconds;
    int level = early ? max( motionLevel - kEarlyLevels, 0 ) : motionLevel;
    float moved = early ? BlockMax( earlyBlocks, p, level ).g : BlockMax( movedBlocks, p, level ).g;
    vec4 m = texelFetch( matteTex, p, 0 );
    bool on = m.r > 0.5;
    // The still time from which the background pass takes the pixel in.
    // Early on, where someone moved while the model learnt, steady foreground
    // is most likely what it learnt of them and they have since left: it
    // needs only to hold still itself, as its owner still walks nearby, and
    // for a shorter time (the background pass does the same).
    bool ghost = early && NearLearntForeground( ghostBlocks, p );
    float absorbAfter = early ? min( earlyAbsorbSeconds * ( ghost ? kGhostShare : 1.0 ), absorbSeconds ) : absorbSeconds;
    bool unchanged = sqrt( dot( d, d ) / 3.0 ) < 2.5 * sigma && ( ghost || moved < kMovedShare );
    // Only where the matte has a person's body around the texel (a share of
    // the coarse blocks around it): a speck on a picture the network takes
    // for a person would never be freed.
    bool person = personHolds > 0.5 && texelFetch( joinedTex, p, 0 ).g > kPersonHeld &&
                  BlockMax( movedBlocks, p, motionLevel ).r > kHeldShare;
    float seconds = unchanged && !person && ( on || s.a > absorbAfter ) ? s.a + dt : 0.0;
    fragColor = fxFiniteFloat( vec4( mix( s.rgb, c.rgb, stillRate ), min( seconds, 1e4 ) ) );
}
