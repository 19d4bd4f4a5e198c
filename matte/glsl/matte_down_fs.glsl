#version 410 core
// The input picture at analysis size, box-filtered: each texel the mean of
// the input texels under its footprint, each weighted by how much of it the
// footprint covers. Along each axis the footprint's texels go in pairs from
// its far end, one bilinear tap per pair placed between them by their
// weights, so a grid of taps reads each texel once (1080p at 320 across:
// 3 x 3 taps for 6 x 6 texels; 4K: 6 x 6). A texel left over at the near end
// is read at its centre, which the filter pairs with the next texel of the
// footprint at weight 0. Past `taps` pairs (above 8K: kMatteDownMaxTaps) the taps take pairs spread
// evenly over the footprint. A texel that touches a NaN or infinite input
// value is marked invalid (a = 0) and the model leaves it alone this frame.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 picture;   // its part of the texture, in texels from the origin
uniform vec2 texel;     // one analysis texel in uv
const int kMatteDownMaxTaps = 8;   // as in matte_model.h
// Per axis: the most pairs of input texels a footprint spans, capped. A
// program built for one input size has them as constants (DOWN_TAPS): a
// software rasteriser runs loops of a known length several times faster.
#ifdef DOWN_TAPS
const ivec2 taps = DOWN_TAPS;
#else
uniform ivec2 taps;
#endif
// The tap of pair j (of n) along one axis for the footprint [a, b) in input
// texels: its position (in texels) and weight. Pairs run from the far end;
// past the footprint's own pairs the weight is 0 (and the tap reads a texel
// of the footprint); past n of them the taps take pairs spread evenly.
vec2 AxisTap( float a, float b, int j, int n )
{
    // Texels covered by less than 1/1000 are left out (as MatteDownTaps counts).
    int first = int( floor( a + 1e-3 ) );
    int last = int( ceil( b - 1e-3 ) ) - 1;
    int own = ( last - first + 2 ) >> 1;
    int k = own > n ? int( ( float( j ) + 0.5 ) * float( own ) / float( n ) ) : j;
    // The pair (i, i + 1); i is first - 1, outside, for a texel left over.
    int i = last - 1 - 2 * k;
    float c0 = clamp( min( float( i + 1 ), b ) - max( float( i ), a ), 0.0, 1.0 );
    float c1 = clamp( min( float( i + 2 ), b ) - max( float( i + 1 ), a ), 0.0, 1.0 );
    float w = c0 + c1;
    return w > 0.0 ? vec2( float( i ) + 0.5 + c1 / w, w ) : vec2( float( first ) + 0.5, 0.0 );
}
// One tap at pos (in input texels), kept half a texel inside the picture so
// linear filtering never blends in what the host keeps beyond it (at the
// last texel's centre that comes in at weight 0; pairs from the far end put
// no tap there unless a footprint is one texel across).
vec4 Tap( vec2 pos, vec2 size )
{
    return texture( inputTexture, clamp( pos, vec2( 0.5 ), picture - 0.5 ) / size );
}
void main()
{
    vec2 size = vec2( textureSize( inputTexture, 0 ) );
    vec2 scale = picture * texel;   // input texels per analysis texel
    vec2 a = floor( gl_FragCoord.xy ) * scale;
    vec2 b = a + scale;
    // Each pair's tap across, once.
    vec2 tx[kMatteDownMaxTaps];
    for( int x = 0; x < kMatteDownMaxTaps; ++x )
        tx[x] = AxisTap( a.x, b.x, x, taps.x );
    // NaN and infinity carry through the weighted sum.
    vec4 sum = vec4( 0.0 );
    float total = 0.0;
    for( int y = 0; y < taps.y; ++y )
    {
        vec2 ty = AxisTap( a.y, b.y, y, taps.y );
        for( int x = 0; x < taps.x; ++x )
        {
            sum += tx[x].y * ty.y * Tap( vec2( tx[x].x, ty.x ), size );
            total += tx[x].y * ty.y;
        }
    }
    bool bad = any( isnan( sum ) ) || any( isinf( sum ) );
    fragColor = bad ? vec4( 0.0 ) : vec4( clamp( sum.rgb / total, 0.0, 4.0 ), 1.0 );
}
