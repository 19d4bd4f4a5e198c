// Per-block values (the light and shift passes' targets, one texel per
// `blockSize` x `blockSize` analysis texels) at analysis texel p, read
// bilinearly between block centres; and a background colour under a
// block's light (rgb the gain of each channel, a the offset).
vec4 BlockAt( sampler2D blocks, ivec2 p, int blockSize )
{
    return texture( blocks, ( vec2( p ) + 0.5 ) / float( blockSize ) / vec2( textureSize( blocks, 0 ) ) );
}
vec3 UnderLight( vec3 background, vec4 light )
{
    return clamp( background * light.rgb + light.a, 0.0, 1.0 );
}
