
void main() { fragColor = clamp( fxFiniteHalf( fxState( i_uv / maxUV ) ), vec4( 0.0 ), vec4( 65000.0 ) ); }
