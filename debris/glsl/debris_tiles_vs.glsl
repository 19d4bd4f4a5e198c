#version 410 core
// The tiles the debris drawing covers: vertices 6k..6k+5 make tile k (row by
// row from the bottom left) as two triangles when a piece may reach it or it
// holds floor pixels under a piece that may cast a contact shadow; else they
// fall outside the clip volume and nothing of the tile is drawn. The copy pass
// draws exactly the other tiles. Both read the pixel position from
// gl_FragCoord.
uniform sampler2D tileTex;  // pieces per tile; the row above the tiles: shadow casters
uniform vec2 tileCount;     // tiles across and up the output; tile t spans t / tileCount
uniform float useTiles;     // 0: no tile lists, every tile is drawn
uniform float drawEmpty;    // 1: the tiles the drawing leaves out instead (the copy)

void main()
{
    int tile = gl_VertexID / 6, corner = gl_VertexID % 6;
    int across = int(tileCount.x);
    ivec2 t = ivec2(tile % across, tile / across);
    bool reached = useTiles < 0.5 || texelFetch(tileTex, t, 0) != vec4(0.0);
    // Floor pixels are those below 8% of the height (with a margin here).
    bool floorRow = float(t.y) / tileCount.y < 0.081 &&
                    texelFetch(tileTex, ivec2(0, int(tileCount.y)), 0) != vec4(0.0);
    // Corners of the two triangles: (0,0) (1,0) (0,1), (1,0) (1,1) (0,1).
    ivec2 k = ivec2(corner == 1 || corner == 3 || corner == 4 ? 1 : 0,
                    corner == 2 || corner == 4 || corner == 5 ? 1 : 0);
    gl_Position = (reached || floorRow) != (drawEmpty > 0.5) ? vec4(vec2(t + k) / tileCount * 2.0 - 1.0, 0.0, 1.0)
                                      : vec4(2.0, 2.0, 2.0, 1.0);
}
