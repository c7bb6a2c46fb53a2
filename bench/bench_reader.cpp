// In-process benchmarks of the read path on generated libraries:
//   raw pass    read the database into memory and touch every byte (the floor)
//   decode      ReadMediaEntities
//   render      the records as the JSON answer body
//   append      AppendDatabaseTracks with 1 or 10,000 new tracks
// Libraries come from QUILLMIX_BENCH_LIBS (folders "10k" and "100k" made by quillmix-mklib).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "envelope.hpp"
#include "record_json.hpp"
#include "seratoreader/seratoreader.hpp"
#include "seratowriter/database_appender.hpp"

namespace {

// Builds "<root>/<size>/database V2" and falls back to /tmp/quillmix-bench when
// QUILLMIX_BENCH_LIBS is unset; for example root "/data" and size "10k" give "/data/10k/database
// V2".
std::string databasePath(const std::string& size) {
  const char* root = std::getenv("QUILLMIX_BENCH_LIBS");
  return std::string(root ? root : "/tmp/quillmix-bench") + "/" + size + "/database V2";
}

void rawPass(benchmark::State& state, const std::string& size) {
  const std::string path = databasePath(size);
  struct stat st {};
  // A missing library skips only this case, so the other sizes still run.
  if (::stat(path.c_str(), &st) != 0) {
    state.SkipWithError("no library; run bench/run");
    return;
  }
  // One reused buffer, read into directly: the cost of getting the bytes at all.
  std::string buffer(static_cast<size_t>(st.st_size), '\0');
  int64_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    size_t have = 0;
    ssize_t n;
    // read may return fewer bytes than asked, so it loops until the buffer is full or read returns
    // zero or less; `have` then holds what was actually read, which is below st_size if the file
    // got shorter.
    while (have < buffer.size() && (n = ::read(fd, buffer.data() + have, buffer.size() - have)) > 0) {
      have += static_cast<size_t>(n);
    }
    ::close(fd);
    uint64_t sum = 0;
    // Summing forces every byte to be touched, and DoNotOptimize keeps the sum alive so the loop
    // cannot be dropped.
    for (size_t i = 0; i < have; ++i) sum += static_cast<unsigned char>(buffer[i]);
    benchmark::DoNotOptimize(sum);
    // Throughput counts the bytes really read, summed over all iterations.
    bytes += static_cast<int64_t>(have);
  }
  state.SetBytesProcessed(bytes);
}

void decode(benchmark::State& state, const std::string& size) {
  // The parser is built once, outside the timed loop, so each iteration times only
  // ReadMediaEntities.
  const auto parser = quillmix::seratoreader::New(databasePath(size));
  struct stat st {};
  ::stat(databasePath(size).c_str(), &st);
  int64_t bytes = 0;
  size_t records = 0;
  for (auto _ : state) {
    auto result = parser.ReadMediaEntities();
    // A failed read stops the case with the reader's own error text.
    if (!result) {
      state.SkipWithError(result.error().text().c_str());
      return;
    }
    // Holds the count from the last iteration, which is what the label reports.
    records = result->size();
    benchmark::DoNotOptimize(result->data());
    bytes += static_cast<int64_t>(st.st_size);
  }
  // Shown in the label, since the CSV report wants the same counters on every row.
  state.SetLabel(std::to_string(records) + " records");
  state.SetBytesProcessed(bytes);
}

void render(benchmark::State& state, const std::string& size) {
  // The records are decoded once before timing, so the loop measures only turning them into a
  // response.
  const auto records = quillmix::seratoreader::New(databasePath(size)).ReadMediaEntities();
  if (!records) {
    state.SkipWithError(records.error().text().c_str());
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    // Each iteration builds a whole response whose body writeMediaEntities fills; the callback
    // returns true, and estimateJsonSize's figure for the same records goes in as the second
    // argument.
    const quillmix::Response r = quillmix::successResponse([&](quillmix::JsonWriter& w) {
      quillmix::writeMediaEntities(w, *records);
      return true;
    }, quillmix::estimateJsonSize(*records));
    // Counts output bytes, so throughput here is in rendered JSON, not database bytes.
    bytes += static_cast<int64_t>(r.body.size());
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(bytes);
}

// Appending `count` new tracks to a fresh copy of the database (the copy is not timed).
void append(benchmark::State& state, const std::string& size, int count) {
  namespace fs = std::filesystem;
  // The scratch folder is removed and recreated on every iteration, so nothing left in it survives
  // a run.
  const fs::path scratch = fs::temp_directory_path() / "quillmix-bench-append";
  quillmix::seratowriter::DatabaseWriteOptions options;
  options.DatabasePath = (scratch / "database V2").string();
  // The payloads are built once, before timing; the index makes each one distinct, e.g. i=3 gives
  // "/Users/dj/New Music/track 3.mp3" with title "New 3".
  for (int i = 0; i < count; ++i) {
    quillmix::seratowriter::TrackPayload t;
    t.FilePath = "/Users/dj/New Music/track " + std::to_string(i) + ".mp3";
    t.Metadata.emplace();
    t.Metadata->Title = "New " + std::to_string(i);
    t.Metadata->Artist = "Someone";
    t.Metadata->Genre = {"House"};
    t.Metadata->BPM = 124.5;
    t.Metadata->Year = 2024;
    options.Tracks.push_back(std::move(t));
  }
  for (auto _ : state) {
    // The fresh copy is made with the timer paused, and sync flushes its written pages so the
    // timed append is not charged for writing the copy back.
    state.PauseTiming();
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::copy_file(databasePath(size), options.DatabasePath);
    ::sync();
    state.ResumeTiming();
    // Only the append call is inside the timed region.
    const auto outcome = quillmix::seratowriter::AppendDatabaseTracks(options);
    // An error, or an appended count other than `count`, skips the case; an error's own text is
    // preferred over "wrong count".
    if (outcome.error || outcome.appended != count) {
      state.SkipWithError(outcome.error ? outcome.error->text().c_str() : "wrong count");
      return;
    }
  }
  // Clears the scratch copy after the last iteration.
  fs::remove_all(scratch);
}

// Each append iteration copies a whole database first, so these cases are held to five iterations.
BENCHMARK_CAPTURE(append, 10k_1, std::string("10k"), 1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(append, 100k_1, std::string("100k"), 1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(append, 10k_10000, std::string("10k"), 10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(append, 100k_10000, std::string("100k"), 10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The read-path cases leave the iteration count to the library.
BENCHMARK_CAPTURE(rawPass, 10k, std::string("10k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawPass, 100k, std::string("100k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, 10k, std::string("10k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, 100k, std::string("100k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render, 10k, std::string("10k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render, 100k, std::string("100k"))->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every case registered above.
BENCHMARK_MAIN();
