#version 410 core
// One Gauss-Newton step of a translation fit at one pyramid level, summed
// per block of `block` x `block` level texels (every `stride`th texel): the
// picture at x against the reference at x - d (bilinear), d the estimate to
// start from, residual r = picture - reference, gradient g the picture's. Each residual counts with Tukey's weight w, so
// walkers and what the matte calls foreground do not drag the fit. Two
// texels per block: even x (sum w gx gx, sum w gx gy, sum w gy gy, sum w),
// odd x (sum w gx r, sum w gy r, sum v cost(r), sum v), v the texel's own
// weight (valid, or stage when the matte is used, in both pictures).
out vec4 fragColor;
uniform sampler2D curTex;      // picture, this level
uniform sampler2D refTex;      // reference, this level (or the colour model)
uniform sampler2D startTex;
uniform sampler2D offsetTex;
uniform sampler2D coarseTex;   // the coarse estimate: b 1 when the matte is used
uniform int addOffset;
uniform int refColour;         // the reference is a colour picture, every texel valid
uniform int block;
uniform int stride;
uniform float scale;           // analysis texels per level texel
void main()
{
    ivec2 o = ivec2( gl_FragCoord.xy );
    int second = o.x & 1;
    ivec2 first = ivec2( o.x >> 1, o.y ) * block;
    ivec2 size = textureSize( curTex, 0 );
    ivec2 end = min( first + block, size );
    vec2 refSize = vec2( textureSize( refTex, 0 ) );
    vec2 d = CameraStart( startTex, offsetTex, addOffset ) / scale;
    bool useMatte = texelFetch( coarseTex, ivec2( 0 ), 0 ).b > 0.5;
    vec4 a = vec4( 0.0 ), b = vec4( 0.0 );
    // Each sample sits on the corner of four texels (x, y) .. (x + 1, y + 1):
    // their bilinear mean is the picture there and one gather of their luma
    // its gradient, a central difference across the corner.
    vec2 levelSize = vec2( size );
    ivec2 last = min( end, size - 1 );
    for( int y = first.y; y < last.y; y += stride )
        for( int x = first.x; x < last.x; x += stride )
        {
            vec2 p = vec2( x, y ) + 1.0;
            vec4 c = textureLod( curTex, p / levelSize, 0.0 );
            float wc = useMatte ? c.b : c.g;
            vec2 at = p - d;
            if( wc <= 0.0 || c.g < 0.5 || any( lessThan( at, vec2( 0.5 ) ) ) ||
                any( greaterThan( at, refSize - 0.5 ) ) )
                continue;
            vec4 s = textureLod( refTex, at / refSize, 0.0 );
            float lr = refColour != 0 ? CameraLuma( s.rgb ) : PyramidLuma( s );
            float wr = refColour != 0 ? 1.0 : ( useMatte ? s.b : s.g );
            float v = wc * wr;
            if( v <= 0.0 || isnan( lr ) || isinf( lr ) )
                continue;
            // The gradient of both pictures, averaged (each from one gather
            // of the texels around its point): the step then lands closer to
            // the answer than with either alone on sharp edges.
            vec4 q = textureGather( curTex, p / levelSize, 0 ) / c.g;
            vec4 e;
            if( refColour != 0 )
            {
                vec2 uv = at / refSize;
                e = vec4( kCameraLuma.r ) * textureGather( refTex, uv, 0 ) +
                    vec4( kCameraLuma.g ) * textureGather( refTex, uv, 1 ) +
                    vec4( kCameraLuma.b ) * textureGather( refTex, uv, 2 );
            }
            else
            {
                e = textureGather( refTex, at / refSize, 0 ) / max( s.g, 1e-3 );
            }
            q = 0.5 * ( q + e );
            float gx = 0.5 * ( q.y + q.z - q.x - q.w );
            float gy = 0.5 * ( q.x + q.y - q.z - q.w );
            float r = PyramidLuma( c ) - lr;
            float w = v * CameraWeight( r );
            a += w * vec4( gx * gx, gx * gy, gy * gy, 1.0 );
            b += vec4( w * gx * r, w * gy * r, v * CameraCost( r ), v );
        }
    fragColor = second == 0 ? a : b;
}
