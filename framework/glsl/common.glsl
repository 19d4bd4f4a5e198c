// ---------------------------------------------------------------- QelFX common
// Shared library of every effect program. Coordinates: uv is 0..1 across the
// visible picture (y up); P space is uv with x times the aspect ratio, so the
// picture is 1 high. Colours crossing a function boundary are premultiplied
// unless a function says otherwise. Calls of pow, sqrt, smoothstep, normalize,
// atan, log and log2 in this text run as their guarded fx versions.
//
// Declared earlier in the program: resolution, time, inputTexture (host
// header) and the common parameters Scope, Mask_Source, Luma_Key, Inertia.

// ---- framework uniforms
uniform vec2 maxUV;            // used fraction of the input texture
uniform sampler2D maskField;   // r mask, g soft blur, b wide blur, a luma x alpha
uniform vec2 fieldTexel;       // one mask-field texel in uv
uniform float beatClock;       // host bars elapsed, fractional
uniform sampler2D motionField; // r motion history, g raw motion, b luma
uniform sampler2D physField;   // rg body velocity (uv/s), ba spring displacement (uv)
uniform sampler2D stateTex;
uniform vec2 stateTexel;
uniform float stateDt;
uniform int stateIter;
uniform sampler2D echoTex0;
uniform sampler2D echoTex1;
uniform sampler2D echoTex2;
uniform sampler2D echoTex3;
uniform vec4 echoAge;
uniform int echoCount;
uniform sampler2D preTex;
uniform vec2 preTexel;

// ---- accessors: every look-up is clamped to 0..1 so displaced reads never
// wrap. The framework's own targets have a single level, so they are read at
// level 0, which keeps the reads valid inside branches.
vec4 motionAt( vec2 p ) { return textureLod( motionField, clamp( p, 0.0, 1.0 ), 0.0 ); }
vec2 bodyVel( vec2 p ) { return textureLod( physField, clamp( p, 0.0, 1.0 ), 0.0 ).rg; }
vec2 inertiaD( vec2 p ) { return textureLod( physField, clamp( p, 0.0, 1.0 ), 0.0 ).ba; }

vec4 echoAt( int i, vec2 p )
{
    vec2 q = clamp( p, 0.0, 1.0 );
    if ( i == 0 ) return textureLod( echoTex0, q, 0.0 );
    if ( i == 1 ) return textureLod( echoTex1, q, 0.0 );
    if ( i == 2 ) return textureLod( echoTex2, q, 0.0 );
    return textureLod( echoTex3, q, 0.0 );
}

vec4 stateAt( vec2 p ) { return textureLod( stateTex, clamp( p, 0.0, 1.0 ), 0.0 ); }
vec4 stateCell( vec2 p )
{
    ivec2 s = textureSize( stateTex, 0 );
    ivec2 ij = clamp( ivec2( clamp( p, 0.0, 1.0 ) * vec2( s ) ), ivec2( 0 ), s - 1 );
    return texelFetch( stateTex, ij, 0 );
}

vec4 preAt( vec2 p ) { return textureLod( preTex, clamp( p, 0.0, 1.0 ), 0.0 ); }
vec4 preCell( vec2 p )
{
    ivec2 s = textureSize( preTex, 0 );
    ivec2 ij = clamp( ivec2( clamp( p, 0.0, 1.0 ) * vec2( s ) ), ivec2( 0 ), s - 1 );
    return texelFetch( preTex, ij, 0 );
}

// ---- macros and coordinate helpers
#define PI 3.14159265359
#define TAU 6.28318530718

float ASPECT() { return resolution.x / max( resolution.y, 1.0 ); }
float PX() { return 1.0 / max( resolution.y, 1.0 ); }
vec2 toP( vec2 uv ) { return vec2( uv.x * ASPECT(), uv.y ); }
vec2 toUV( vec2 P ) { return vec2( P.x / ASPECT(), P.y ); }
// Counter-clockwise rotation: rot2( a ) * v = ( c v.x - s v.y, s v.x + c v.y ).
mat2 rot2( float a )
{
    float c = cos( a );
    float s = sin( a );
    return mat2( c, s, -s, c );
}

// ---- hashes (hash without sine) and noises
float hash11( float p )
{
    p = fract( p * 0.1031 );
    p *= p + 33.33;
    p *= p + p;
    return fract( p );
}

float hash21( vec2 p )
{
    vec3 q = fract( vec3( p.x, p.y, p.x ) * 0.1031 );
    q += dot( q, q.yzx + 33.33 );
    return fract( ( q.x + q.y ) * q.z );
}

