// The track record of write requests, shared by the crate writer, the database
// appender and the request decoder. Optional members distinguish "absent or null"
// from a present zero or empty value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmix::seratowriter {

struct TrackMetadata {
  std::string Title;                 // "title"
  std::string Artist;                // "artist"
  std::string Album;                 // "album"
  std::vector<std::string> Genre;    // "genre"; absent, null and [] all mean no genre
  std::optional<double> BPM;         // "bpm"
  std::string Key;                   // "key"
  std::optional<int64_t> Year;       // "year"
  std::string Label;                 // "label"
  std::string Comment;               // "comment"
  std::optional<int64_t> PlayCount;  // "playCount"
  std::optional<int64_t> Rating;     // "rating"
  std::string LastPlayed;            // "lastPlayed"
  std::string Deck;                  // "deck"
  std::string Color;                 // "color"
};

struct FileInfo {
  int64_t SizeBytes = 0;   // "sizeBytes"
  int64_t Bitrate = 0;     // "bitrate"
  int64_t DurationMs = 0;  // "durationMs"
  int64_t SampleRate = 0;  // "sampleRate"
};

struct TrackPayload {
  std::string FilePath;                   // "filePath"
  std::optional<TrackMetadata> Metadata;  // "metadata"
  std::optional<seratowriter::FileInfo> FileInfo;  // "fileInfo"; accepted, never written
};

}  // namespace quillmix::seratowriter
