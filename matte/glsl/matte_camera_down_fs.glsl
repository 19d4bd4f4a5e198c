#version 410 core
// One pyramid level from the next finer one: each texel the binomial
// 1 3 3 1 filter of the 4 x 4 finer texels around its 2 x 2 (four bilinear
// taps), so that what is finer than the level does not alias into it and
// the level shifts smoothly with the picture. Luma stays multiplied by the
// valid share, so invalid texels add nothing. With `colourSource` the
// source is a colour picture (the background model: every finite texel
// valid and stage).
out vec4 fragColor;
uniform sampler2D source;
uniform int colourSource;
void main()
{
    vec2 texel = 1.0 / vec2( textureSize( source, 0 ) );
    vec2 corner = floor( gl_FragCoord.xy ) * 2.0;
    vec4 sum = vec4( 0.0 );
    for( int k = 0; k < 4; ++k )
    {
        vec2 at = corner + vec2( ( k & 1 ) != 0 ? 1.75 : 0.25, ( k & 2 ) != 0 ? 1.75 : 0.25 );
        vec4 s = textureLod( source, at * texel, 0.0 );
        if( colourSource != 0 )
        {
            bool ok = !any( isnan( s.rgb ) ) && !any( isinf( s.rgb ) );
            s = ok ? vec4( CameraLuma( s.rgb ), 1.0, 1.0, 1.0 ) : vec4( 0.0 );
        }
        sum += s;
    }
    fragColor = vec4( 0.25 * sum.rgb, 1.0 );
}
