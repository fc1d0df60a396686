#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/block_deflate.h"

namespace lumaret {
namespace {

// Text that repeats at distances up to a few hundred KiB, with random bytes between: matches
// cross every block boundary, so a block deflated without the right dictionary inflates wrong.
std::string sample(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    if (text.size() > 1000 && random() % 3 == 0) {
      const std::size_t from = random() % (text.size() - 500);
      text.append(text, from, 100 + random() % 400);
    } else {
      for (int i = 0; i < 64; ++i) text.push_back(static_cast<char>('a' + random() % 26));
    }
  }
  text.resize(size);
  return text;
}

std::string inflate_raw(const std::string& deflated) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  std::string out;
  std::vector<unsigned char> buffer(65536);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END) << "the joined blocks are no complete Deflate stream";
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&stream);
  return out;
}

struct Stream {
  std::string deflated;
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  int blocks = 0;
};

// Deflates each input cut into blocks of `block` bytes on `threads` threads.
std::vector<Stream> deflate_streams(const std::vector<std::string>& inputs, std::size_t block,
                                    unsigned threads) {
  std::vector<Stream> streams(1);
  BlockDeflate deflate(threads, 1, threads * 2, [&](const DeflatedBlock& b) {
    Stream& s = streams.back();
    s.deflated.append(b.data.begin(), b.data.end());
    s.bytes = b.stream_bytes;
    s.crc = b.stream_crc;
    ++s.blocks;
    if (b.last) streams.emplace_back();
  });
  for (const std::string& input : inputs) {
    std::size_t at = 0;
    do {
      const std::size_t size = std::min(block, input.size() - at);
      deflate.add(std::string_view(input).substr(at, size), at + size == input.size());
      at += size;
    } while (at < input.size());
  }
  deflate.finish();
  streams.pop_back();
  return streams;
}

TEST(BlockDeflate, JoinedBlocksInflateToEachStreamWithItsCombinedCrc) {
  const std::vector<std::string> inputs = {sample(3 * 1048576 + 12345, 1),
                                           "",
                                           sample(1, 2),
                                           sample(32768, 3),
                                           sample(32769, 4),
                                           sample(100000, 5),
                                           std::string(2 * 1048576, '\0')};
  const struct {
    std::size_t block;
    unsigned threads;
  } cases[] = {{1048576, 1}, {1048576, 4}, {100000, 4}, {32768, 3}, {4096, 4}};
  std::vector<Stream> one_thread;
  for (const auto& c : cases) {
    const std::vector<Stream> streams = deflate_streams(inputs, c.block, c.threads);
    ASSERT_EQ(streams.size(), inputs.size()) << c.block << " bytes, " << c.threads << " threads";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string label = "stream " + std::to_string(i) + ", blocks of " +
                                std::to_string(c.block) + ", " + std::to_string(c.threads) +
                                " threads";
      const std::string& input = inputs[i];
      EXPECT_EQ(inflate_raw(streams[i].deflated), input) << label;
      EXPECT_EQ(streams[i].bytes, input.size()) << label;
      const auto whole = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
      EXPECT_EQ(streams[i].crc, whole) << label;
      const std::size_t blocks = input.empty() ? 1 : (input.size() + c.block - 1) / c.block;
      EXPECT_EQ(streams[i].blocks, static_cast<int>(blocks)) << label;
    }
    if (c.block == 1048576 && c.threads == 1) one_thread = streams;
    if (c.block == 1048576 && c.threads == 4) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(streams[i].deflated, one_thread[i].deflated)
            << "stream " << i << ": four threads wrote other bytes than one";
      }
    }
  }
  // Blocks primed with the previous 32 KiB cost little against one stream of the whole input.
  const std::vector<Stream> whole = deflate_streams({inputs[0]}, inputs[0].size(), 1);
  const std::vector<Stream> blocked = deflate_streams({inputs[0]}, 1048576, 4);
  EXPECT_LT(blocked[0].deflated.size(), whole[0].deflated.size() * 101 / 100);
}

TEST(BlockDeflate, WhatTheSinkThrowsReachesTheCallerAndTheWorkersStop) {
  const std::string input = sample(600000, 7);
  int delivered = 0;
  const auto run = [&] {
    BlockDeflate deflate(4, 1, 8, [&](const DeflatedBlock&) {
      if (++delivered == 2) throw std::runtime_error("disk gone");
    });
    for (int i = 0; i < 6; ++i) {
      deflate.add(std::string_view(input).substr(i * 100000, 100000), i == 5);
    }
    deflate.finish();
  };
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(delivered, 2);
}

}  // namespace
}  // namespace lumaret
