// Writes the deflate fuzzer's seeds into the folder given: text, binary-like
// data, runs and noise, as they are and grown past windows and parts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sample_data.h"

namespace {

// Joins the control bytes and the body into one file, control first; control is taken by value
// because it is grown here. A failed open, a short write or a failed close ends the program with
// status 1, so a damaged seed is never passed over in silence.
void Write(const std::string& path, std::vector<std::uint8_t> control,
           const std::vector<std::uint8_t>& body) {
  control.insert(control.end(), body.begin(), body.end());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(control.data(), 1, control.size(), f) != control.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_deflate_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The fixed seed gives the same noise on each run, since the standard prescribes the output of
  // mt19937.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> noise(3000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const std::vector<std::uint8_t> text = pkgtest::TextLike(6000, 1);
  const std::vector<std::uint8_t> binary = pkgtest::BinaryLike(6000, 2);
  Write(dir + "/text", {0, 0, 0, 40, 7, 9}, text);
  Write(dir + "/binary", {0, 0, 0, 255, 1, 3}, binary);
  Write(dir + "/noise", {0, 0, 0, 90, 90, 1}, noise);
  Write(dir + "/text-grown", {1, 5, 17, 200, 31, 13}, text);
  Write(dir + "/binary-grown", {1, 9, 200, 255, 255, 2}, binary);
  Write(dir + "/noise-grown", {1, 3, 0, 128, 64, 0}, noise);
  // Here the body is only five bytes long, three orders of magnitude below the others.
  Write(dir + "/runs-grown", {1, 2, 100, 255, 3, 7}, {0, 0, 0, 0, 1});
  return 0;
}
