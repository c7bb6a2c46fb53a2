// In-process benchmarks of the read path on generated libraries:
//   raw pass    read the database into memory and touch every byte (the floor)
//   decode      ReadMediaEntities
//   render      the records as the JSON answer body
// Libraries come from QUILLMIX_BENCH_LIBS (folders "10k" and "100k" made by quillmix-mklib).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "envelope.hpp"
#include "record_json.hpp"
#include "seratoreader/seratoreader.hpp"

namespace {

std::string databasePath(const std::string& size) {
  const char* root = std::getenv("QUILLMIX_BENCH_LIBS");
  return std::string(root ? root : "/tmp/quillmix-bench") + "/" + size + "/database V2";
}

void rawPass(benchmark::State& state, const std::string& size) {
  const std::string path = databasePath(size);
  std::string buffer;
  int64_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("no library; run bench/run");
      return;
    }
    buffer.resize(0);
    char block[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) buffer.append(block, static_cast<size_t>(n));
    ::close(fd);
    uint64_t sum = 0;
    for (const char c : buffer) sum += static_cast<unsigned char>(c);
    benchmark::DoNotOptimize(sum);
    bytes += static_cast<int64_t>(buffer.size());
  }
  state.SetBytesProcessed(bytes);
}

void decode(benchmark::State& state, const std::string& size) {
  const auto parser = quillmix::seratoreader::New(databasePath(size));
  struct stat st {};
  ::stat(databasePath(size).c_str(), &st);
  int64_t bytes = 0;
  size_t records = 0;
  for (auto _ : state) {
    auto result = parser.ReadMediaEntities();
    if (!result) {
      state.SkipWithError(result.error().text().c_str());
      return;
    }
    records = result->size();
    benchmark::DoNotOptimize(result->data());
    bytes += static_cast<int64_t>(st.st_size);
  }
  state.counters["records"] = static_cast<double>(records);
  state.SetBytesProcessed(bytes);
}

void render(benchmark::State& state, const std::string& size) {
  const auto records = quillmix::seratoreader::New(databasePath(size)).ReadMediaEntities();
  if (!records) {
    state.SkipWithError(records.error().text().c_str());
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    const quillmix::Response r = quillmix::successResponse([&](quillmix::JsonWriter& w) {
      quillmix::writeMediaEntities(w, *records);
      return true;
    }, quillmix::estimateJsonSize(*records));
    bytes += static_cast<int64_t>(r.body.size());
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(bytes);
}

BENCHMARK_CAPTURE(rawPass, 10k, std::string("10k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawPass, 100k, std::string("100k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, 10k, std::string("10k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, 100k, std::string("100k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render, 10k, std::string("10k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render, 100k, std::string("100k"))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
