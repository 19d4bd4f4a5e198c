
void main()
{
    fxHerePM = srcPM( i_uv / maxUV );  // for SETUP, as in the main program
    fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) );
}
