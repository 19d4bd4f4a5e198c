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
// The background (rgb colour, a noise variance) at analysis texel p, read
// where the shift pass found the stage on p's block now (a camera that
// shakes moves it by a texel or so).
vec4 BackgroundAt( sampler2D background, sampler2D shifts, ivec2 p, int blockSize )
{
    vec2 shift = BlockAt( shifts, p, blockSize ).rg;
    return dot( shift, shift ) > 1e-4
               ? texture( background, ( vec2( p ) + 0.5 - shift ) / vec2( textureSize( background, 0 ) ) )
               : texelFetch( background, p, 0 );
}
