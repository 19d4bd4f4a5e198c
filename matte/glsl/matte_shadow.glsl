// How much a picture colour c looks like a cast shadow on the background
// colour b (0..1): darker than b within a band whose darkest end is the
// fraction `low` of it, and keeping b's chromaticity (normalised rgb) to
// within what noise of deviation `sigma` moves it (dark colours more).
float ShadowLikeness( vec3 c, vec3 b, float sigma, float low )
{
    const vec3 kShadowLuma = vec3( 0.299, 0.587, 0.114 );
    float lc = dot( c, kShadowLuma ), lb = dot( b, kShadowLuma );
    if( lb < 0.03 ) return 0.0;   // too dark to tell chromaticity
    float ratio = lc / lb;
    float band = smoothstep( low - 0.05, low + 0.05, ratio ) *
                 ( 1.0 - smoothstep( 0.93, 0.99, ratio ) );
    vec3 nc = c / max( c.r + c.g + c.b, 1e-3 );
    vec3 nb = b / max( b.r + b.g + b.b, 1e-3 );
    float tol = 0.02 + 1.5 * sigma / max( c.r + c.g + c.b, 0.06 );
    return band * ( 1.0 - smoothstep( tol, 2.0 * tol, length( nc - nb ) ) );
}
