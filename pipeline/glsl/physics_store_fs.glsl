#version 410 core
// Writes the kept physics fields from the solved scratch values, one target
// per draw: stage 0 the spring velocity and this frame's signal, stage 1 the
// body velocity and the spring displacement (semi-implicit Euler step,
// within +-0.08 uv).
in vec2 uv;
out vec4 fragColor;
uniform sampler2D solveTex;  // rg body velocity, ba spring velocity (float)
uniform sampler2D fieldTex;  // mask field: g soft mask, a luma
uniform sampler2D physTex;   // last frame: ba displacement
uniform float dt;
uniform float warm;
uniform float stage;

void main()
{
    vec4 s = texelFetch( solveTex, ivec2( gl_FragCoord.xy ), 0 );
    vec2 vel = s.rg;
    vec2 sv = s.ba;
    vec4 v;
    if ( stage < 0.5 )
    {
        vec4 F = texture( fieldTex, uv );
        v = vec4( sv * warm, F.g, F.a );
    }
    else
    {
        vec4 Pp = texture( physTex, uv );
        vec2 D = clamp( Pp.ba + sv * dt, -0.08, 0.08 );
        v = vec4( vel, D * warm );
    }
    // Kept for the next frame: finite only.
    fragColor = fxFiniteHalf( v );
}
