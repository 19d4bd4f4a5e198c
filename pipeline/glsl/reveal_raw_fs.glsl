#version 410 core
// Per pixel of the stabilised input: 1 where it changed since the last frame
// (luma, or alpha weighted 0.8, by at least the threshold), else 0. The
// reveal counts these over each 3 x 3 neighbourhood.
out vec4 fragColor;
uniform sampler2D curTex;   // stabilised input of this frame
uniform sampler2D prevTex;  // stabilised input of the last frame
uniform float thr;
float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( curTex, p, 0 );
    vec4 d = texelFetch( prevTex, p, 0 );
    fragColor = vec4( step( thr, max( abs( luma( c.rgb ) - luma( d.rgb ) ), abs( c.a - d.a ) * 0.8 ) ) );
}
