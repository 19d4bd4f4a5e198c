// ---------------------------------------------------------------- nn tensors
// Put after the #version line of every nn pass, after the pass's defines.
//
// A tensor of H x W x C lives in one float texture: its channels in blocks of
// four (one slice per RGBA texel), each slice a W x H tile, the tiles in
// rows of TILE_COLS (ceil(sqrt(slices))) from the texture's origin: slice s
// at tile (s % cols, s / cols). Tensor row y is texture row y (row 0 is the
// top of the picture, as the model counts). Channels past C in the last slice
// hold 0 or a finite value that meets only zero weights.
//
// Defines of the input read (the tensor the pass consumes):
//   IN_W, IN_H      size of the input as the operator sees it
//   X_W, X_H, X_COLS  the stored tensor x (half the size when UP is 1)
//   UP              x read through a 2x bilinear resize, half-pixel centres
//   SCALE_COLS      when set, x is multiplied by the 1 x 1 tensor scaleTex
//   HAS_ADD         the tensor addTex (x's layout) is added after the scale
// and of the output: OUT_W, OUT_H, OUT_COLS, OUT_SLICES.
uniform sampler2D xTex;
uniform sampler2D scaleTex;
uniform sampler2D addTex;
uniform sampler2D residualTex;
uniform sampler2D weightTex;
uniform int weightBase;  // first texel of the layer's weights
uniform int biasBase;    // first texel of its biases (one per output slice)

layout( location = 0 ) out vec4 fragColor;

ivec2 nnTexel( int slice, int x, int y, int w, int h, int cols )
{
    return ivec2( ( slice % cols ) * w + x, ( slice / cols ) * h + y );
}

// One texel of the weight table (1024 texels a row).
vec4 nnWeight( int index )
{
    return texelFetch( weightTex, ivec2( index & 1023, index >> 10 ), 0 );
}

vec4 nnReadX( int s, int x, int y )
{
    return texelFetch( xTex, nnTexel( s, x, y, X_W, X_H, X_COLS ), 0 );
}

// M * v, M the four texels (its columns) from `index`; a layer's matrices
// start at multiples of four texels, so they never straddle a row of the
// weight texture. `count` < 4 for the last slice of a vector whose channels
// are not a multiple of four: only the columns it has are fetched (the rest
// are zero).
vec4 nnMatVec( int index, int count, vec4 v )
{
    ivec2 t = ivec2( index & 1023, index >> 10 );
    vec4 r = texelFetch( weightTex, t, 0 ) * v.x;
    if( count > 1 ) r += texelFetch( weightTex, t + ivec2( 1, 0 ), 0 ) * v.y;
    if( count > 2 ) r += texelFetch( weightTex, t + ivec2( 2, 0 ), 0 ) * v.z;
    if( count > 3 ) r += texelFetch( weightTex, t + ivec2( 3, 0 ), 0 ) * v.w;
    return r;
}

// Channels of input slice i (4 but for the last slice).
int nnInCount( int i )
{
    return i == IN_SLICES - 1 ? IN_C - 4 * ( IN_SLICES - 1 ) : 4;
}

// Slice s of the pass's input at (x, y), 0 <= x < IN_W, 0 <= y < IN_H.
vec4 nnRead( int s, int x, int y )
{
#if UP
    // Source position (x + 0.5) / 2 - 0.5 in x's texels, clamped to the
    // tile's first and last texel centres (the edge texel beyond): one
    // filtered fetch, weights 1/4 and 3/4, exact in any filter precision.
    vec2 f = clamp( vec2( x, y ) * 0.5 - 0.25, vec2( 0.0 ), vec2( X_W - 1, X_H - 1 ) );
    vec2 origin = vec2( nnTexel( s, 0, 0, X_W, X_H, X_COLS ) );
    vec4 v = texture( xTex, ( origin + f + 0.5 ) / vec2( textureSize( xTex, 0 ) ) );
#else
    vec4 v = nnReadX( s, x, y );
#endif
#ifdef SCALE_COLS
    v *= texelFetch( scaleTex, nnTexel( s, 0, 0, 1, 1, SCALE_COLS ), 0 );
#endif
#if HAS_ADD
    v += texelFetch( addTex, nnTexel( s, x, y, X_W, X_H, X_COLS ), 0 );
#endif
    return v;
}

// The output texel this fragment computes: slice o at (x, y), y the
// tensor's row. FLIP_OUT (the network's result) writes tensor row y at
// texture row OUT_H - 1 - y, in the host's bottom-up row order. False for
// the texels of the last row of tiles past the last slice.
bool nnOutput( out int o, out int x, out int y )
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    ivec2 tile = p / ivec2( OUT_W, OUT_H );
    o = tile.y * OUT_COLS + tile.x;
    x = p.x - tile.x * OUT_W;
    y = p.y - tile.y * OUT_H;
#if FLIP_OUT
    y = OUT_H - 1 - y;
#endif
    return o < OUT_SLICES;
}

// Activation `act` (0 none, 1 ReLU, 2 hard swish, 3 logistic); a constant
// at every call, so the branches fold away.
vec4 nnAct( int act, vec4 v )
{
    if( act == 1 ) return max( v, vec4( 0.0 ) );
    if( act == 2 ) return v * clamp( v + 3.0, 0.0, 6.0 ) * ( 1.0 / 6.0 );
    if( act == 3 ) return 1.0 / ( 1.0 + exp( -v ) );
    return v;
}

// The activation, then the residual tensor (the output's layout) when the
// layer has one.
vec4 nnFinish( vec4 v, int o, int x, int y )
{
    v = nnAct( ACT, v );
#if HAS_RESIDUAL
    v += texelFetch( residualTex, nnTexel( o, x, y, OUT_W, OUT_H, OUT_COLS ), 0 );
#endif
    return v;
}
