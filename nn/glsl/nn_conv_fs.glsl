#version 410 core
// Dense convolution (KH x KW, stride STRIDE, SAME padding PAD_T, PAD_L) of
// IN_SLICES input slices: one output slice (four channels) per fragment.
// With TRANSPOSE: the transposed convolution whose kernel equals its stride
// (each input texel makes one STRIDE x STRIDE block of the output, no
// overlap), so each output texel meets one tap. FLIP_OUT: see nnOutput.
// Weights: for output slice o, tap (ky, kx) and input slice i, a 4 x 4
// matrix at weightBase + ((o * KH + ky) * KW + kx) * IN_SLICES * 4 + i * 4;
// with ROWS (fewer than four outputs) its first OUT_C texels are rows, one
// per output channel.

// The contribution of input slice i (value v) with the block at `index`.
vec4 convTerm( int index, int i, vec4 v )
{
#if ROWS
    vec4 r = vec4( 0.0 );
    r.x = dot( nnWeight( index ), v );
    if( OUT_C > 1 ) r.y = dot( nnWeight( index + 1 ), v );
    if( OUT_C > 2 ) r.z = dot( nnWeight( index + 2 ), v );
    return r;
#else
    return nnMatVec( index, nnInCount( i ), v );
#endif
}

void main()
{
    int o, x, y;
    if( !nnOutput( o, x, y ) )
    {
        fragColor = vec4( 0.0 );
        return;
    }
    vec4 acc = nnWeight( biasBase + o );
#if TRANSPOSE
    int ky = ( y + PAD_T ) % STRIDE, kx = ( x + PAD_L ) % STRIDE;
    int iy = ( y + PAD_T ) / STRIDE, ix = ( x + PAD_L ) / STRIDE;
    int w = weightBase + ( ( o * KH + ky ) * KW + kx ) * IN_SLICES * 4;
    for( int i = 0; i < IN_SLICES; ++i )
        acc += convTerm( w + 4 * i, i, nnRead( i, ix, iy ) );
#else
    for( int ky = 0; ky < KH; ++ky )
    {
        int iy = y * STRIDE + ky - PAD_T;
        if( iy < 0 || iy >= IN_H ) continue;
        for( int kx = 0; kx < KW; ++kx )
        {
            int ix = x * STRIDE + kx - PAD_L;
            if( ix < 0 || ix >= IN_W ) continue;
            int w = weightBase + ( ( o * KH + ky ) * KW + kx ) * IN_SLICES * 4;
            for( int i = 0; i < IN_SLICES; ++i )
                acc += convTerm( w + 4 * i, i, nnRead( i, ix, iy ) );
        }
    }
#endif
    fragColor = nnFinish( acc, o, x, y );
}
