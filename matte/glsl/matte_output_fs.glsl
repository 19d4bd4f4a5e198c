// The output at full size (after the effect header: inputTexture, i_uv, the
// parameter uniforms). The matte is the guided filter's q = A * luma + B with
// A and B read bilinearly, its contrast set by the softness; where the matte
// (before the filter) is on all around (edge's b), it stays on (the filter's
// linear model in luma drops dark parts such as shoes). "Output": the
// input with alpha times the matte, premultiplied; "Matte": the matte as
// opaque grey; "Background": the learnt background, opaque. Without an
// analysis (targets not there yet) the input passes through.
uniform vec2 maxUV;
uniform sampler2D edgeTex;
uniform sampler2D backgroundTex;
uniform float haveMatte;
uniform float edgeGain;
// The filtered matte's level that maps to a half matte: above 0.5, so the
// edge sits tight on the person rather than half a texel out.
const float kEdgeLevel = 0.65;
void main()
{
    vec4 c = texture( inputTexture, i_uv );
    c = any( isnan( c ) ) || any( isinf( c ) ) ? vec4( 0.0 ) : c;
    if( haveMatte < 0.5 )
    {
        fragColor = c;
        return;
    }
    vec2 puv = i_uv / maxUV;
    vec3 abi = texture( edgeTex, puv ).rgb;
    float luma = dot( c.rgb, vec3( 0.299, 0.587, 0.114 ) );
    float m = clamp( ( abi.x * luma + abi.y - kEdgeLevel ) * edgeGain + 0.5, 0.0, 1.0 );
    m = max( m, abi.z );
    int view = int( View + 0.5 );
    if( view == 1 )
        fragColor = vec4( vec3( m ), 1.0 );
    else if( view == 2 )
        fragColor = vec4( clamp( texture( backgroundTex, puv ).rgb, 0.0, 1.0 ), 1.0 );
    else
        fragColor = c * m;
}
