#version 410 core
// Physics field: body velocity from Lucas-Kanade flow of the soft mask, spread
// from the neighbours, and an under-damped spring driven by the body's
// acceleration. Drawn once into a float scratch target: rg the body velocity,
// ba the spring velocity, as computed; physics_store_fs.glsl then writes the
// two kept fields from it.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D fieldTex;  // mask field: g soft mask, a luma
uniform sampler2D physTex;   // last frame: rg body velocity, ba displacement
uniform sampler2D physVTex;  // last frame: rg spring velocity, b soft mask, a luma
uniform sampler2D gradTex;   // per texel: rg signal differences, b signal change (with margin)
uniform vec2 gradScale;      // field uv to gradTex uv: uv * gradScale + gradOffset
uniform vec2 gradOffset;
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;


void main()
{
    vec4 F = texture( fieldTex, uv );
    vec4 Pp = texture( physTex, uv );
    vec4 Vp = texture( physVTex, uv );
    vec2 e = fieldTexel;

    // Lucas-Kanade over a 5 x 5 Gaussian-weighted window.
    float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
    for( int j = -2; j <= 2; ++j )
    {
        for( int i = -2; i <= 2; ++i )
        {
            // The window reads the signal between texels (linear filtering) at
            // q and one texel either side; filtering the per-texel differences
            // at q is the same sum.
            vec2 q = uv + vec2( i, j ) * e * 1.5;
            vec3 g = texture( gradTex, q * gradScale + gradOffset ).rgb;
            float gx = g.r / ( 2.0 * e.x );
            float gy = g.g / ( 2.0 * e.y );
            float tq = g.b / dt;
            float wq = exp( -float( i * i + j * j ) * 0.25 );
            sxx += gx * gx * wq;
            sxy += gx * gy * wq;
            syy += gy * gy * wq;
            sxt += gx * tq * wq;
            syt += gy * tq * wq;
        }
    }
    float tr = sxx + syy;
    float lam = tr * 0.02 + 0.001;
    float det = ( sxx + lam ) * ( syy + lam ) - sxy * sxy;
    vec2 vn = -vec2( ( syy + lam ) * sxt - sxy * syt, ( sxx + lam ) * syt - sxy * sxt ) / max( det, 1e-6 );
    vn = clamp( vn, -4.0, 4.0 );
    vn *= smoothstep( 0.03, 0.09, length( vn ) );  // keying and sensor noise are no motion
    float w = smoothstep( 20.0, 200.0, tr ) * warm;  // flow only where the mask has structure

    // Velocity spread from the neighbours; those inside the body count more.
    vec2 nbr = vec2( 0.0 );
    float wsum = 0.0;
    for( int k = 0; k < 8; ++k )
    {
        float an = 6.2831853 * float( k ) / 8.0;
        vec2 q = uv + vec2( cos( an ), sin( an ) ) * e * 2.5;
        float wm = 0.3 + texture( fieldTex, q ).g;
        nbr += wm * texture( physTex, q ).rg;
        wsum += wm;
    }
    nbr /= wsum;

    float inside = smoothstep( 0.3, 0.7, F.g );
    float keep = exp( -dt * mix( 4.0, 1.5, inside ) );
    vec2 vel = mix( mix( nbr, Pp.rg, 0.35 ) * keep, vn, w * 0.6 ) * warm;
    vec2 acc = clamp( ( vel - Pp.rg ) / dt, -6.0, 6.0 );

    // Spring: about 1.6 Hz, damping ratio 0.35; semi-implicit Euler.
    const float k = 101.0;
    float c = 2.0 * 0.35 * sqrt( k );
    vec2 sv = Vp.rg + ( -k * Pp.ba - c * Vp.rg - acc * 3.0 * inertia ) * dt;
    fragColor = vec4( vel, sv );
}
