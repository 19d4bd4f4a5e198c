#version 410 core
// Two 1x1 convolutions on a 1 x 1 tensor in one pass (the fully connected
// pair of an attention block): output slice o = ACT2( B * ACT( A * x + a ) + b ).
// Each fragment computes the whole hidden vector (HID_C channels in
// HID_SLICES slices) itself: at these sizes that is cheaper than a pass.
// A's weights at weightBase / biasBase, B's at weightBase2 / biasBase2, both
// in nn_conv_fs's order.
uniform int weightBase2;
uniform int biasBase2;

void main()
{
    int o, x, y;
    if( !nnOutput( o, x, y ) )
    {
        fragColor = vec4( 0.0 );
        return;
    }
    vec4 acc = nnWeight( biasBase2 + o );
    for( int h = 0; h < HID_SLICES; ++h )
    {
        vec4 hidden = nnWeight( biasBase + h );
        int w = weightBase + h * IN_SLICES * 4;
        for( int i = 0; i < IN_SLICES; ++i )
            hidden += nnMatVec( w + 4 * i, nnInCount( i ), nnRead( i, 0, 0 ) );
        hidden = nnAct( ACT, hidden );
        int count = h == HID_SLICES - 1 ? HID_C - 4 * ( HID_SLICES - 1 ) : 4;
        acc += nnMatVec( weightBase2 + ( o * HID_SLICES + h ) * 4, count, hidden );
    }
    fragColor = nnAct( ACT2, acc );
}
