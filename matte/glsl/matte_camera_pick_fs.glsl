#version 410 core
// The coarse estimate (1 x 1) from the full search: the offset of least
// cost (no offset on a tie), refined to a fraction of a texel by a parabola
// through its neighbours' costs, in analysis texels. A least cost that is
// not clearly below the mean cost (a level with nothing on it to match, or
// noise) gives no offset: the finer levels start from 0. The fit leaves the
// matte's foreground out where the picture is mostly stage, and takes every
// valid texel otherwise (a pan paints the whole stage as foreground).
// Written: rg the offset, b 1 when the matte is used, a the stage share.
out vec4 fragColor;
uniform sampler2D searchTex;
uniform int radius;
uniform float scale;          // analysis texels per coarsest-level texel
uniform float matteShare;     // stage share from which the matte is used
const float kClear = 0.5;     // the least cost against the mean, to move
float Cost( ivec2 k, bool useMatte )
{
    vec4 c = texelFetch( searchTex, k, 0 );
    return useMatte ? c.r : c.g;
}
void main()
{
    vec4 centre = texelFetch( searchTex, ivec2( radius ), 0 );
    bool useMatte = centre.b >= matteShare;
    int n = 2 * radius + 1;
    ivec2 best = ivec2( radius );
    float bestCost = Cost( best, useMatte ), mean = 0.0;
    for( int y = 0; y < n; ++y )
        for( int x = 0; x < n; ++x )
        {
            float c = Cost( ivec2( x, y ), useMatte );
            mean += c / float( n * n );
            if( c < bestCost - 1e-4 )
            {
                bestCost = c;
                best = ivec2( x, y );
            }
        }
    if( bestCost > kClear * mean )
        best = ivec2( radius );
    bestCost = Cost( best, useMatte );
    vec2 sub = vec2( 0.0 );
    for( int axis = 0; axis < 2; ++axis )
    {
        if( best[axis] <= 0 || best[axis] >= n - 1 )
            continue;
        ivec2 step = axis == 0 ? ivec2( 1, 0 ) : ivec2( 0, 1 );
        float lo = Cost( best - step, useMatte ), hi = Cost( best + step, useMatte );
        float curve = lo - 2.0 * bestCost + hi;
        if( curve > 1e-6 )
            sub[axis] = clamp( 0.5 * ( lo - hi ) / curve, -0.5, 0.5 );
    }
    vec2 d = ( vec2( best - radius ) + sub ) * scale;
    fragColor = fxFiniteFloat( vec4( d, useMatte ? 1.0 : 0.0, centre.b ) );
}
