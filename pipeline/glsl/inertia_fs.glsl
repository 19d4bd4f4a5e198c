#version 410 core
// Inertia low-pass for big outputs: the spring displacement averaged over the
// same 9-tap golden-angle disc the effect shader uses per pixel otherwise.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D physTex;
uniform float aspYX;  // output height / width
void main()
{
    vec2 dm = vec2( 0.0 );
    float wsum = 0.0;
    for( int k = 0; k < 9; ++k )
    {
        float an = 2.39996 * float( k );
        float rr = k == 0 ? 0.0 : 0.04 * sqrt( float( k ) / 8.0 );
        vec2 o = vec2( cos( an ) * rr * aspYX, sin( an ) * rr );
        float w = k == 0 ? 2.0 : 1.0;
        dm += w * texture( physTex, clamp( uv + o, 0.0, 1.0 ) ).ba;
        wsum += w;
    }
    fragColor = vec4( dm / wsum, 0.0, 1.0 );
}
