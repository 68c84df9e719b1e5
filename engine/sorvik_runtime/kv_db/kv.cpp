#include "sorvik_runtime/kv_db/kv.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <unordered_map>

#include "sorvik_runtime/kv_db/compact_text.h"
#include "sorvik_runtime/kv_db/flusher.h"
#include "sorvik_runtime/kv_db/staged_file.h"
#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/json/writer.h"
#include "sorvik_utils/log.h"

namespace kv_db::kv {

namespace detail {
// Offsets into GatherBuffers::text, which grows while entries are added.
struct GatherEntry {
  std::size_t key_at, key_size, value_at, value_size;
  // The key's first eight bytes as a big-endian number (zero-padded), so that most comparisons
  // of a sort need neither the text nor a call.
  std::uint64_t prefix;
};
// The copies one compact encoding sorts and joins; a database keeps one set between encodings,
// so that a flush reuses memory it has already touched.
struct GatherBuffers {
  std::string text;
  std::vector<GatherEntry> entries;
};
}  // namespace detail

namespace {

constexpr std::string_view kKvTarget = "kv_db";

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::size_t default_shard_count() {
  std::size_t n = std::max(1u, std::thread::hardware_concurrency()) * 4;
  std::size_t count = 4;
  while (count < n && count < 64) count *= 2;
  return count;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The whole file, none when it does not exist, or the OS error.
std::expected<std::optional<std::string>, error::IoError> read_file(const std::filesystem::path& path) {
  auto content = sorvik_utils::fs::read_file(path);
  if (content) return std::optional<std::string>(std::move(*content));
  if (content.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
  return std::unexpected(error::IoError::os(content.error()));
}

// Entries gathered for one encoding, ordered by keypath, byte for byte, the last of a repeated
// keypath kept. Compact encodings copy every value already in the writer's form and read only
// the others into a tree, so a flush costs little more than copying the stored bytes.
class Gatherer {
 public:
  Gatherer(json::Format format, detail::GatherBuffers& buffers)
      : format_(format), text_(buffers.text), entries_(buffers.entries) {
    text_.clear();
    entries_.clear();
  }

  std::expected<void, Error> add(std::string_view key, std::string_view bytes) {
    if (format_ == json::Format::Indented) {
      auto v = parse(bytes);
      if (!v) return std::unexpected(std::move(v.error()));
      tree_.insert_or_assign(std::string(key), std::move(*v));
      return {};
    }
    detail::GatherEntry e{text_.size(), key.size(), 0, 0, prefix_of(key)};
    text_ += key;
    e.value_at = text_.size();
    if (compact_text::is_canonical(bytes)) {
      text_ += bytes;
    } else {
      auto v = parse(bytes);
      if (!v) return std::unexpected(std::move(v.error()));
      std::string failure;
      if (!json::value::write(text_, *v, json::Format::Compact, &failure) && !failure_) failure_ = std::move(failure);
    }
    e.value_size = text_.size() - e.value_at;
    entries_.push_back(e);
    return {};
  }

  std::expected<std::string, Error> finish() && {
    std::string out;
    if (format_ == json::Format::Indented) {
      out.reserve(128);
      std::string failure;
      if (!json::value::write(out, json::Value(std::move(tree_)), format_, &failure)) {
        return std::unexpected(Error(error::SerializationError{failure}));
      }
      return out;
    }
    if (failure_) return std::unexpected(Error(error::SerializationError{*failure_}));
    // Ties go by position (key_at grows with every addition), so of a repeated keypath the one
    // added last comes last.
    std::sort(entries_.begin(), entries_.end(), [this](const detail::GatherEntry& a, const detail::GatherEntry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      int c = compare_after_prefix(key(a), key(b));
      return c < 0 || (c == 0 && a.key_at < b.key_at);
    });
    out.reserve(text_.size() + 4 * entries_.size() + 2);
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i + 1 < entries_.size() && key(entries_[i]) == key(entries_[i + 1])) continue;
      if (!first) out += ',';
      first = false;
      json::writer::append_string(out, key(entries_[i]));
      out += ':';
      out.append(text_, entries_[i].value_at, entries_[i].value_size);
    }
    out += '}';
    return out;
  }

 private:
  static std::expected<json::Value, Error> parse(std::string_view bytes) {
    auto v = json::reader::parse(bytes);
    if (!v) return std::unexpected(Error(error::DeserializationError::make(std::move(v.error()), bytes)));
    return std::move(*v);
  }

  static std::uint64_t load_big_endian(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }

  // Byte order of two keys whose first eight bytes are equal, eight bytes at a time.
  static int compare_after_prefix(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    std::size_t i = std::min<std::size_t>(8, n);
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x = load_big_endian(a.data() + i), y = load_big_endian(b.data() + i);
      if (x != y) return x < y ? -1 : 1;
    }
    for (; i < n; ++i) {
      auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }

  static std::uint64_t prefix_of(std::string_view key) {
    std::uint64_t p = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      p <<= 8;
      if (i < key.size()) p |= static_cast<unsigned char>(key[i]);
    }
    return p;
  }

