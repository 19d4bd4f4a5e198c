#version 410 core
// The full search at the coarsest pyramid level: texel (i, j) of a
// (2 radius + 1)^2 target tries the offset (i - radius, j - radius) level
// texels, the mean robust cost (each difference in caps, at most 1) of the
// picture against the reference moved by it. Both weightings are summed:
// r the cost over texels the last matte called stage in both frames, g over
// every valid texel; b the picture's stage share (of its valid texels), a
// its valid share. An offset that leaves under 40% of the texels to compare
// costs 1.
out vec4 fragColor;
uniform sampler2D curTex;   // picture, coarsest level
uniform sampler2D refTex;   // reference (last frame), same level
uniform int radius;
void main()
{
    ivec2 k = ivec2( gl_FragCoord.xy ) - radius;
    ivec2 size = textureSize( curTex, 0 );
    float valid = 0.0, stage = 0.0;
    vec4 acc = vec4( 0.0 );   // stage cost, stage weight, all cost, all weight
    for( int y = 0; y < size.y; ++y )
        for( int x = 0; x < size.x; ++x )
        {
            vec4 c = texelFetch( curTex, ivec2( x, y ), 0 );
            valid += c.g;
            stage += c.b;
            ivec2 s = ivec2( x, y ) - k;
            if( any( lessThan( s, ivec2( 0 ) ) ) || any( greaterThanEqual( s, size ) ) )
                continue;
            vec4 r = texelFetch( refTex, s, 0 );
            float e = min( abs( PyramidLuma( c ) - PyramidLuma( r ) ) / kCameraCap, 1.0 );
            float ws = c.b * r.b, wa = c.g * r.g;
            acc += vec4( e * ws, ws, e * wa, wa );
        }
    float costStage = acc.y > max( 0.4 * stage, 2.0 ) ? acc.x / acc.y : 1.0;
    float costAll = acc.w > max( 0.4 * valid, 2.0 ) ? acc.z / acc.w : 1.0;
    fragColor = vec4( costStage, costAll, stage / max( valid, 1e-6 ),
                      valid / float( size.x * size.y ) );
}
