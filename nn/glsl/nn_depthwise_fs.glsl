#version 410 core
// Depthwise convolution (KH x KW, stride STRIDE, SAME padding PAD_T, PAD_L):
// output slice o from input slice o alone. Weights: one texel per slice and
// tap at weightBase + o * KH * KW + ky * KW + kx.

void main()
{
    int o, x, y;
    if( !nnOutput( o, x, y ) )
    {
        fragColor = vec4( 0.0 );
        return;
    }
    vec4 acc = nnWeight( biasBase + o );
    int w = weightBase + o * KH * KW;
    for( int ky = 0; ky < KH; ++ky )
    {
        int iy = y * STRIDE + ky - PAD_T;
        if( iy < 0 || iy >= IN_H ) continue;
        for( int kx = 0; kx < KW; ++kx )
        {
            int ix = x * STRIDE + kx - PAD_L;
            if( ix < 0 || ix >= IN_W ) continue;
            acc += nnWeight( w + ky * KW + kx ) * nnRead( o, ix, iy );
        }
    }
    fragColor = nnFinish( acc, o, x, y );
}
