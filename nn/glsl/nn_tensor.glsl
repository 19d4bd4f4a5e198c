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

// Four consecutive texels as the columns of a matrix: out += M * in. A
// layer's matrices start at multiples of four, so they never straddle a row.
mat4 nnMatrix( int index )
{
    ivec2 t = ivec2( index & 1023, index >> 10 );
    return mat4( texelFetch( weightTex, t, 0 ), texelFetch( weightTex, t + ivec2( 1, 0 ), 0 ),
                 texelFetch( weightTex, t + ivec2( 2, 0 ), 0 ),
                 texelFetch( weightTex, t + ivec2( 3, 0 ), 0 ) );
}

vec4 nnReadX( int s, int x, int y )
{
    return texelFetch( xTex, nnTexel( s, x, y, X_W, X_H, X_COLS ), 0 );
}

// Slice s of the pass's input at (x, y), 0 <= x < IN_W, 0 <= y < IN_H.
vec4 nnRead( int s, int x, int y )
{
#if UP
    // Source position (x + 0.5) / 2 - 0.5, edges clamped: weights 1/4, 3/4.
    float fy = max( float( y ) * 0.5 - 0.25, 0.0 );
    float fx = max( float( x ) * 0.5 - 0.25, 0.0 );
    int y0 = int( fy ), x0 = int( fx );
    int y1 = min( y0 + 1, X_H - 1 ), x1 = min( x0 + 1, X_W - 1 );
    float wy = fy - float( y0 ), wx = fx - float( x0 );
    vec4 top = mix( nnReadX( s, x0, y0 ), nnReadX( s, x1, y0 ), wx );
    vec4 bottom = mix( nnReadX( s, x0, y1 ), nnReadX( s, x1, y1 ), wx );
    vec4 v = mix( top, bottom, wy );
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

// The output texel this fragment computes: slice o at (x, y). False for the
// texels of the last row of tiles past the last slice.
bool nnOutput( out int o, out int x, out int y )
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    ivec2 tile = p / ivec2( OUT_W, OUT_H );
    o = tile.y * OUT_COLS + tile.x;
    x = p.x - tile.x * OUT_W;
    y = p.y - tile.y * OUT_H;
    return o < OUT_SLICES;
}

vec4 nnActivate( vec4 v )
{
#if ACT == 1
    return max( v, vec4( 0.0 ) );
#elif ACT == 2
    return v * clamp( v + 3.0, 0.0, 6.0 ) * ( 1.0 / 6.0 );
#elif ACT == 3
    return 1.0 / ( 1.0 + exp( -v ) );
#else
    return v;
#endif
}

// The activation, then the residual tensor (the output's layout) when the
// layer has one.
vec4 nnFinish( vec4 v, int o, int x, int y )
{
    v = nnActivate( v );
#if HAS_RESIDUAL
    v += texelFetch( residualTex, nnTexel( o, x, y, OUT_W, OUT_H, OUT_COLS ), 0 );
#endif
    return v;
}
