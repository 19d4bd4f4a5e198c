#version 410 core
// Block means: each texel the mean of the factor x factor source texels it
// covers (fewer where the source ends). The source may hold block means
// itself: its texels all stand for the same number of picture texels but
// the last column and row, which stand for lastWeight of that; each texel
// counts with its weight, so the result is the exact mean of the picture
// texels below it.
out vec4 fragColor;
uniform sampler2D source;
uniform ivec2 sourceSize;   // texels in use, from the origin
uniform int factor;
uniform vec2 lastWeight;
void main()
{
    ivec2 first = ivec2( gl_FragCoord.xy ) * factor;
    ivec2 end = min( first + factor, sourceSize );
    vec4 sum = vec4( 0.0 );
    float weight = 0.0;
    for( int y = first.y; y < end.y; ++y )
    {
        vec4 row = vec4( 0.0 );
        float rowWeight = 0.0;
        for( int x = first.x; x < end.x; ++x )
        {
            float w = x == sourceSize.x - 1 ? lastWeight.x : 1.0;
            row += w * texelFetch( source, ivec2( x, y ), 0 );
            rowWeight += w;
        }
        float w = y == sourceSize.y - 1 ? lastWeight.y : 1.0;
        sum += w * row;
        weight += w * rowWeight;
    }
    fragColor = sum / max( weight, 1e-30 );
}