vec2 hash22( vec2 p )
{
    vec3 q = fract( vec3( p.x, p.y, p.x ) * vec3( 0.1031, 0.1030, 0.0973 ) );
    q += dot( q, q.yzx + 33.33 );
    return fract( ( q.xx + q.yz ) * q.zy );
}

vec3 hash32( vec2 p )
{
    vec3 q = fract( vec3( p.x, p.y, p.x ) * vec3( 0.1031, 0.1030, 0.0973 ) );
    q += dot( q, q.yxz + 33.33 );
    return fract( ( q.xxy + q.yzz ) * q.zyx );
}

// Value noise in 0..1, lattice spacing 1.
float vnoise( vec2 p )
{
    vec2 i = floor( p );
    vec2 f = fract( p );
    vec2 u = f * f * ( 3.0 - 2.0 * f );
    float r0 = mix( hash21( i ), hash21( i + vec2( 1.0, 0.0 ) ), u.x );
    float r1 = mix( hash21( i + vec2( 0.0, 1.0 ) ), hash21( i + vec2( 1.0, 1.0 ) ), u.x );
    return mix( r0, r1, u.y );
}

// 3D simplex noise, about -1..1 (the webgl-noise formulation).
vec3 _m289( vec3 x ) { return x - floor( x * ( 1.0 / 289.0 ) ) * 289.0; }
vec4 _m289( vec4 x ) { return x - floor( x * ( 1.0 / 289.0 ) ) * 289.0; }
vec4 _perm( vec4 x ) { return _m289( ( x * 34.0 + 1.0 ) * x ); }
vec4 _tis( vec4 r ) { return 1.79284291400159 - 0.85373472095314 * r; }

float snoise( vec3 v )
{
    const vec2 C = vec2( 1.0 / 6.0, 1.0 / 3.0 );
    const vec4 D = vec4( 0.0, 0.5, 1.0, 2.0 );

    // first corner
    vec3 i = floor( v + dot( v, C.yyy ) );
    vec3 x0 = v - i + dot( i, C.xxx );

    // other corners
    vec3 g = step( x0.yzx, x0.xyz );
    vec3 l = 1.0 - g;
    vec3 i1 = min( g.xyz, l.zxy );
    vec3 i2 = max( g.xyz, l.zxy );
    vec3 x1 = x0 - i1 + C.xxx;
    vec3 x2 = x0 - i2 + C.yyy;
    vec3 x3 = x0 - D.yyy;

    // lattice hashing: z, then y, then x
    i = _m289( i );
    vec4 p = _perm( _perm( _perm( i.z + vec4( 0.0, i1.z, i2.z, 1.0 ) )
                           + i.y + vec4( 0.0, i1.y, i2.y, 1.0 ) )
                    + i.x + vec4( 0.0, i1.x, i2.x, 1.0 ) );

    // gradients: 7 x 7 points over a square, folded onto an octahedron
    float n_ = 0.142857142857;
    vec3 ns = n_ * D.wyz - D.xzx;
    vec4 j = p - 49.0 * floor( p * ns.z * ns.z );
    vec4 x_ = floor( j * ns.z );
    vec4 y_ = floor( j - 7.0 * x_ );
    vec4 x = x_ * ns.x + ns.yyyy;
    vec4 y = y_ * ns.x + ns.yyyy;
    vec4 h = 1.0 - abs( x ) - abs( y );
    vec4 b0 = vec4( x.xy, y.xy );
    vec4 b1 = vec4( x.zw, y.zw );
    vec4 s0 = floor( b0 ) * 2.0 + 1.0;
    vec4 s1 = floor( b1 ) * 2.0 + 1.0;
    vec4 sh = -step( h, vec4( 0.0 ) );
    vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
    vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
    vec3 p0 = vec3( a0.xy, h.x );
    vec3 p1 = vec3( a0.zw, h.y );
    vec3 p2 = vec3( a1.xy, h.z );
    vec3 p3 = vec3( a1.zw, h.w );

    // gradient normalisation
    vec4 nrm = _tis( vec4( dot( p0, p0 ), dot( p1, p1 ), dot( p2, p2 ), dot( p3, p3 ) ) );
    p0 *= nrm.x;
    p1 *= nrm.y;
    p2 *= nrm.z;
    p3 *= nrm.w;

    // corner contributions
    vec4 m = max( 0.6 - vec4( dot( x0, x0 ), dot( x1, x1 ), dot( x2, x2 ), dot( x3, x3 ) ), 0.0 );
    m = m * m;
    return 42.0 * dot( m * m, vec4( dot( p0, x0 ), dot( p1, x1 ), dot( p2, x2 ), dot( p3, x3 ) ) );
}

