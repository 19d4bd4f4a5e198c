// Each pass family on random tensors: the GL pass against the CPU reference
// operators it stands for (max abs difference). Placeholder until the table
// of shapes below is filled.
#include <gtest/gtest.h>
