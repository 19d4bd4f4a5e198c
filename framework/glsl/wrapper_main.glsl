
// ---------------------------------------------------------------- QelFX wrapper
// The program's entry point: displaces the coordinate the effect reads (generic
// inertia), runs the effect, then applies the studio 3D look and the motion
// reveal. Each optional step is compiled only when its switch is 1.
void main()
{
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;
#if FX_GENERIC_INERTIA
    if ( Inertia > 0.0 )
    {
        vec2 Dm = vec2( 0.0 );
#if defined( FX_INERTIA_PRE )
        const bool pre = FX_INERTIA_PRE == 1;
#else
        bool pre = fxInertiaPre > 0.5;
#endif
        if ( pre )
        {
            // low-passed once per frame for large outputs
            Dm = texture( inertiaField, clamp( uv0, 0.0, 1.0 ) ).rg;
        }
        else
        {
            // nine taps on a golden-angle spiral, the centre counted twice
            float wsum = 0.0;
            for ( int k = 0; k < 9; k++ )
            {
                float fk = float( k );
                float an = 2.39996 * fk;
                float rr = k == 0 ? 0.0 : 0.04 * sqrt( fk / 8.0 );
                vec2 o = vec2( cos( an ) * rr * resolution.y / resolution.x, sin( an ) * rr );
                float w = k == 0 ? 2.0 : 1.0;
                Dm += inertiaD( uv0 + o ) * w;
                wsum += w;
            }
            Dm /= wsum;
        }
        float dl = length( Dm );
        if ( dl > 0.02 ) Dm *= 0.02 / dl;
        // a body at rest does not jitter
        Dm *= smoothstep( 0.0015, 0.005, dl );
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif
    fxHerePM = srcPM( fxUV / maxUV );
    fxMainQel();
#if FX_MAKE_3D
    if ( Studio_3D > 0.001 )
    {
        // The glossy tube can be brighter than its coverage: keep the result a
        // valid premultiplied colour, as the host composites it as one.
        fragColor = safePM( make3DPM( fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7 ) );
    }
#endif
#if FX_MOTION_REVEAL
    if ( Motion_Mode > 0.5 && Motion > 0.001 )
    {
        // where nothing moves the untouched input shows through
        float mv = smoothstep( 0.02, 0.5, texture( revealField, i_uv ).r );
#if FX_GENERIC_INERTIA
        vec4 src = srcPM( uv0 );
#else
        vec4 src = fxHerePM;  // the effect's pixel is this pixel
#endif
        fragColor = mix( src, fragColor, mix( 1.0, mv, Motion ) );
    }
#endif
}