  std::string_view key(const detail::GatherEntry& e) const {
    return std::string_view(text_.data() + e.key_at, e.key_size);
  }

  json::Format format_;
  json::Object tree_;
  std::string& text_;
  std::vector<detail::GatherEntry>& entries_;
  std::optional<std::string> failure_;
};

}  // namespace

struct KvDb::EncodeScratch {
  std::mutex lock;
  detail::GatherBuffers buffers;
};

// The hash is Shard's own, not file-local: a member of a file-local type would make Shard itself
// file-local, which GCC rejects when the library compiles in batches.
struct KvDb::Shard {
  // Not noexcept on purpose: libstdc++ then keeps each node's hash, so a lookup walking a bucket
  // compares stored hashes instead of hashing every neighbouring key again.
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    std::size_t operator()(const HashedKey& h) const { return h.hash; }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    bool operator()(const HashedKey& a, std::string_view b) const noexcept { return a.key == b; }
    bool operator()(std::string_view a, const HashedKey& b) const noexcept { return a == b.key; }
  };
  mutable sorvik_utils::sync::RwLock lock;
  std::unordered_map<std::string, std::string, StringHash, Equal> map;
};

KvDb::KvDb(std::optional<std::filesystem::path> path)
    : path_(std::move(path)),
      seed_(std::random_device{}() | (static_cast<std::uint64_t>(std::random_device{}()) << 32)),
      shard_count_(default_shard_count()),
      shards_(std::make_unique<Shard[]>(shard_count_)),
      scratch_(std::make_unique<EncodeScratch>()) {}

KvDb::KvDb(KvDb&& other) noexcept
    : path_(std::move(other.path_)),
      seed_(other.seed_),
      shard_count_(other.shard_count_),
      shards_(std::move(other.shards_)),
      scratch_(std::move(other.scratch_)) {
  other.path_.reset();
}

KvDb::~KvDb() {
  if (!shards_) return;  // moved from
  sorvik_utils::log::info(kKvTarget, "closing KvDb");
  if (auto flushed = flush(); !flushed) {
    sorvik_utils::log::error(kKvTarget, "failed to flush KvDb to disk: {}", flushed.error().log_text());
  }
}

KvDb KvDb::in_memory() { return KvDb(std::nullopt); }

std::expected<KvDb, Error> KvDb::open(const std::filesystem::path& path) {
  // A writer killed mid-flush leaves its staged file; nothing else ever removes it.
  staged_file::remove_abandoned(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  auto content = read_file(path);
  if (!content) return std::unexpected(Error(std::move(content.error())));
  if (!*content) return KvDb{path};
  // Parsed before the database exists: a database that fails to open must not flush over its file.
  auto members = json_map(std::move(**content));
  if (!members) return std::unexpected(std::move(members.error()));
  KvDb db{path};
  for (auto& [name, value] : *members) {
    auto encoded = encode(value);
    if (!encoded) {
      sorvik_utils::log::error(kKvTarget, "failed to load entry with the key {}", name);
      continue;
    }
    db.set_raw_value_for_key(name, *encoded);
  }
  return db;
}

KvDb::Shard& KvDb::shard_for(std::string_view keypath) const { return shard_for(hashed(keypath)); }

KvDb::Shard& KvDb::shard_for(const HashedKey& key) const {
  return shards_[mix(key.hash ^ seed_) & (shard_count_ - 1)];
}

KvDb::HashedKey KvDb::hashed(std::string_view keypath) { return {keypath, Shard::StringHash{}(keypath)}; }


bool KvDb::contains_key(std::string_view keypath) const {
  auto key = hashed(keypath);
  auto& shard = shard_for(key);
  std::shared_lock guard(shard.lock);
  return shard.map.find(key) != shard.map.end();
}

std::expected<ValueRef, Error> KvDb::value_ref_for_key(std::string_view keypath) const {
  auto key = hashed(keypath);
  auto& shard = shard_for(key);
  std::shared_lock guard(shard.lock);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) return std::unexpected(Error(error::InvalidKeypath{}));
  std::string_view bytes = it->second;
  return ValueRef(std::move(guard), bytes);
}

