#version 410 core
// The stage as this frame shows it, for the clean pass and the matte's edge
// at full size (the output pass): rgb the background under this frame's
// light, read where the shift pass found it; a the noise variance of one
// output pixel: the background's (of a texel's mean) under the light, times
// the pixels in a texel, with the floor.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D backgroundTex;
uniform sampler2D lightTex;
uniform sampler2D shiftTex;
uniform int block;
uniform float pixelArea;       // output pixels per analysis texel
uniform float sigmaFloor;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 b = BackgroundAt( backgroundTex, shiftTex, p, block );
    vec4 light = BlockAt( lightTex, p, block );
    fragColor = fxFiniteHalf( vec4( UnderLight( b.rgb, light ),
                                    VarianceUnderLight( b.a, light ) * pixelArea +
                                        sigmaFloor * sigmaFloor ) );
}
