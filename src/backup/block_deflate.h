#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace lumaret {

// Raw Deflate of a sequence of streams on several threads, as pigz does it: each stream is cut
// into blocks, every block is deflated on its own with the 32 KiB of the stream that precede it
// as its dictionary and ends on a byte boundary (a sync flush; the stream's last block ends the
// Deflate stream instead), so the blocks joined in order are one plain Deflate stream, and the
// CRC-32 of the stream is the blocks' CRCs combined. The output does not depend on the number
// of threads: one thread and four give the same bytes.
//
// Memory is bounded: at most `in_flight` blocks (input and output) exist at a time; `add`
// waits for the oldest to finish once that many are queued. The finished blocks are handed to
// the sink in stream order, on the calling thread only, from within `add` and `finish`.
//
// One thread drives an instance (`add`, `finish`); the workers are its own. A failure of a
// worker (no memory, a zlib error) is thrown on the calling thread by the `add` or `finish`
// that would have delivered the block; what the sink throws passes on the same way. After a
// failure the instance must not be used again; destroying it stops and joins its workers
// whatever state it is in.

// A finished block of the current stream.
struct DeflatedBlock {
  std::vector<unsigned char> data;  // Deflate bytes of this block
  std::uint64_t stream_bytes = 0;   // input bytes of the stream up to the end of this block
  std::uint32_t stream_crc = 0;     // CRC-32 of those bytes
  bool last = false;                // the block ends the stream
};
using DeflatedBlockSink = std::function<void(const DeflatedBlock&)>;

class BlockDeflate {
 public:
  // `threads` workers (at least one) deflating at zlib `level` with at most `in_flight` blocks
  // queued or finished but not yet delivered (at least one).
  BlockDeflate(unsigned threads, int level, std::size_t in_flight, DeflatedBlockSink sink);
  ~BlockDeflate();
  BlockDeflate(const BlockDeflate&) = delete;
  BlockDeflate& operator=(const BlockDeflate&) = delete;

  // Queues the next block of the current stream; `last` ends the stream, and the block after
  // it begins the next one (without a dictionary). A stream may be one empty last block.
  void add(std::string_view data, bool last);

  // Delivers every queued block; returns when the sink has had them all.
  void finish();

 private:
  struct Job;
  struct Shared;

  void deliver_oldest();

  std::shared_ptr<Shared> shared_;
  DeflatedBlockSink sink_;
  std::size_t in_flight_;
  std::deque<std::shared_ptr<Job>> pending_;  // in stream order
  std::vector<unsigned char> dictionary_;     // the current stream's last 32 KiB so far
  std::uint64_t stream_bytes_ = 0;            // of the delivered blocks of the current stream
  std::uint32_t stream_crc_ = 0;
};

}  // namespace lumaret
