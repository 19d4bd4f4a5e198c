#version 410 core
// The output drawn as blocks, one instance each (blocks.x across): a block
// whose edge flag (edgeBlocksTex) is not `wantEdge` folds to a point off
// the picture, so each pixel is drawn once, by the program its block needs.
// Corners as the full-screen quad's: i_uv from 0 to maxUV across the target.
uniform vec2 maxUV;
uniform ivec2 blocks;
uniform vec2 blockUV;    // a block's size as a share of the picture
uniform sampler2D edgeBlocksTex;
uniform float wantEdge;
out vec2 i_uv;
const vec2 kCorner[6] = vec2[6]( vec2( 0.0, 0.0 ), vec2( 1.0, 0.0 ), vec2( 1.0, 1.0 ),
                                 vec2( 0.0, 0.0 ), vec2( 1.0, 1.0 ), vec2( 0.0, 1.0 ) );
void main()
{
    ivec2 b = ivec2( gl_InstanceID % blocks.x, gl_InstanceID / blocks.x );
    bool edge = texelFetch( edgeBlocksTex, b, 0 ).r > 0.5;
    vec2 uv = min( ( vec2( b ) + kCorner[gl_VertexID] ) * blockUV, vec2( 1.0 ) );
    gl_Position = edge == ( wantEdge > 0.5 ) ? vec4( uv * 2.0 - 1.0, 0.0, 1.0 )
                                              : vec4( 2.0, 2.0, 2.0, 1.0 );
    i_uv = uv * maxUV;
}
