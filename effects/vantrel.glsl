// ---------------------------------------------------------------- KELD helpers
// Helpers shared by the KELD family of effects.

// Locals every KELD main() starts from: uv (0..1 across the picture), P (aspect
// space), tx (one pixel in uv), the premultiplied input s4 = srcPM( uv ), its
// alpha a, its straight colour s and that colour's luma L. The input at uv,
// the pixel's own coordinate, is the one the framework has read already.
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP( uv ); vec2 tx = 1.0 / resolution; vec4 s4 = fxHerePM; float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3( 0.0 ); float L = luma( s );

vec3 S( vec2 p ) { return srcRGB( p ); }
float LU( vec2 p ) { return luma( srcRGB( p ) ); }

// A counter that steps r times per second.
float tick( float r ) { return floor( time * r ); }

// Film grain, new every frame.
float grain( float amt )
{
    return ( hash21( gl_FragCoord.xy + fract( time * 13.7 ) * 97.0 ) - 0.5 ) * amt;
}

vec3 rgb2hsv( vec3 c )
{
    vec4 K = vec4( 0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0 );
    vec4 p = mix( vec4( c.b, c.g, K.w, K.z ), vec4( c.g, c.b, K.x, K.y ), step( c.b, c.g ) );
    vec4 q = mix( vec4( p.x, p.y, p.w, c.r ), vec4( c.r, p.y, p.z, p.x ), step( p.x, c.r ) );
    float d = q.x - min( q.w, q.y );
    return vec3( abs( q.z + ( q.w - q.y ) / ( 6.0 * d + 1e-10 ) ), d / ( q.x + 1e-10 ), q.x );
}

vec3 hsv2rgb( vec3 c )
{
    vec3 p = abs( fract( c.x + vec3( 0.0, 2.0 / 3.0, 1.0 / 3.0 ) ) * 6.0 - 3.0 );
    return c.z * mix( vec3( 1.0 ), clamp( p - 1.0, 0.0, 1.0 ), c.y );
}

// Full-value colour of hue h (in turns).
vec3 hueRGB( float h, float sat ) { return hsv2rgb( vec3( fract( h ), sat, 1.0 ) ); }

float contrastF( float v, float c ) { return clamp( ( v - 0.5 ) * ( 1.0 + 2.0 * c ) + 0.5, 0.0, 1.0 ); }

// Sobel edge strength of the input's luma at a radius of r pixels.
float edgeMag( vec2 uv, float r )
{
    vec2 o = r / resolution;
    float tl = LU( uv + vec2( -o.x, o.y ) );
    float tc = LU( uv + vec2( 0.0, o.y ) );
    float tr = LU( uv + vec2( o.x, o.y ) );
    float ml = LU( uv + vec2( -o.x, 0.0 ) );
    float mr = LU( uv + vec2( o.x, 0.0 ) );
    float bl = LU( uv + vec2( -o.x, -o.y ) );
    float bc = LU( uv + vec2( 0.0, -o.y ) );
    float br = LU( uv + vec2( o.x, -o.y ) );
    float gx = ( tr + 2.0 * mr + br ) - ( tl + 2.0 * ml + bl );
    float gy = ( tl + 2.0 * tc + tr ) - ( bl + 2.0 * bc + br );
    return length( vec2( gx, gy ) );
}

// Ring blur of radius r pixels: centre twice, eight directions at r and r / 2.
vec3 blurR( vec2 uv, float r )
{
    vec3 acc = S( uv ) * 2.0;
    for ( int i = 0; i < 8; i++ )
    {
        float an = 0.785398 * float( i ) + 0.39;
        vec2 d = vec2( cos( an ), sin( an ) ) / resolution;
        acc += S( uv + d * r );
        acc += S( uv + d * r * 0.5 ) * 1.5;
    }
    return acc / 22.0;
}

// Cellular noise: distances to the nearest and second-nearest feature point.
vec2 vor( vec2 q )
{
    vec2 cell = floor( q );
    float d1 = 9.0;
    float d2 = 9.0;
    for ( int j = -1; j <= 1; j++ )
    {
        for ( int i = -1; i <= 1; i++ )
        {
            vec2 id = cell + vec2( float( i ), float( j ) );
            float d = length( q - ( id + hash22( id ) ) );
            if ( d < d1 )
            {
                d2 = d1;
                d1 = d;
            }
            else if ( d < d2 )
            {
                d2 = d;
            }
        }
    }
    return vec2( d1, d2 );
}

// Output step: volume shading, blend with the input o = srcPM( uv ) by Mix,
// premultiply, guard. A main() that has s4 at the same uv hands it to _finish.
vec4 _finish( vec3 col, float alpha, vec2 uv, vec4 o )
{
    vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3( 0.0 );
    vec3 c = mix( orig, clamp( vol3D( clamp( col, 0.0, 1.0 ), uv, Volume_3D ), 0.0, 1.0 ), Mix );
    float aa = mix( o.a, clamp( alpha, 0.0, 1.0 ), Mix );
    return safePM( vec4( c * aa, aa ) );
}

vec4 finish( vec3 col, float alpha, vec2 uv ) { return _finish( col, alpha, uv, srcPM( uv ) ); }
// ---------------------------------------------------------------- end KELD helpers

// Vantrel: a flat, glowing poster print. The person in one hue that steps with
// the bars, white glitter on the bright parts, over a hue-cycling background
// with scanlines and flashing rows.
void main()
{
    SETUP

    float m = maskOfPM( s4 );  // maskAt( uv ), from the input SETUP has

    // the hue steps at every new bar and holds within it
    float hb = Hue + floor( beatClock ) * 0.23 * Cycle;

    // background: hue climbing bottom to top with a slow wave, brightest at (0.5, 0.45)
    vec3 bg = hueRGB( Bg_Hue + floor( beatClock ) * 0.23 * Cycle + 0.16 * uv.y
                      + 0.04 * sin( 3.0 * uv.x + 0.5 * time ), 0.9 )
            * ( 0.85 + 0.3 * ( 1.0 - length( uv - vec2( 0.5, 0.45 ) ) ) );

    // scanlines: 3 pixels dark, 3 light
    float ln = step( 0.5, fract( uv.y * resolution.y / 6.0 ) );
    bg *= 1.0 - 0.25 * Lines * ln;

    // flashing rows in the person's complementary hue, redrawn six times a second
    float row = floor( 60.0 * uv.y );
    if ( hash21( vec2( row, floor( 6.0 * time ) ) ) >= 1.0 - 0.08 * Lines )
    {
        bg = hueRGB( hb + 0.5, 0.9 );
    }

    // person: one hue following the picture's luma, with some input colour kept
    vec3 pc = mix( hueRGB( hb, 0.85 ) * ( 0.35 + 0.9 * L ), s, Keep );

    // glitter on 2 x 2 pixel cells, redrawn ten times a second
    float g = hash21( floor( gl_FragCoord.xy / 2.0 ) + floor( 10.0 * time ) ) >= 1.0 - 0.12 * Glitter ? 1.0 : 0.0;
    pc = mix( pc, vec3( 1.0 ), g * L );

    fragColor = _finish( mix( bg, pc, m ), max( m, Background ), uv, s4 );
}
