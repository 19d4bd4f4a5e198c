#version 410 core
// Which blocks of the output hold an edge: 1 where the guided filter's A
// (edge's r) is above the output pass's cut anywhere the block's pixels read
// it (its blockSize x blockSize analysis texels and one texel around, as
// the bilinear read reaches), else 0. The output draws its full score only
// on those blocks.
out vec4 fragColor;
uniform sampler2D edgeTex;
uniform int blockSize;
uniform float cut;
void main()
{
    ivec2 size = textureSize( edgeTex, 0 );
    ivec2 first = max( ivec2( gl_FragCoord.xy ) * blockSize - 1, ivec2( 0 ) );
    ivec2 end = min( ivec2( gl_FragCoord.xy ) * blockSize + blockSize + 1, size );
    float most = 0.0;
    for( int y = first.y; y < end.y; ++y )
        for( int x = first.x; x < end.x; ++x )
            most = max( most, abs( texelFetch( edgeTex, ivec2( x, y ), 0 ).r ) );
    // A NaN compares false: such a block takes the full score, which copes.
    fragColor = vec4( most <= cut ? 0.0 : 1.0 );
}
