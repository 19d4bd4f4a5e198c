
// The input picture as it is.
void main()
{
	fragColor = texture( inputTexture, i_uv );
}
