#include "shapes.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "support/makers/release_maker.h"

namespace lumaret::bench {
namespace {

namespace fs = std::filesystem;

// xorshift64*: fast, deterministic, good enough to defeat a compressor.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_((seed + 1) * 0x9E3779B97F4A7C15ull) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

std::string media_bytes(std::size_t size, Random& random) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = random.next();
    std::memcpy(data.data() + i, &value, std::min<std::size_t>(8, size - i));
  }
  return data;
}

// Machine code and bundles: runs of fresh bytes between copies of earlier stretches, so a
// compressor finds about half of it again.
std::string binary_bytes(std::size_t size, Random& random) {
  std::string data;
  data.reserve(size);
  while (data.size() < size) {
    const std::size_t run = 16 + random.below(112);
    if (data.size() < 4096 || random.below(5) < 2) {
      data += media_bytes(run, random);
    } else {
      const std::size_t from = data.size() - 16 - random.below(4096 - 16 - run);
      for (std::size_t i = 0; i < run; ++i) data.push_back(data[from + i]);
    }
  }
  data.resize(size);
  return data;
}

constexpr std::array<std::string_view, 64> kCode = {
    "function", "return", "const ", "let ",    "if (",     "} else {", "for (",    "this.",
    "new ",     "await ", "async ", "export ", "import ",  "from ",    "null",     "true",
    "false",    " => ",   " === ",  "(",       ")",        "{",        "}",        "[",
    "]",        ";",      ", ",     ".",       " = ",      " + ",      "state",    "props",
    "value",    "index",  "length", "event",   "target",   "schedule", "calendar", "entry",
    "start",    "end",    "title",  "render",  "update",   "items",    "push(",    "map(",
    "filter(",  "opts",   "config", "window",  "document", "element",  "style",    "class",
    "\n",       "\n  ",   "\n    ", "'",       "\"",       "0",        "1",        "id"};

std::string text_bytes(std::size_t size, Random& random) {
  std::string data;
  data.reserve(size + 16);
  while (data.size() < size) {
    std::uint64_t bits = random.next();
    for (int i = 0; i < 10; ++i, bits >>= 6) data += kCode[bits & 63];
    if ((bits & 15) == 0) data += std::to_string(random.below(100000));
  }
  data.resize(size);
  return data;
}

std::string content(const std::string& name, std::size_t size, Random& random) {
  switch (content_of(name)) {
    case Content::text:
      return text_bytes(size, random);
    case Content::binary:
      return binary_bytes(size, random);
    case Content::media:
      return media_bytes(size, random);
  }
  return {};
}

// Files that share a part of the total. `spread`: the i-th file weighs 1/(i+1) (a few large
// files, many small ones); otherwise the weights vary by about a third around one.
struct Group {
  std::vector<std::string> names;
  double share;
  bool spread;
};

std::vector<std::string> numbered(const std::string& prefix, int count, const std::string& suffix) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i) + suffix);
  return names;
}

std::vector<std::string> locale_names() {
  static constexpr std::array<const char*, 53> kLocales = {
      "am", "ar",     "bg", "bn",    "ca",    "cs",  "da", "de",    "el",   "en-GB", "en-US",
      "es", "es-419", "et", "fa",    "fi",    "fil", "fr", "gu",    "he",   "hi",    "hr",
      "hu", "id",     "it", "ja",    "kn",    "ko",  "lt", "lv",    "ml",   "mr",    "ms",
      "nb", "nl",     "pl", "pt-BR", "pt-PT", "ro",  "ru", "sk",    "sl",   "sr",    "sv",
      "sw", "ta",     "te", "th",    "tr",    "uk",  "vi", "zh-CN", "zh-TW"};
  std::vector<std::string> names;
  for (const char* locale : kLocales) names.push_back("locales/" + std::string(locale) + ".pak");
  return names;
}

