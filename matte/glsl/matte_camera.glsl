// ------------------------------------------------------------- camera motion
// What every pass of the camera fit shares (matte_camera.cpp): the luma of a
// colour, the robust cost of a difference, the confidence below which a fit
// is not taken, and the start of a fit (a level's estimate, or last frame's
// offset against the stage plus this frame's motion).
//
// Pyramid texels: r luma times g, g the share of valid texels below
// (finite, alpha on), b the share the last matte called stage, a 1. Estimate texels (1 x 1): rg an offset in analysis texels with
// picture(x) ~ reference(x - rg); b the fit's confidence (the coarse search
// writes 1 there when the fit leaves the matte's foreground out, 0 when it
// takes every valid texel); a the mean robust cost (the coarse search: the
// picture's stage share).
const vec3 kCameraLuma = vec3( 0.299, 0.587, 0.114 );
const float kCameraCap = 0.15;       // a luma difference counts at most this much (walkers)
const float kCameraMinConf = 0.2;    // a fit below this confidence moves nothing
float CameraLuma( vec3 c ) { return dot( c, kCameraLuma ); }
// The luma of a pyramid texel.
float PyramidLuma( vec4 p ) { return p.g > 0.0 ? p.r / p.g : 0.0; }
// Tukey's weight of a residual: 1 at 0, falling to 0 at the cap.
float CameraWeight( float r )
{
    float u = r / kCameraCap;
    float v = max( 1.0 - u * u, 0.0 );
    return v * v;
}
// Squared residual in caps, at most 1: the robust cost the residual reports.
float CameraCost( float r )
{
    float u = r / kCameraCap;
    return min( u * u, 1.0 );
}
// The motion an estimate texel stands for: none when the fit was not sure.
vec2 CameraMotion( vec4 estimate )
{
    return estimate.b >= kCameraMinConf ? estimate.rg : vec2( 0.0 );
}
