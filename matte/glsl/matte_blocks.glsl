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
// The background's noise variance under a block's light: a camera's noise
// scales with what dims the picture, so where the light's gain is below 1
// the variance learnt before shrinks with its square (down to a quarter),
// and the walkers, darkened with the stage, still stand out of the noise
// until the model has learnt the new level. Gains above 1 leave it be.
float VarianceUnderLight( float variance, vec4 light )
{
    float g = clamp( dot( light.rgb, vec3( 0.299, 0.587, 0.114 ) ), 0.5, 1.0 );
    return max( variance, 0.0 ) * g * g;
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