std::vector<Group> runtime_groups() {
  const std::string assets = "resources/app/assets/";
  return {
      {{"lumaret_core.dll"}, 0.20, false},
      {{"resources.pak"}, 0.07, false},
      {{"ffmpeg.dll"}, 0.03, false},
      {{"icudtl.dat"}, 0.03, false},
      {{"libGLESv2.dll"}, 0.025, false},
      {{"vk_swiftshader.dll"}, 0.02, false},
      {{"v8_context_snapshot.bin"}, 0.02, false},
      {{"d3dcompiler_47.dll"}, 0.015, false},
      {{"snapshot_blob.bin"}, 0.01, false},
      {{"chrome_200_percent.pak"}, 0.007, false},
      {{"chrome_100_percent.pak"}, 0.005, false},
      {{"vulkan-1.dll"}, 0.003, false},
      {{"libEGL.dll"}, 0.002, false},
      {locale_names(), 0.06, false},
      {{assets + "media/intro.mp4"}, 0.06, false},
      {numbered(assets + "img/picture-", 20, ".png"), 0.08, true},
      {numbered(assets + "fonts/face-", 5, ".woff2"), 0.02, false},
      {numbered(assets + "js/chunk-", 80, ".js"), 0.30, true},
      {numbered(assets + "css/sheet-", 12, ".css"), 0.03, true},
      {numbered(assets + "data/table-", 8, ".json"), 0.013, true},
  };
}

std::vector<std::uint64_t> split(std::uint64_t bytes, const Group& group, Random& random) {
  std::vector<double> weights;
  for (std::size_t i = 0; i < group.names.size(); ++i) {
    weights.push_back(group.spread ? 1.0 / static_cast<double>(i + 1)
                                   : 0.7 + static_cast<double>(random.below(600)) / 1000.0);
  }
  double sum = 0;
  for (double w : weights) sum += w;
  std::vector<std::uint64_t> sizes;
  std::uint64_t given = 0;
  for (double w : weights) {
    sizes.push_back(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(bytes * w / sum)));
    given += sizes.back();
  }
  if (given < bytes) sizes.front() += bytes - given;
  return sizes;
}

// SQLite through a scope-bound handle; failures become std::runtime_error with SQLite's text.
class Database {
 public:
  explicit Database(const fs::path& path) {
    if (sqlite3_open(path_utf8(path).c_str(), &db_) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("sqlite open " + path.string() + ": " + message);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }
  std::uint64_t size() {
    return static_cast<std::uint64_t>(integer("PRAGMA page_count")) *
           static_cast<std::uint64_t>(integer("PRAGMA page_size"));
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(sql);
    return statement;
  }
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("sqlite: " + std::string(sqlite3_errmsg(db_)) + " in " + what);
  }

 private:
  std::int64_t integer(const std::string& sql) {
    sqlite3_stmt* statement = prepare(sql);
    std::int64_t value = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }

  sqlite3* db_ = nullptr;
};

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

constexpr std::array<std::string_view, 32> kWords = {
    "встреча",    "проект",  "отчёт",       "звонок", "команда", "обед",    "планирование",
    "задача",     "клиент",  "понедельник", "срок",   "бюджет",  "договор", "презентация",
    "review",     "standup", "release",     "sprint", "design",  "budget",  "interview",
    "обсуждение", "поездка", "семинар",     "запуск", "итоги",   "квартал", "офис",
    "Москва",     "Казань",  "онлайн",      "зал"};

std::string sentence(Random& random, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i) text += ' ';
    text += kWords[random.below(kWords.size())];
  }
  return text;
}

std::string hex_id(Random& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t bits = random.next();
    for (int j = 0; j < 16; ++j, bits >>= 4) id += kHex[bits & 15];
  }
  return id;
}

