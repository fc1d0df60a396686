#include "backup/block_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/errors.h"

namespace lumaret {

namespace {

constexpr std::size_t kDictionaryBytes = 32768;  // Deflate's window

// One worker's compressor, made once and reset for every block.
class Compressor {
 public:
  explicit Compressor(int level) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw Error("Ошибка ZIP");
    }
  }
  ~Compressor() { deflateEnd(&stream_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Deflates `input` past its first `dictionary` bytes, which prime the window; ends the
  // Deflate stream when `last`, else ends on a byte boundary.
  std::vector<unsigned char> deflate_block(const std::vector<unsigned char>& input,
                                           std::size_t dictionary, bool last) {
    if (deflateReset(&stream_) != Z_OK) throw Error("Ошибка ZIP");
    if (dictionary > 0 &&
        deflateSetDictionary(&stream_, input.data(), static_cast<uInt>(dictionary)) != Z_OK) {
      throw Error("Ошибка ZIP");
    }
    const std::size_t size = input.size() - dictionary;
    std::vector<unsigned char> output(deflateBound(&stream_, static_cast<uLong>(size)) + 16);
    stream_.next_in = const_cast<Bytef*>(input.data() + dictionary);
    stream_.avail_in = static_cast<uInt>(size);
    std::size_t produced = 0;
    for (;;) {
      stream_.next_out = output.data() + produced;
      stream_.avail_out = static_cast<uInt>(output.size() - produced);
      const int status = ::deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
      produced = output.size() - stream_.avail_out;
      if (status == Z_STREAM_END) break;
      const bool progressed = status == Z_OK || status == Z_BUF_ERROR;
      if (!last && progressed && stream_.avail_out > 0) break;  // flushed, all input taken
      if (status != Z_OK && status != Z_BUF_ERROR) throw Error("Ошибка ZIP");
      output.resize(output.size() * 2);
    }
    output.resize(produced);
    return output;
  }

 private:
  z_stream stream_{};
};

}  // namespace

struct BlockDeflate::Job {
  std::vector<unsigned char> input;  // the dictionary, then the block's bytes
  std::size_t dictionary = 0;
  bool last = false;
  // Set by the worker, read once `done` under the lock.
  std::vector<unsigned char> output;
  std::uint32_t crc = 0;
  std::exception_ptr error;
  bool done = false;
};

struct BlockDeflate::Shared {
  std::mutex mutex;
  std::condition_variable work;      // a job was queued, or the workers are to stop
  std::condition_variable finished;  // a job is done
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;
  std::vector<std::thread> workers;

  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    work.notify_all();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
  }

  void run(int level) {
    std::unique_ptr<Compressor> compressor;
    std::exception_ptr setup_error;
    try {
      compressor = std::make_unique<Compressor>(level);
    } catch (...) {
      setup_error = std::current_exception();
    }
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      std::vector<unsigned char> output;
      std::uint32_t crc = 0;
      std::exception_ptr error = setup_error;
      if (!error) {
        try {
          output = compressor->deflate_block(job->input, job->dictionary, job->last);
          const std::size_t size = job->input.size() - job->dictionary;
          crc = static_cast<std::uint32_t>(
              crc32(0, job->input.data() + job->dictionary, static_cast<uInt>(size)));
        } catch (...) {
          error = std::current_exception();
        }
      }
      {
        const std::lock_guard lock(mutex);
        job->output = std::move(output);
        job->crc = crc;
        job->error = error;
        job->done = true;
      }
      finished.notify_all();
    }
  }
};

BlockDeflate::BlockDeflate(unsigned threads, int level, std::size_t in_flight,
                           DeflatedBlockSink sink)
    : shared_(std::make_shared<Shared>()),
      sink_(std::move(sink)),
      in_flight_(std::max<std::size_t>(in_flight, 1)) {
  const unsigned count = std::max(threads, 1u);
  try {
    for (unsigned i = 0; i < count; ++i) {
      shared_->workers.emplace_back([shared = shared_.get(), level] { shared->run(level); });
    }
  } catch (...) {
    shared_->stop();
    throw;
  }
}

BlockDeflate::~BlockDeflate() { shared_->stop(); }

void BlockDeflate::add(std::string_view data, bool last) {
  while (pending_.size() >= in_flight_) deliver_oldest();
  auto job = std::make_shared<Job>();
  job->dictionary = dictionary_.size();
  job->last = last;
  job->input.reserve(dictionary_.size() + data.size());
  job->input.insert(job->input.end(), dictionary_.begin(), dictionary_.end());
  job->input.insert(job->input.end(), data.begin(), data.end());
  if (last) {
    dictionary_.clear();
  } else {
    const std::size_t keep = std::min(kDictionaryBytes, job->input.size());
    dictionary_.assign(job->input.end() - static_cast<std::ptrdiff_t>(keep), job->input.end());
  }
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(job);
  }
  shared_->work.notify_one();
  pending_.push_back(std::move(job));
  // Blocks already finished go out at once: their memory is freed and progress moves on.
  for (;;) {
    {
      const std::lock_guard lock(shared_->mutex);
      if (pending_.empty() || !pending_.front()->done) break;
    }
    deliver_oldest();
  }
}

void BlockDeflate::finish() {
  while (!pending_.empty()) deliver_oldest();
}

void BlockDeflate::deliver_oldest() {
  const std::shared_ptr<Job> job = std::move(pending_.front());
  pending_.pop_front();
  {
    std::unique_lock lock(shared_->mutex);
    shared_->finished.wait(lock, [&] { return job->done; });
  }
  if (job->error) std::rethrow_exception(job->error);
  const std::size_t size = job->input.size() - job->dictionary;
  stream_crc_ =
      static_cast<std::uint32_t>(crc32_combine(stream_crc_, job->crc, static_cast<z_off_t>(size)));
  stream_bytes_ += size;
  DeflatedBlock block{std::move(job->output), stream_bytes_, stream_crc_, job->last};
  if (job->last) {
    stream_bytes_ = 0;
    stream_crc_ = 0;
  }
  sink_(block);
}

}  // namespace lumaret
