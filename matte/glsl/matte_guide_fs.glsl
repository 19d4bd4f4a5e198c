#version 410 core
// The guided filter at analysis size, in three kinds of box passes (one
// program each, chosen by a define):
//   GUIDE_STATS  horizontal box means of (I, p, I*p, I*I), I the
//                foreground score of each texel as far as the background
//                model is trusted, p the matte the filter takes (the join
//                pass's r and a: src and matteTex are both its target);
//   GUIDE_COEF   the vertical box means of those and from them the
//                coefficients a = cov(I, p) / (var(I) + eps), b = mean(p) - a * mean(I);
//   otherwise    a box mean along `dir` of a texture's rg (the coefficients);
//                with `interior` set it also writes into b where the matte
//                (before the filter) is on at the texel and its four
//                neighbours (the least of the five), and into a the texel's
//                foreground score (rawTex).
// The output pass applies the box-averaged (A, B) at full size, q = A * I + B
// with I the score of each output pixel against the stage, so the matte's
// edge follows where the picture departs from the stage at full size (a thin
// limb, the gap between two people), and keeps the matte on where b says the
// matte is on all around.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
uniform sampler2D matteTex;
uniform ivec2 dir;
uniform int radius;
uniform float eps;
uniform int interior;
uniform sampler2D rawTex;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    ivec2 last = textureSize( src, 0 ) - 1;
    vec4 sum = vec4( 0.0 );
    for( int k = -radius; k <= radius; ++k )
    {
        ivec2 q = clamp( p + k * dir, ivec2( 0 ), last );
#ifdef GUIDE_STATS
        float i = texelFetch( src, q, 0 ).r;
        float m = texelFetch( matteTex, q, 0 ).a;
        sum += vec4( i, m, i * m, i * i );
#else
        sum += texelFetch( src, q, 0 );
#endif
    }
    vec4 mean = sum / float( 2 * radius + 1 );
#ifdef GUIDE_COEF
    float varI = max( mean.w - mean.x * mean.x, 0.0 );
    float cov = mean.z - mean.x * mean.y;
    float a = cov / ( varI + eps );
    fragColor = fxFiniteHalf( vec4( a, mean.y - a * mean.x, 0.0, 1.0 ) );
#else
    if( interior == 1 )
    {
        float m = texelFetch( matteTex, p, 0 ).a;
        m = min( m, texelFetch( matteTex, clamp( p + ivec2( 1, 0 ), ivec2( 0 ), last ), 0 ).a );
        m = min( m, texelFetch( matteTex, clamp( p - ivec2( 1, 0 ), ivec2( 0 ), last ), 0 ).a );
        m = min( m, texelFetch( matteTex, clamp( p + ivec2( 0, 1 ), ivec2( 0 ), last ), 0 ).a );
        m = min( m, texelFetch( matteTex, clamp( p - ivec2( 0, 1 ), ivec2( 0 ), last ), 0 ).a );
        mean.b = m;
        mean.a = texelFetch( rawTex, p, 0 ).r;
    }
    fragColor = fxFiniteHalf( mean );
#endif
}
