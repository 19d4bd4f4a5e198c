#version 410 core
// The network's input: the picture (the `picture` texels from the origin of
// inputTex, any size, rows bottom-up as GL stores them) reduced to
// OUT_W x OUT_H by an area filter, as the model's makers fed it: each output
// texel the mean of the picture texels its footprint covers, a texel the
// footprint covers in part weighted by the part covered (OpenCV's
// INTER_AREA where both axes shrink; where an axis grows, a texel's own
// value, or two blended across their edge). Done with texelFetch, so
// neither the host's filter settings nor a driver's filter precision change
// it. Each texel's rgb is clamped to 0..1 first, NaN taken as 0 (so +inf as
// 1, -inf as 0); tensor row 0 is the picture's top row.
//
// Cost: the footprint is picture / OUT texels along each axis (15 x 8.4 at
// 3840 x 2160), so a fragment reads up to ceil(footprint) + 1 texels along
// an axis, 16 x 10 at 4K. Past MAX_TAPS along an axis (pictures larger than
// 32 x OUT there, 8192 for the model) that axis takes MAX_TAPS point samples
// spread evenly over the footprint instead, so the cost stays bounded.
uniform sampler2D inputTex;
uniform ivec2 picture;
layout( location = 0 ) out vec4 fragColor;

vec3 inputTexel( int x, int y )
{
    vec3 v = texelFetch( inputTex, ivec2( x, y ), 0 ).rgb;
    // NaN fails every comparison: it becomes 0 here, as does -inf.
    return mix( vec3( 0.0 ), min( v, vec3( 1.0 ) ), greaterThanEqual( v, vec3( 0.0 ) ) );
}

// The footprint of output index q along an axis of n picture texels and
// `size` output texels: from a = q * n to b = a + n in units of 1 / size
// texel; `count` texels from `first` touch it.
struct Footprint
{
    int a, b, size, first, count;
};

Footprint footprintOf( int q, int n, int size )
{
    Footprint f;
    f.a = q * n;
    f.b = f.a + n;
    f.size = size;
    f.first = f.a / size;
    f.count = ( f.b - 1 ) / size - f.first + 1;
    return f;
}

// Tap k's texel and weight (the weights of an axis sum to 1).
int tapTexel( Footprint f, int k )
{
    return f.count > MAX_TAPS ? f.first + ( 2 * k + 1 ) * f.count / ( 2 * MAX_TAPS ) : f.first + k;
}

float tapWeight( Footprint f, int k )
{
    if( f.count > MAX_TAPS ) return 1.0 / float( MAX_TAPS );
    int i = f.first + k;
    return float( min( f.b, ( i + 1 ) * f.size ) - max( f.a, i * f.size ) ) / float( f.b - f.a );
}

void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    // Tensor row p.y counts from the picture's top, GL rows from its bottom.
    Footprint fx = footprintOf( p.x, picture.x, OUT_W );
    Footprint fy = footprintOf( OUT_H - 1 - p.y, picture.y, OUT_H );
    int nx = min( fx.count, MAX_TAPS ), ny = min( fy.count, MAX_TAPS );
    vec3 sum = vec3( 0.0 );
    for( int j = 0; j < MAX_TAPS; ++j )
    {
        if( j >= ny ) break;
        int y = tapTexel( fy, j );
        vec3 row = vec3( 0.0 );
        for( int k = 0; k < MAX_TAPS; ++k )
        {
            if( k >= nx ) break;
            row += inputTexel( tapTexel( fx, k ), y ) * tapWeight( fx, k );
        }
        sum += row * tapWeight( fy, j );
    }
    fragColor = vec4( sum, 0.0 );
}