void bind_text(sqlite3_stmt* statement, int column, const std::string& text) {
  sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

// A schedule or calendar database: events with titles, notes, places and times, and an index
// on the start time, grown until it holds about `target` bytes.
void make_events(const fs::path& path, std::uint64_t target, Random& random) {
  Database db(path);
  db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
  db.exec(
      "CREATE TABLE event(id INTEGER PRIMARY KEY, uid TEXT NOT NULL, title TEXT, notes TEXT, "
      "place TEXT, starts_at INTEGER, ends_at INTEGER, updated_at INTEGER);"
      "CREATE INDEX event_start ON event(starts_at)");
  db.exec("BEGIN");
  Statement insert(db.prepare("INSERT INTO event VALUES (NULL, ?, ?, ?, ?, ?, ?, ?)"),
                   sqlite3_finalize);
  for (std::uint64_t row = 0;; ++row) {
    if (row % 500 == 0 && db.size() >= target) break;
    const std::int64_t start = 1420070400 + static_cast<std::int64_t>(random.below(400000000));
    bind_text(insert.get(), 1, hex_id(random));
    bind_text(insert.get(), 2, sentence(random, 2 + static_cast<int>(random.below(4))));
    bind_text(insert.get(), 3, sentence(random, 5 + static_cast<int>(random.below(40))));
    bind_text(insert.get(), 4, sentence(random, 1 + static_cast<int>(random.below(2))));
    sqlite3_bind_int64(insert.get(), 5, start);
    sqlite3_bind_int64(insert.get(), 6,
                       start + 900 * (1 + static_cast<std::int64_t>(random.below(16))));
    sqlite3_bind_int64(insert.get(), 7, start + static_cast<std::int64_t>(random.below(86400)));
    if (sqlite3_step(insert.get()) != SQLITE_DONE) db.fail("insert event");
    sqlite3_reset(insert.get());
  }
  db.exec("COMMIT");
}

// The calendar's attachments: media blobs of 4 KiB to 256 KiB.
void make_attachments(const fs::path& path, std::uint64_t target, Random& random) {
  Database db(path);
  db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
  db.exec("CREATE TABLE attachment(id INTEGER PRIMARY KEY, event_uid TEXT, name TEXT, data BLOB)");
  db.exec("BEGIN");
  Statement insert(db.prepare("INSERT INTO attachment VALUES (NULL, ?, ?, ?)"), sqlite3_finalize);
  while (db.size() < target) {
    const std::string blob = media_bytes(4096 + random.below(256 * 1024 - 4096), random);
    bind_text(insert.get(), 1, hex_id(random));
    bind_text(insert.get(), 2, sentence(random, 1) + ".jpg");
    sqlite3_bind_blob(insert.get(), 3, blob.data(), static_cast<int>(blob.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) db.fail("insert attachment");
    sqlite3_reset(insert.get());
  }
  db.exec("COMMIT");
}

}  // namespace

Content content_of(const std::string& name) {
  for (const char* extension : {".js", ".css", ".json", ".html", ".txt", ".cjs"}) {
    if (name.ends_with(extension)) return Content::text;
  }
  for (const char* extension : {".png", ".woff2", ".mp4", ".jpg", ".webp"}) {
    if (name.ends_with(extension)) return Content::media;
  }
  return Content::binary;
}

test::PackageFiles runtime_shape(std::uint64_t total, std::uint32_t seed) {
  Random random(seed);
  test::PackageFiles files;
  for (const Group& group : runtime_groups()) {
    const auto bytes = static_cast<std::uint64_t>(static_cast<double>(total) * group.share);
    const std::vector<std::uint64_t> sizes = split(bytes, group, random);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      files[group.names[i]] = content(group.names[i], sizes[i], random);
    }
  }
  // Rounding leaves a few bytes over: the largest binary takes them.
  const std::uint64_t made = total_size(files);
  if (made < total) files["lumaret_core.dll"] += binary_bytes(total - made, random);
  return files;
}

test::PackageFiles runtime_package(const std::string& version, std::uint64_t total,
                                   std::uint32_t seed) {
  test::PackageFiles files =
      test::release_files({.component = "shell", .kind = "shell-runtime", .version = version});
  for (auto& [name, data] : runtime_shape(total, seed)) files[name] = std::move(data);
  return files;
}

std::uint64_t content_for_zip(std::uint64_t zip_size) {
  return static_cast<std::uint64_t>(static_cast<double>(zip_size) / 0.47);
}

std::uint64_t total_size(const test::PackageFiles& files) {
  std::uint64_t total = 0;
  for (const auto& [name, data] : files) total += data.size();
  return total;
}

void make_databases(const fs::path& data_dir, std::uint64_t total, std::uint32_t seed) {
  Random random(seed);
  ensure_dir(data_dir / "bases");
  ensure_dir(data_dir / "calendar");
  make_events(data_dir / "project.sqlite", total * 30 / 100, random);
  // Twelve years of schedules; recent years hold more (weights 3 to 14, summing to 102).
  const std::uint64_t bases = total * 45 / 100;
  for (int year = 2015; year <= 2026; ++year) {
    const fs::path dir = data_dir / "bases" / std::to_string(year);
    ensure_dir(dir);
    make_events(dir / "schedule.db", bases * static_cast<std::uint64_t>(year - 2012) / 102, random);
  }
  make_events(data_dir / "calendar" / "events.sqlite", total * 15 / 100, random);
  make_attachments(data_dir / "calendar" / "attachments.db", total * 10 / 100, random);
  write_atomic(data_dir / "project.json",
               "{\"name\": \"" + sentence(random, 3) + "\", \"schema\": 4, \"bases\": 12}\n");
}

}  // namespace lumaret::bench