// Five octaves of value noise, 0..1.
float fbm2( vec2 p )
{
    float s = 0.0;
    float a = 0.5;
    for ( int k = 0; k < 5; k++ )
    {
        s += a * vnoise( p );
        p = rot2( 0.5 ) * p * 2.03 + 11.7;
        a *= 0.5;
    }
    return s / 0.96875;
}

// Four octaves of simplex noise, mapped to about 0..1.
float fbm3( vec3 p )
{
    float s = 0.0;
    float a = 0.5;
    for ( int k = 0; k < 4; k++ )
    {
        s += a * snoise( p );
        p = p * 2.02 + vec3( 5.1, 1.7, 9.3 );
        a *= 0.5;
    }
    return 0.5 + 0.5 * s / 0.9375;
}

// ---- colour, input and person mask
float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }

// The premultiplied input at p. The read is kept half a texel inside the
// picture, so that neither linear nor nearest filtering ever reaches the unused
// part of a host texture that is larger than the picture. The main program
// gets those bounds from the main pass once per frame instead of working them
// out per pixel (fxInputBounds: the lower bounds, then the upper ones, with
// the float arithmetic of the #else branch).
#if defined( FX_INPUT_BOUNDS )
uniform vec4 fxInputBounds;
#endif
vec4 srcPM( vec2 p )
{
#if defined( FX_INPUT_BOUNDS )
    vec2 q = clamp( clamp( p, 0.0, 1.0 ) * maxUV, fxInputBounds.xy, fxInputBounds.zw );
#else
    vec2 half_texel = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    vec2 q = clamp( clamp( p, 0.0, 1.0 ) * maxUV, half_texel, max( maxUV - half_texel, half_texel ) );
#endif
    return texture( inputTexture, q );
}

// The premultiplied input at the pixel's own coordinate, srcPM( fxUV / maxUV ),
// read once by the wrapper main before the effect runs. Helpers that read the
// input exactly there (the KELD family's SETUP and output step, the motion
// reveal without inertia) take it from here instead of reading it again.
// Only the main program (composed with FX_INPUT_BOUNDS) has the wrapper main;
// in the pre and state programs it is the read itself.
#if defined( FX_INPUT_BOUNDS )
vec4 fxHerePM;
#else
#define fxHerePM srcPM( i_uv / maxUV )
#endif

// The straight input colour at p; black where the input is transparent.
vec3 srcRGB( vec2 p )
{
    vec4 c = srcPM( p );
    return c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
}

// Person coverage of the premultiplied input colour c, as maskAt gives it
// where the input is c: maskAt( p ) is maskOfPM( srcPM( p ) ).
// Scope 0 "Full Frame", 1 "Person"; Mask_Source 0 "Alpha (Mattix)", 1 "Luma Key".
// A specialised program knows the mode (FX_MASK_MODE 0 "Full Frame", 1 alpha,
// 2 luma key) and carries only its branch.
float maskOfPM( vec4 c )
{
#if defined( FX_MASK_MODE ) && FX_MASK_MODE == 0
    return 1.0;
#else
#if !defined( FX_MASK_MODE )
    if ( Scope < 0.5 ) return 1.0;
    bool lumaKey = int( Mask_Source + 0.5 ) == 1;
#else
    const bool lumaKey = FX_MASK_MODE == 2;
#endif
    if ( lumaKey )
    {
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
        return smoothstep( Luma_Key - 0.04, Luma_Key + 0.04, luma( s ) ) * step( 1e-4, c.a );
    }
    return c.a;
#endif
}

// Person coverage at full resolution; the input is not read in "Full Frame".
float maskAt( vec2 p )
{
#if !defined( FX_MASK_MODE )
    if ( Scope < 0.5 ) return 1.0;
#elif FX_MASK_MODE == 0
    return 1.0;
#endif
    return maskOfPM( srcPM( p ) );
}

// ---- mask field and volume shading
vec4 field( vec2 p ) { return textureLod( maskField, clamp( p, 0.0, 1.0 ), 0.0 ); }

// Height of the inflated silhouette: wide and soft blur.
float _volH( vec4 f ) { return 0.65 * f.b + 0.35 * f.g; }

