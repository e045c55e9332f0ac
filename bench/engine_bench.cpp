// Micro-benchmarks of the engine's hot pieces: the digest, the zlib stream, our
// encoder of zlib level 6 against zlib (on one thread and on two), coding a
// deflate block, decoding a stored stream (our decoder against zlib's inflate),
// building and sealing an index, and what a pack job costs per small file.
// Run: build/linux/bench/engine_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ZLibEx.h"
#include "deflate_bits.h"
#include "deflate_block_coder.h"
#include "deflate_decoder.h"
#include "deflate_encoder.h"
#include "deflate_parallel.h"
#include "deflate_threads.h"
#include "md5.h"
#include "pkg_index.h"
#include "queue_host.h"
#include "sample_data.h"
#include "streams.h"
#include "uPKGPackWorker.h"

namespace {

std::vector<std::uint8_t> MixedBytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(1234);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = (i / 4096) % 2 ? static_cast<std::uint8_t>(rng())
                          : static_cast<std::uint8_t>("packer "[i % 7]);
  return v;
}

void BM_MD5(benchmark::State& state) {
  const auto data = MixedBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pkg::MD5Bytes(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_CompressionStream(benchmark::State& state) {
  const auto data = MixedBytes(static_cast<std::size_t>(state.range(0)));
  pkg::TMemoryStream out;
  for (auto _ : state) {
    out.Clear();
    pkg::TZCompressionStream z(out);
    z.Write(data.data(), data.size());
    z.Finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CompressionStream)->Arg(4096)->Arg(1 << 20);

// Restarting one stream per file, as the job does, against a fresh one each.
void BM_CompressionStreamRestart(benchmark::State& state) {
  const auto data = MixedBytes(4096);
  pkg::TMemoryStream out;
  pkg::TZCompressionStream z(out);
  z.Finish();
  for (auto _ : state) {
    out.Clear();
    z.Restart(out);
    z.Write(data.data(), data.size());
    z.Finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_CompressionStreamRestart);

// Text-like (0): words with repeats at every distance, as in scripts;
// binary-like (1): records of small integers, runs and noise, as in models.
std::vector<std::uint8_t> SampleInput(int kind, std::size_t size) {
  return kind == 0 ? pkgtest::TextLike(size, 99) : pkgtest::BinaryLike(size, 99);
}

std::vector<std::uint8_t> DecodeInput(int kind) {
  const std::vector<std::uint8_t> v = SampleInput(kind, 4 << 20);
  uLongf len = compressBound(static_cast<uLong>(v.size()));
  std::vector<std::uint8_t> stream(len);
  compress2(stream.data(), &len, v.data(), static_cast<uLong>(v.size()), Z_DEFAULT_COMPRESSION);
  stream.resize(len);
  return stream;
}

// Decodes a stream in pieces of 256 KiB, as a repack compares a stored
// stream with its file: our decoder (0) or zlib's inflate (1). Bytes are
// counted decoded.
void BM_DecodeStream(benchmark::State& state) {
  const auto stream = DecodeInput(static_cast<int>(state.range(1)));
  constexpr std::size_t kPiece = 256 << 10;
  pkg::DeflateDecoder decoder(kPiece);
  std::vector<std::uint8_t> out(kPiece);
  z_stream z{};
  inflateInit(&z);
  std::uint64_t decoded = 0;
  for (auto _ : state) {
    std::uint64_t total = 0;
    bool ended = false;
    if (state.range(0) == 0) {
      decoder.Reset();
      for (std::size_t at = 0; at < stream.size() && !decoder.Failed();) {
        std::span<const std::uint8_t> in(stream.data() + at, std::min(kPiece, stream.size() - at));
        at += in.size();
        while (!in.empty() || !decoder.Output().empty()) {
          if (decoder.Decode(in) == pkg::DeflateDecoder::Result::kFailed) break;
          total += decoder.Output().size();
          benchmark::DoNotOptimize(decoder.Output().data());
          decoder.Consume(decoder.Output().size());
          if (decoder.Ended()) break;
        }
      }
      ended = decoder.Ended();
    } else {
      inflateReset(&z);
      int ret = Z_OK;
      for (std::size_t at = 0; at < stream.size() && ret == Z_OK;) {
        const std::size_t n = std::min(kPiece, stream.size() - at);
        z.next_in = const_cast<Bytef*>(stream.data() + at);
        z.avail_in = static_cast<uInt>(n);
        at += n;
        do {
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          ret = inflate(&z, Z_NO_FLUSH);
          total += out.size() - z.avail_out;
          benchmark::DoNotOptimize(out.data());
        } while (ret == Z_OK && z.avail_out == 0);
        if (ret == Z_BUF_ERROR) ret = Z_OK;  // the piece ended as the output filled
      }
      ended = ret == Z_STREAM_END;
    }
    if (!ended) state.SkipWithError("the stream did not decode");
    decoded += total;
  }
  inflateEnd(&z);
  state.SetBytesProcessed(static_cast<std::int64_t>(decoded));
}
BENCHMARK(BM_DecodeStream)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"zlib", "binary"})
    ->Unit(benchmark::kMillisecond);

// One full block of symbols as the match finder hands them over. Text-like (0): mostly
// letters, and short matches at every distance; binary-like (1): bytes of any value and
// long matches close by. Returns the bytes the block covers in input.
std::size_t BlockSymbols(int kind, std::vector<pkg::deflate::Symbol>& symbols) {
  std::mt19937 rng(77);
  std::size_t covered = 0;
  symbols.clear();
  while (symbols.size() < pkg::deflate::kBlockSymbols) {
    if (kind == 0 ? rng() % 100 < 55 : rng() % 100 < 80) {
      const unsigned letter = rng() % 8 == 0 ? ' ' : 'a' + (rng() % 26) * (rng() % 26) / 26;
      symbols.push_back(
          pkg::deflate::LiteralSymbol(static_cast<std::uint8_t>(kind == 0 ? letter : rng() >> 24)));
      ++covered;
      continue;
    }
    const unsigned length = kind == 0 ? 3 + rng() % 8 * (rng() % 5) : 3 + rng() % 256;
    const unsigned distance = kind == 0 ? 1 + (rng() % 32768 >> rng() % 12) : 1 + rng() % 64;
    symbols.push_back(pkg::deflate::MatchSymbol(length, distance));
    covered += length;
  }
  return covered;
}

// Codes one block of 16383 symbols; bytes are counted as the input the block covers.
void BM_CodeBlock(benchmark::State& state) {
  std::vector<pkg::deflate::Symbol> symbols;
  const std::size_t covered = BlockSymbols(static_cast<int>(state.range(0)), symbols);
  const auto input = MixedBytes(covered);
  std::vector<std::uint8_t> out;
  out.reserve(covered + 1024);
  for (auto _ : state) {
    out.clear();
    pkg::deflate::BitWriter writer(out);
    pkg::deflate::CodeBlock(symbols.data(), symbols.size(), input.data(), input.size(), false,
                            writer);
    writer.Flush();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * covered));
  state.counters["out_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_CodeBlock)->ArgName("binary")->Arg(0)->Arg(1);

// One zlib level 6 stream of 16 MiB, written in pieces of 16 KiB as the
// pack job writes a file: zlib's deflate (0), our encoder on the calling
// thread (1), and ours shared out over two threads (2), all making the same
// bytes. Wall time, so that the threads show.
void BM_Deflate(benchmark::State& state) {
  const std::vector<std::uint8_t> input = SampleInput(static_cast<int>(state.range(1)), 16 << 20);
  constexpr std::size_t kPiece = 16 << 10;
  pkg::deflate::DeflateThreads threads(2);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    const auto encode = [&](auto& e) {
      for (std::size_t at = 0; at < input.size(); at += kPiece) {
        e.Write(input.data() + at, std::min(kPiece, input.size() - at), out);
      }
      e.Finish(out);
    };
    if (state.range(0) == 0) {
      pkg::TMemoryStream sink;
      pkg::TZCompressionStream z(sink);
      for (std::size_t at = 0; at < input.size(); at += kPiece) {
        z.Write(input.data() + at, std::min(kPiece, input.size() - at));
      }
      z.Finish();
    } else if (state.range(0) == 1) {
      pkg::deflate::ZlibEncoder e;
      encode(e);
    } else {
      pkg::deflate::ParallelZlibEncoder e(threads);
      encode(e);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Deflate)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"encoder", "binary"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BuildIndex(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < state.range(0); ++i)
    names.push_back("\\data\\maps\\tile_" + std::to_string(i) + ".bin");
  for (auto _ : state) {
    std::vector<std::uint8_t> index;
    for (std::size_t i = 0; i < names.size(); ++i)
      pkg::AppendIndexRecord(index, {names[i], static_cast<std::uint32_t>(24 + i * 100), 100, 100});
    benchmark::DoNotOptimize(index.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BuildIndex)->Arg(1000)->Arg(50000);

void BM_SealIndex(benchmark::State& state) {
  std::vector<std::uint8_t> index;
  for (int i = 0; i < state.range(0); ++i)
    pkg::AppendIndexRecord(index, {"\\data\\maps\\tile_" + std::to_string(i) + ".bin",
                                   static_cast<std::uint32_t>(24 + i * 100), 100, 100});
  for (auto _ : state) benchmark::DoNotOptimize(pkg::SealIndex(index, pkg::kGame1Key));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealIndex)->Arg(1000)->Arg(50000);

// A whole job over 2000 files of 0 to 4 KiB, its texts shown by a QueueHost
// pumped on this thread as pkgtool does: the cost per file of the status
// call, the reads and the writes. Arguments: threads, compress.
void BM_PackSmallFiles(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "pkg-engine-bench-small";
  fs::remove_all(dir);
  std::mt19937 rng(5);
  const auto text = MixedBytes(4096);
  for (int i = 0; i < 2000; ++i) {
    fs::create_directories(dir / "src" / std::to_string(i % 20));
    std::ofstream(dir / "src" / std::to_string(i % 20) / ("f" + std::to_string(i)),
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()),
               static_cast<std::streamsize>(rng() % 4097));
  }
  for (auto _ : state) {
    pkg::QueueHost host;
    pkg::PackRequest request;
    request.sourceDirectory = (dir / "src").string();
    request.outputPath = (dir / "out.pkg").string();
    request.compress = state.range(1) != 0;
    request.key.assign(pkg::kGame1Key.begin(), pkg::kGame1Key.end());
    request.threads = static_cast<unsigned>(state.range(0));
    auto job = pkg::PKGPackWorker::Create(host, request);
    if (!job->Start().ok() || host.RunUntilNotified().lParam != pkg::NOTIFY_FINISHED)
      state.SkipWithError("the job failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000);
  fs::remove_all(dir);
}
BENCHMARK(BM_PackSmallFiles)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"threads", "compress"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
