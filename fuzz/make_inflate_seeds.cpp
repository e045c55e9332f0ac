// Writes the inflate fuzzer's seed corpus: text and binary bodies behind the
// 8 control bytes the fuzzer reads, to be compressed there at each level and
// strategy, and sound zlib streams taken as they are.
//   make_inflate_seeds DIR
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Write(const std::string& dir, int n, const Bytes& control, const Bytes& body) {
  const std::string path = dir + "/seed" + std::to_string(n);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(control.data(), 1, control.size(), f);
  std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  Bytes text, binary;
  const std::string words = "the archive holds each record of the index, by name; ";
  while (text.size() < 3000) text.insert(text.end(), words.begin(), words.end());
  for (unsigned i = 0; i < 3000; ++i)
    binary.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? i * 2654435761u >> 24 : i / 64));
  int n = 0;
  for (const Bytes* body : {&text, &binary}) {
    for (std::uint8_t setting : {0, 1, 6, 9, 16, 26, 36, 46}) {
      // compressed here; whole pieces, or pieces of 2 and 17 bytes; all output or 38 bytes
      Write(dir, n++, {1, setting, 255, 255, 255, 0, 0, 0}, *body);
      Write(dir, n++, {3, setting, 1, 4, 1, 0, 0, 0}, *body);
    }
    for (int level : {0, 1, 9}) {
      uLongf len = compressBound(static_cast<uLong>(body->size()));
      Bytes stream(len);
      compress2(stream.data(), &len, body->data(), static_cast<uLong>(body->size()), level);
      stream.resize(len);
      Write(dir, n++, {0, 0, 255, 3, 255, 0, 0, 0}, stream);
    }
  }
  return 0;
}