// Differences of the height field two texels apart, shared by the volume and
// studio looks: F the field at uv, gB of the height, gL of the luma relief
// (inside the mask only), gM of the silhouette. Plain differences, not slopes.
void _volDiffs( vec2 uv, out vec4 F, out vec2 gB, out vec2 gL, out vec2 gM )
{
    vec2 e = fieldTexel * 2.0;
    F = field( uv );
    vec4 Fx1 = field( uv + vec2( e.x, 0.0 ) );
    vec4 Fx0 = field( uv - vec2( e.x, 0.0 ) );
    vec4 Fy1 = field( uv + vec2( 0.0, e.y ) );
    vec4 Fy0 = field( uv - vec2( 0.0, e.y ) );
    gB = vec2( _volH( Fx1 ) - _volH( Fx0 ), _volH( Fy1 ) - _volH( Fy0 ) );
    gL = vec2( Fx1.a - Fx0.a, Fy1.a - Fy0.a ) * step( 0.2, F.r );
    gM = vec2( Fx1.r - Fx0.r, Fy1.r - Fy0.r );
}

// Straight colour shaded as a rounded volume lit from the upper left. A
// specialised program compiles the shading out while the effect's Volume_3D,
// its only amount, is off (FX_VOLUME_3D 0).
vec3 _vol3D( vec3 col, vec2 uv, float amt )
{
#if defined( FX_VOLUME_3D ) && FX_VOLUME_3D == 0
    return col;
#else
    if ( amt <= 0.001 ) return col;
    vec4 F;
    vec2 gB, gL, gM;
    _volDiffs( uv, F, gB, gL, gM );
    vec3 N = normalize( vec3( -( 7.0 * gB + 1.2 * gM + 1.8 * gL ), 1.0 ) );
    vec3 Ld = normalize( vec3( -0.45, 0.55, 0.7 ) );
    vec3 H = normalize( Ld + vec3( 0.0, 0.0, 1.0 ) );
    float flatD = 0.3 + Ld.z;
    float flatS = pow( H.z, 40.0 );
    float dif = ( 0.3 + clamp( dot( N, Ld ), 0.0, 1.0 ) ) / flatD;
    float rimL = pow( 1.0 - clamp( N.z, 0.0, 1.0 ), 1.6 );
    float spc = max( pow( clamp( dot( N, H ), 0.0, 1.0 ), 40.0 ) - flatS, 0.0 );
    float ao = 0.55 + 0.45 * smoothstep( 0.0, 0.6, F.b );
    vec3 lit = col * dif * ao + ( 0.6 * col + 0.4 ) * rimL * 0.7 + 0.55 * spc;
    return mix( col, lit, amt * smoothstep( 0.02, 0.25, F.r + 0.5 * F.g ) );
#endif
}

vec3 vol3D( vec3 col, vec2 uv, float amt ) { return _vol3D( col, uv, amt ); }

vec4 vol3DPM( vec4 pm, vec2 uv, float amt )
{
    vec3 c = pm.a > 1e-4 ? pm.rgb / pm.a : vec3( 0.0 );
    return vec4( _vol3D( c, uv, amt ) * pm.a, pm.a );
}

// Gradient of mask-field channel ch per uv unit; points into the person.
vec2 fieldGrad( vec2 p, int ch )
{
    vec2 e = fieldTexel * 1.5;
    vec4 a = field( p + vec2( e.x, 0.0 ) );
    vec4 b = field( p - vec2( e.x, 0.0 ) );
    vec4 c = field( p + vec2( 0.0, e.y ) );
    vec4 d = field( p - vec2( 0.0, e.y ) );
    return vec2( ( a[ch] - b[ch] ) / ( 2.0 * e.x ), ( c[ch] - d[ch] ) / ( 2.0 * e.y ) );
}

// ---- gradient map and colour helpers
vec3 grad4( float t, vec3 a, vec3 b, vec3 c, vec3 d )
{
    t = clamp( t, 0.0, 1.0 ) * 3.0;
    if ( t < 1.0 ) return mix( a, b, t );
    if ( t < 2.0 ) return mix( b, c, t - 1.0 );
    return mix( c, d, t - 2.0 );
}

vec3 hex( int h )
{
    return vec3( float( ( h >> 16 ) & 255 ), float( ( h >> 8 ) & 255 ), float( h & 255 ) ) / 255.0;
}

// ---- premultiplied compositing
vec4 outPM( vec3 c, float a )
{
    a = clamp( a, 0.0, 1.0 );
    return vec4( clamp( c, 0.0, 1.0 ) * a, a );
}

