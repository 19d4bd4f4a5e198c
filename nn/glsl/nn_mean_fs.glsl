#version 410 core
// Global mean: the 1 x 1 output slice o is the mean of input slice o over
// the whole IN_W x IN_H picture (the squeeze of each attention block).
// llvmpipe ends a loop after 65535 iterations in one invocation (the inner
// loop's count adds up across the outer one), so the runner takes no mean
// over more than 65535 pixels (the model's largest is 128 x 128).

void main()
{
    int o, x, y;
    if( !nnOutput( o, x, y ) )
    {
        fragColor = vec4( 0.0 );
        return;
    }
    vec4 sum = vec4( 0.0 );
    for( int iy = 0; iy < IN_H; ++iy )
    {
        vec4 row = vec4( 0.0 );
        for( int ix = 0; ix < IN_W; ++ix ) row += nnRead( o, ix, iy );
        sum += row;
    }
    fragColor = sum * ( 1.0 / float( IN_W * IN_H ) );
}
