// Pass probe: a test effect whose every optional pass leaves numbers a test
// reads back. It mentions inertia so the framework leaves the coordinate as
// it is. The output is split into eight vertical bands:
//   0..3  echo frame i: (red of echoAt(i), echoAge[i], echoCount, 1)
//   4     the state under the pixel
//   5     the pre buffer texel under the pixel
//   6     (stateDt, state buffer size, 1)
//   7     (pre buffer size, 1 / preTexel)
#ifdef FX_PRE
// The target's own uv and the input's red channel, negated: the pre buffer
// keeps negative values.
vec4 fxPre( vec2 uv ) { return vec4( uv, -srcPM( uv ).r, 1.0 ); }
#endif

#ifdef FX_STATE
// r counts frames since the last reset, g counts iterations, b is the step of
// the last update and a follows the input's red channel, halfway per
// iteration (the input itself in the first iteration after a reset): a
// steady input shows as itself, and what one frame put in decays.
vec4 fxState( vec2 uv )
{
    vec4 s = stateCell( uv );
    float red = srcPM( uv ).r;
    return vec4( s.r + ( stateIter == 0 ? 1.0 : 0.0 ), s.g + 1.0, stateDt,
                 s.r == 0.0 ? red : 0.5 * ( s.a + red ) );
}
#endif

void main()
{
    vec2 uv = i_uv / maxUV;
    int band = clamp( int( uv.x * 8.0 ), 0, 7 );
    if ( band < 4 )
        fragColor = vec4( echoAt( band, uv ).r, echoAge[band], float( echoCount ), 1.0 );
    else if ( band == 4 )
        fragColor = stateCell( uv );
    else if ( band == 5 )
        fragColor = preCell( uv );
    else if ( band == 6 )
        fragColor = vec4( stateDt, vec2( textureSize( stateTex, 0 ) ), 1.0 );
    else
        fragColor = vec4( vec2( textureSize( preTex, 0 ) ), 1.0 / preTexel );
}