// Final guard of every effect output: a NaN or infinite component gives
// transparent black (tested on the bits, which no optimiser folds away), and
// anything else becomes a valid premultiplied colour.
vec4 safePM( vec4 c )
{
    uvec4 ex = floatBitsToUint( c ) & uvec4( 0x7f800000u );
    if ( any( equal( ex, uvec4( 0x7f800000u ) ) ) ) return vec4( 0.0 );
    c = clamp( c, 0.0, 1.0 );
    return vec4( min( c.rgb, vec3( c.a ) ), c.a );
}

vec4 over( vec4 top, vec4 under ) { return top + under * ( 1.0 - top.a ); }
// ---------------------------------------------------------------- end common

// ---- physics helpers
vec2 bodyVelP( vec2 p )
{
    vec2 v = bodyVel( p ) * 1.6;
    return vec2( v.x * ASPECT(), v.y );
}

vec2 inertiaP( vec2 p )
{
    vec2 d = inertiaD( p );
    return vec2( d.x * ASPECT(), d.y ) * Inertia;
}

// ---- studio 3D
// The tube of rimTube3 in two halves, so that make3DPM can hand over the
// field values it has read already: its size, centre line and lumpiness, and
// its lit colour from the coverage w and the differences wx, wy.
void _rimTubeShape( vec2 uv, float width, float inset, float lumpy, out float hw, out float cb, out float nz )
{
    hw = 0.05 + 0.14 * width;
    cb = 0.5 + 0.2 * inset;
    vec2 pp = uv * vec2( ASPECT(), 1.0 );
    nz = ( fbm2( 7.0 * pp + vec2( 0.0, 0.1 * time ) ) - 0.5 ) * lumpy * 1.2;
}

