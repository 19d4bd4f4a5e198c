#version 410 core
// Where the background model has seen the stage, per texel, for the join of
// the person network with it (see matte_join_fs.glsl):
//   r  1 where the model has seen the stage (learnt it with no person of
//      the network's near), rising to 1 over kSeenSeconds while the picture
//      there is steady, clear of people and matched by the background; 0
//      where it never has (a person stood there from the first frame)
//   g  1 where the network's person has been seen moving: the picture moved
//      at a texel of it, spread from there over the rest of the person a
//      few texels a frame, so a person who stands and talks is known as one
//      all over (within a body's length of the motion: kMarkReach per step,
//      so a person-like stage next to a walker is not marked by them); it
//      fades by half in a second (kMarkHold) unless motion renews
//      it, so what the network still takes for a person where someone was
//      and has left does not keep it; falls off fast where the network sees
//      nobody
//   b  with a person of the network's near: seconds the picture has stayed
//      unchanged there while that person never moved (a poster, a statue, a
//      photograph of a face); with none near: minus the seconds since one
//      was (how long the texel has been clear)
//   a  0 (unused)
// A person of the network's that never moved, unchanged beyond the
// camera's noise for posterSeconds, is taken for a picture of one: its
// stage counts as seen (the background there has been that picture since
// the first frame), and the background model's matte takes over there. A
// live person is never that still: breath, a glance, a word move the
// picture beyond the noise somewhere on them, and the mark spreads over the
// rest of them. The cost: a photograph of a person held to the camera, and
// nothing else, is a poster too ("Person Model" keeps it).
in vec2 uv;
out vec4 fragColor;
uniform sampler2D prevSeen;       // last frame's
uniform sampler2D smallTex;
uniform sampler2D stillTex;       // last frame's short-term mean (rgb)
uniform sampler2D backgroundTex;  // last frame's
uniform sampler2D matteTex;       // this frame's matte (g: the picture moved)
uniform sampler2D joinedTex;      // this frame's join (g: the network's person)
uniform sampler2D stateTex;
uniform float sigmaFloor;
uniform float dt;
uniform float posterSeconds;      // the still time after which a picture of a person is stage
const float kSeenSeconds = 0.5;
const float kClearSeconds = 0.3;  // clear this long before the stage counts
const float kPerson = 0.5;
const int kNear = 2;              // texels around that count as near a person
const int kSpread = 3;            // texels the moving mark spreads per frame
const float kMovedFall = 0.9;     // per 1/60 s where the network sees nobody
const float kMarkHold = 0.98851;  // per 1/60 s on the person: half in a second
const float kMarkReach = 0.8;     // per kSpread texels it spreads: it reaches a body's length, not a room's
float Person( ivec2 q, ivec2 last )
{
    return fxFiniteFloat( texelFetch( joinedTex, clamp( q, ivec2( 0 ), last ), 0 ) ).g;
}
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    ivec2 last = textureSize( smallTex, 0 ) - 1;
    vec4 prev = fxFiniteFloat( texelFetch( prevSeen, p, 0 ) );
    vec4 st = fxFiniteFloat( texelFetch( stateTex, ivec2( 0 ), 0 ) );
    vec4 c = texelFetch( smallTex, p, 0 );
    float near = 0.0;
    for( int y = -1; y <= 1; ++y )
        for( int x = -1; x <= 1; ++x )
            near = max( near, Person( p + ivec2( x, y ) * kNear, last ) );
    bool personNear = near > kPerson;
    bool person = Person( p, last ) > kPerson;
    if( st.g < 0.5 )
    {
        // Learning begins: the stage is what the picture shows, except where
        // a person is.
        fragColor = vec4( personNear ? 0.0 : 1.0, 0.0, 0.0, 0.0 );
        return;
    }
    if( c.a < 0.5 )
    {
        fragColor = prev;
        return;
    }
    float sigma2 = max( texelFetch( backgroundTex, p, 0 ).a, 0.0 ) + sigmaFloor * sigmaFloor;
    vec3 ds = c.rgb - texelFetch( stillTex, p, 0 ).rgb;
    bool steady = dot( ds, ds ) / 3.0 < 6.25 * sigma2;
    vec3 db = c.rgb - texelFetch( backgroundTex, p, 0 ).rgb;
    bool matched = dot( db, db ) / 3.0 < 9.0 * sigma2;

    // The moving mark: set where the picture moves on the person, spread
    // over the person from its neighbours.
    float moving = 0.0;
    if( person )
    {
        moving = texelFetch( matteTex, p, 0 ).g;
        for( int y = -1; y <= 1; ++y )
            for( int x = -1; x <= 1; ++x )
                moving = max( moving, fxFiniteFloat( texelFetch( prevSeen, clamp( p + ivec2( x, y ) * kSpread, ivec2( 0 ), last ), 0 ) ).g *
                                      ( x == 0 && y == 0 ? 1.0 : kMarkReach ) * pow( kMarkHold, dt * 60.0 ) );
    }
    else
        moving = prev.g * pow( kMovedFall, dt * 60.0 );

    float seen = prev.r;
    float still;
    if( personNear )
    {
        still = steady && moving < 0.5 ? max( prev.b, 0.0 ) + dt : 0.0;
        if( still > posterSeconds )
            seen = 1.0;
    }
    else
    {
        still = min( prev.b, 0.0 ) - dt;
        if( -still > kClearSeconds && steady && matched )
            seen = min( 1.0, seen + dt / kSeenSeconds );
    }
    fragColor = vec4( seen, moving, clamp( still, -1e4, 1e4 ), 0.0 );
}
