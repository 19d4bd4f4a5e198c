
void main()
{
    fxHerePM = srcPM( i_uv / maxUV );  // for SETUP, as in the main program
    fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) );
}