vec4 _rimTubeLit( float w, float wx, float wy, float hw, float nz, vec3 c0, vec3 c1, vec3 hi, float gloss )
{
    float prof = sqrt( clamp( w, 0.0, 1.0 ) );
    vec3 N = normalize( vec3( vec2( wx, wy ) / hw * 5.0 / max( prof, 0.2 ) + vec2( 0.6 * nz ), 1.0 ) );
    vec3 Ld = normalize( vec3( -0.4, 0.6, 0.7 ) );
    float df = max( dot( N, Ld ), 0.0 );
    float sp = pow( max( dot( reflect( -Ld, N ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 20.0 + 60.0 * gloss );
    float fr = pow( 1.0 - N.z, 2.0 );
    vec3 col = mix( c0, c1, df ) * ( 0.45 + 0.7 * df ) + hi * sp * ( 0.4 + gloss ) + c1 * fr * 0.35;
    float al = smoothstep( 0.0, 0.15, w );
    return vec4( col * al, al );
}

// A glossy tube lying on the wide blur's iso-line cb; premultiplied.
vec4 rimTube3( vec2 uv, float width, vec3 c0, vec3 c1, vec3 hi, float gloss, float inset, float lumpy )
{
    if ( width <= 0.001 ) return vec4( 0.0 );
    float hw, cb, nz;
    _rimTubeShape( uv, width, inset, lumpy, hw, cb, nz );
    float b = field( uv ).b;
    float w = 1.0 - abs( b - cb ) / hw + nz;
    if ( w <= 0.0 ) return vec4( 0.0 );
    vec2 e = fieldTexel * 1.5;
    float wx = abs( field( uv + vec2( e.x, 0.0 ) ).b - cb ) - abs( field( uv - vec2( e.x, 0.0 ) ).b - cb );
    float wy = abs( field( uv + vec2( 0.0, e.y ) ).b - cb ) - abs( field( uv - vec2( 0.0, e.y ) ).b - cb );
    return _rimTubeLit( w, wx, wy, hw, nz, c0, c1, hi, gloss );
}

// The effect's premultiplied colour fx as a lit relief with a tube edge and a
// drop shadow.
vec4 make3DPM( vec4 fx, vec2 uv, float relief, float edge, float shadow )
{
    vec4 F;
    vec2 gB, gL, gM;
    _volDiffs( uv, F, gB, gL, gM );
    vec3 N = normalize( vec3( -( 7.5 * gB + 2.2 * gL ) * relief, 1.0 ) );

    vec3 c = fx.a > 1e-4 ? fx.rgb / fx.a : vec3( 0.0 );
    float cm = max( c.r, max( c.g, c.b ) );
    vec3 hueC = cm > 1e-3 ? c / cm : vec3( 1.0 );

    // the key light swings with the body's motion
    vec2 bv = bodyVel( uv ) * 1.6;
    vec3 Lk = normalize( vec3( -0.45 - 0.5 * bv.x, 0.62 - 0.5 * bv.y, 0.62 ) );
    vec3 Lr = normalize( vec3( 0.75, 0.25, -0.35 ) );
    vec3 Lf = normalize( vec3( 0.5, -0.3, 0.8 ) );
    vec3 V = vec3( 0.0, 0.0, 1.0 );

    float dk = max( dot( N, Lk ), 0.0 );
    float df = max( dot( N, Lf ), 0.0 );
    float wrapR = clamp( ( dot( N, Lr ) + 0.55 ) / 1.55, 0.0, 1.0 );
    float fres = pow( 1.0 - max( N.z, 0.0 ), 2.5 );
    vec3 Hk = normalize( Lk + V );
    float coat = pow( max( dot( N, Hk ), 0.0 ), 110.0 );
    float broad = pow( max( dot( N, Hk ), 0.0 ), 14.0 );
    float ao = mix( 0.55, 1.0, smoothstep( 0.45, 0.92, F.b ) );

    vec3 lit = c * ( vec3( 1.0, 0.96, 0.9 ) * dk + vec3( 0.75, 0.85, 1.0 ) * 0.28 * df + 0.4 ) * ao
             + vec3( 1.0, 0.97, 0.92 ) * ( 0.95 * coat + 0.18 * broad )
             + mix( vec3( 0.65, 0.8, 1.0 ), hueC, 0.65 ) * fres * wrapR * 0.9;
    lit = 1.0 - exp( -1.7 * lit );
    float lum = dot( lit, vec3( 0.299, 0.587, 0.114 ) );
    lit = mix( vec3( lum ), lit, 1.18 );
    vec4 r = vec4( mix( c, lit, clamp( 1.1 * relief, 0.0, 1.0 ) ) * fx.a, fx.a );

    // tube edge in the effect's own colour, or the input's just inside the
    // figure; the wide blur 1.5 texels around uv, read once, gives both the
    // gradient (fieldGrad( uv, 2 )) and the tube's differences (rimTube3)
    vec2 e = fieldTexel * 1.5;
    float bx1 = field( uv + vec2( e.x, 0.0 ) ).b;
    float bx0 = field( uv - vec2( e.x, 0.0 ) ).b;
    float by1 = field( uv + vec2( 0.0, e.y ) ).b;
    float by0 = field( uv - vec2( 0.0, e.y ) ).b;
    vec2 g = vec2( ( bx1 - bx0 ) / ( 2.0 * e.x ), ( by1 - by0 ) / ( 2.0 * e.y ) );
    vec2 inw = length( g ) > 1e-3 ? normalize( g ) * 0.015 : vec2( 0.0 );
    vec4 s4 = srcPM( uv + inw );
    vec3 tint = vec3( 0.6 );
    if ( fx.a > 0.25 ) tint = c;
    else if ( s4.a > 1e-3 ) tint = s4.rgb / s4.a;
    vec4 rimC = vec4( 0.0 );
    if ( edge > 0.001 )
    {
        float hw, cb, nz;
        _rimTubeShape( uv, edge, 0.35, 0.55, hw, cb, nz );
        float w = 1.0 - abs( F.b - cb ) / hw + nz;
        if ( !( w <= 0.0 ) )
        {
            rimC = _rimTubeLit( w, abs( bx1 - cb ) - abs( bx0 - cb ), abs( by1 - cb ) - abs( by0 - cb ), hw, nz,
                                0.3 * tint, 1.15 * tint + 0.05, vec3( 1.0 ), 0.9 );
        }
    }
    vec4 res = over( rimC, r );

    // soft drop shadow plus a tight contact shadow, falling down and right
    float sh = 0.55 * smoothstep( 0.05, 0.55, field( uv + vec2( -0.02, 0.032 ) ).b )
             + 0.35 * smoothstep( 0.3, 0.6, field( uv + vec2( -0.004, 0.006 ) ).b );
    return over( res, vec4( 0.0, 0.0, 0.0, clamp( sh * shadow, 0.0, 0.9 ) * ( 1.0 - res.a ) ) );
}

// A premultiplied overlay put onto a straight colour with coverage.
void hudOver( inout vec3 col, inout float alpha, vec4 hud )
{
    float na = hud.a + alpha * ( 1.0 - hud.a );
    if ( na > 1e-4 ) col = ( hud.rgb + col * alpha * ( 1.0 - hud.a ) ) / na;
    alpha = na;
}
