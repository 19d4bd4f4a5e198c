// The estimate a refinement starts from (analysis texels): a level's
// estimate texel, or (addOffset) last frame's offset of the picture against
// the stage (texel 0 of the camera's result) plus this frame's motion.
vec2 CameraStart( sampler2D startTex, sampler2D offsetTex, int addOffset )
{
    vec4 start = texelFetch( startTex, ivec2( 0 ), 0 );
    if( addOffset == 0 )
        return start.rg;
    return texelFetch( offsetTex, ivec2( 0 ), 0 ).rg + CameraMotion( start );
}
