// Runs the embedded person model on the GL runner (RGBA32F activations) and
// writes the input tensor and every tensor a pass keeps, for the
// independent reference (test_nn_reference.py) to compare.
//
//   qel_nn_dump PICTURE.f32 W H OUT_DIR
//
// PICTURE.f32: W x H RGBA float32 texels, rows from the bottom (GL's
// order). The texture made of it is larger than the picture (its other
// texels 1.0), as a host's may be. Writes OUT_DIR/index.txt, a line per
// tensor: "FILE H W C NAME" (NAME the .tflite file's), and each FILE: the
// tensor's float32 values, rows from the picture's top, channels innermost.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "nn_support.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qel_nn_dump PICTURE.f32 W H OUT_DIR\n");
    return 2;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  const std::string outDir = argv[4];
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<float> picture(static_cast<size_t>(w > 0 ? w : 0) * (h > 0 ? h : 0) * 4);
  if (w < 1 || h < 1 || !in.read(reinterpret_cast<char*>(picture.data()),
                                 static_cast<std::streamsize>(picture.size() * sizeof(float)))) {
    std::fprintf(stderr, "qel_nn_dump: cannot read %d x %d RGBA floats from %s\n", w, h, argv[1]);
    return 1;
  }
  std::string err;
  if (!nntest::EnsureContext(&err)) {
    std::fprintf(stderr, "qel_nn_dump: no GL context: %s\n", err.c_str());
    return 1;
  }
  const int texW = w + 7, texH = h + 5;
  std::vector<float> texels(static_cast<size_t>(texW) * texH * 4, 1.0f);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 4; ++i)
      texels[static_cast<size_t>(y) * texW * 4 + i] = picture[static_cast<size_t>(y) * w * 4 + i];
  const GLuint tex = nntest::MakeTexture(texW, texH, GL_RGBA32F, texels);

  qel::nn::Runner runner;
  qel::nn::RunnerOptions options;
  options.wait = true;
  options.keepAll = true;
  qel::FrameValues f;
  if (!runner.Create(qel::nn::PersonModel(), options) || !runner.Ready() || runner.Run(f, tex, w, h) == 0) {
    std::fprintf(stderr, "qel_nn_dump: the runner did not run\n");
    return 1;
  }
  const qel::nn::ModelTable& m = runner.Model();
  std::ofstream index(outDir + "/index.txt");
  for (int n = 0; n < m.layerCount; ++n) {
    const int t = m.layers[n].out;
    const qel::nn::Tensor v = nntest::Download(runner, t);
    const std::string file = std::to_string(t) + ".f32";
    std::ofstream(outDir + "/" + file, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.v.data()), static_cast<std::streamsize>(v.v.size() * sizeof(float)));
    index << file << ' ' << v.h << ' ' << v.w << ' ' << v.c << ' ' << qel::nn::PersonTensorName(t) << '\n';
  }
  glDeleteTextures(1, &tex);
  runner.Release();
  return index ? 0 : 1;
}
