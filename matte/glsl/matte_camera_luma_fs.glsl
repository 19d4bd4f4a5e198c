#version 410 core
// The camera fit's finest pyramid level from the analysis picture: luma,
// whether the texel is valid (finite, alpha on) and whether the last matte
// called it stage (see matte_camera.glsl for the layout). An invalid texel
// is all zeros, so nothing of it reaches a fit.
out vec4 fragColor;
uniform sampler2D smallTex;
uniform sampler2D matteTex;   // last frame's matte (r > 0.5 foreground), same size
uniform int haveMatte;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( smallTex, p, 0 );
    bool valid = c.a >= 0.5 && !any( isnan( c ) ) && !any( isinf( c ) );
    float foreground = haveMatte != 0 ? texelFetch( matteTex, p, 0 ).r : 0.0;
    fragColor = valid ? vec4( CameraLuma( c.rgb ), 1.0, foreground > 0.5 ? 0.0 : 1.0, 1.0 )
                      : vec4( 0.0 );
}