std::expected<std::string, Error> KvDb::raw_value_for_key(std::string_view keypath) const {
  auto key = hashed(keypath);
  auto& shard = shard_for(key);
  std::shared_lock guard(shard.lock);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) return std::unexpected(Error(error::InvalidKeypath{}));
  return it->second;
}

std::optional<std::string> KvDb::set_raw_value_for_key(std::string_view keypath, std::string_view bytes) {
  std::string key(keypath);
  std::string value(bytes);
  auto& shard = shard_for(keypath);
  std::optional<std::string> previous;
  {
    std::unique_lock guard(shard.lock);
    auto [it, inserted] = shard.map.try_emplace(std::move(key), std::move(value));
    if (!inserted) {
      previous = std::move(it->second);
      it->second = std::move(value);
    }
  }
  return previous;
}

std::expected<std::string, Error> KvDb::remove_key_raw(std::string_view keypath) {
  auto key = hashed(keypath);
  auto& shard = shard_for(key);
  std::unique_lock guard(shard.lock);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) return std::unexpected(Error(error::InvalidKeypath{}));
  std::string bytes = std::move(it->second);
  shard.map.erase(it);
  return bytes;
}

void KvDb::remove_prefix(std::string_view prefix) {
  for (std::size_t i = 0; i < shard_count_; ++i) {
    auto& shard = shards_[i];
    std::unique_lock guard(shard.lock);
    std::erase_if(shard.map, [&](const auto& entry) { return starts_with(entry.first, prefix); });
  }
}

void KvDb::for_each(const std::function<void(const KvPairRef&)>& visit) const {
  for (std::size_t i = 0; i < shard_count_; ++i) {
    auto& shard = shards_[i];
    std::shared_lock guard(shard.lock);
    for (const auto& [k, v] : shard.map) visit(KvPairRef{k, v});
  }
}

std::vector<KvPair> KvDb::entries() const {
  std::vector<KvPair> out;
  for_each([&](const KvPairRef& ref) { out.push_back(ref.to_owned()); });
  return out;
}

std::size_t KvDb::len() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < shard_count_; ++i) {
    std::shared_lock guard(shards_[i].lock);
    n += shards_[i].map.size();
  }
  return n;
}

std::expected<json::Object, Error> KvDb::json_map(std::string buffer) {
  json::Reader r(buffer);
  json::Object members;
  auto fail = [&](json::ReadError e) {
    return std::unexpected(Error(error::DeserializationError{std::move(e), std::move(buffer)}));
  };
  if (auto b = r.begin_object("a map"); !b) return fail(std::move(b.error()));
  bool first = true;
  while (true) {
    auto key = r.next_key(first);
    if (!key) return fail(std::move(key.error()));
    if (!*key) break;
    auto value = r.parse_value();
    if (!value) return fail(std::move(value.error()));
    members.insert_or_assign(std::move(**key), std::move(*value));
  }
  if (auto f = r.finish(); !f) return fail(std::move(f.error()));
  return members;
}

std::expected<std::string, Error> KvDb::as_encoded(json::Format format) const {
  // A second encoding at the same moment uses buffers of its own rather than wait.
  std::unique_lock scratch_lock(scratch_->lock, std::try_to_lock);
  detail::GatherBuffers local;
  Gatherer g(format, scratch_lock.owns_lock() ? scratch_->buffers : local);
  std::optional<Error> failure;
  for (std::size_t i = 0; i < shard_count_ && !failure; ++i) {
    auto& shard = shards_[i];
    std::shared_lock guard(shard.lock);
    for (const auto& [k, v] : shard.map) {
      if (auto added = g.add(k, v); !added) {
        failure = std::move(added.error());
        break;
      }
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
  return std::move(g).finish();
}

std::expected<std::string, Error> KvDb::encode_iter(std::span<const KvPairRef> pairs, json::Format format) {
  detail::GatherBuffers buffers;
  Gatherer g(format, buffers);
  for (const auto& p : pairs) {
    if (auto added = g.add(p.key, p.value); !added) return std::unexpected(std::move(added.error()));
  }
  return std::move(g).finish();
}

std::expected<void, Error> KvDb::flush() const { return flusher::Flusher::flush_db(*this); }

}  // namespace kv_db::kv
