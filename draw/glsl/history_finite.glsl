// ---------------------------------------------------------------- finite history
// A pass that keeps its result for the next frame stores only finite values:
// one bad frame (NaN or infinity in the host's picture, in a float input or
// from a degenerate sum) then affects at most that frame and what decays from
// it, never every later frame. NaN becomes 0; infinities and values beyond
// what the target's format holds become its largest value.
vec4 fxFinite( vec4 v, float largest )
{
    return clamp( mix( v, vec4( 0.0 ), isnan( v ) ), vec4( -largest ), vec4( largest ) );
}
// For RGBA16F targets (the largest half-float is 65504) and RGBA8 inputs.
vec4 fxFiniteHalf( vec4 v ) { return fxFinite( v, 65504.0 ); }
// For RGBA32F targets.
vec4 fxFiniteFloat( vec4 v ) { return fxFinite( v, 3.4028235e38 ); }
