// Saving and loading the board's state: the archive each part lists its
// state to, once, for both directions.
//
// A part's `serialize(StateArchive&)` names every field that decides its
// future, in a fixed order; the same method saves (the archive writes each
// field), loads (it reads each field back) and describes the state (it
// notes each field's type, no data: the layout, whose hash is the board's
// version in a state file). What is loaded is checked for bounds: a count
// beyond the bytes left, a bool other than 0 or 1, or a value the part
// refuses (`require`) is a StateError naming the section, never a read
// past the end.
//
// Values are stored as the host holds them (little-endian on every host
// the board runs on).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "board/base/time.hpp"

namespace s3cev40 {

class Event;
class Scheduler;

// A state that cannot be read or applied: one line saying what is wrong.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A 64-bit hash of bytes (checksums and identities, not cryptographic).
std::uint64_t state_hash(const void* data, std::size_t len, std::uint64_t seed = 0);

// zstd: `raw` compressed at `level`; and a frame back into exactly `size`
// bytes at `out` (StateError if it is malformed or gives another size).
std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> raw, int level);
void zstd_decompress(std::span<const std::uint8_t> frame, std::uint8_t* out, std::size_t size);

// Bytes appended one after another.
class StateWriter {
 public:
  void put(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + len);  // no zeroing first: a memory's megabytes are copied once
  }
  template <class T>
  void put_value(T v) {
    static_assert(std::is_arithmetic_v<T>);
    put(&v, sizeof v);
  }
  void put_string(const std::string& s) {
    put_value(static_cast<std::uint32_t>(s.size()));
    put(s.data(), s.size());
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Bytes read one after another from a span, each read within it:
// StateError "WHAT ends early" past the end.
class StateReader {
 public:
  StateReader(std::span<const std::uint8_t> bytes, std::string what)
      : bytes_(bytes), what_(std::move(what)) {}
  void get(void* out, std::size_t len) {
    if (len > left())
      fail("ends early (" + std::to_string(len) + " more bytes wanted at byte " + std::to_string(at_) +
           " of " + std::to_string(bytes_.size()) + ")");
    if (len) std::memcpy(out, bytes_.data() + at_, len);
    at_ += len;
  }
  template <class T>
  T get_value() {
    static_assert(std::is_arithmetic_v<T>);
    T v;
    get(&v, sizeof v);
    return v;
  }
  // A string of at most `max` bytes.
  std::string get_string(std::size_t max);
  // `len` bytes in place, without copying.
  std::span<const std::uint8_t> take(std::size_t len) {
    if (len > left())
      fail("ends early (" + std::to_string(len) + " more bytes wanted at byte " + std::to_string(at_) +
           " of " + std::to_string(bytes_.size()) + ")");
    const auto s = bytes_.subspan(at_, len);
    at_ += len;
    return s;
  }
  std::size_t left() const { return bytes_.size() - at_; }
  std::size_t offset() const { return at_; }
  // Bytes left over are corrupt.
  void expect_end() {
    if (left())
      fail("has " + std::to_string(left()) + (left() == 1 ? " byte" : " bytes") + " more than its fields");
  }
  [[noreturn]] void fail(const std::string& why) const { throw StateError(what_ + " " + why); }
  const std::string& what() const { return what_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::string what_;
  std::size_t at_ = 0;
};

class StateArchive {
 public:
  enum class Mode { kSave, kLoad, kLayout };
  explicit StateArchive(StateWriter& w) : mode_(Mode::kSave), writer_(&w) {}
  explicit StateArchive(StateReader& r) : mode_(Mode::kLoad), reader_(&r) {}
  // Describes the layout only (layout()).
  StateArchive() : mode_(Mode::kLayout) {}

  bool saving() const { return mode_ == Mode::kSave; }
  bool loading() const { return mode_ == Mode::kLoad; }

  // Each item in turn: arithmetic values and enums, strings, fixed arrays,
  // std::array, std::vector and std::deque of items, std::pair and
  // std::multimap of items.
  template <class... T>
  void operator()(T&... items) {
    (item(items), ...);
  }
  // A container of structs: its size, then `fields(element)` for each
  // element (which lists the element's fields to this archive).
  template <class C, class F>
  void sequence(C& c, F&& fields) {
    std::uint64_t n = c.size();
    count(n, 1);
    if (mode_ == Mode::kLayout) {
      typename C::value_type dummy{};
      fields(dummy);
      return;
    }
    if (loading()) {
      c.clear();
      c.resize(static_cast<std::size_t>(n));
    }
    for (auto& e : c) fields(e);
  }
  // A vector of structs that are their fields, in declaration order, with
  // no padding: `fields` lists them as for sequence(), and the bytes are
  // those sequence() gives, copied at once (for long vectors).
  template <class T, class F>
  void packed(std::vector<T>& v, F&& fields) {
    static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>);
    std::uint64_t n = v.size();
    if (mode_ == Mode::kLayout) {
      count(n, 1);
      T dummy{};
      fields(dummy);
      return;
    }
    count(n, sizeof(T));
    if (loading()) {
      v.clear();
      v.resize(static_cast<std::size_t>(n));
    }
    if (n) bytes_of(v.data(), static_cast<std::size_t>(n) * sizeof(T));
  }
  // Raw bytes of a fixed size.
  void bytes(void* data, std::size_t len) {
    note('R', len);
    if (saving())
      writer_->put(data, len);
    else if (loading())
      reader_->get(data, len);
  }
  // An event of `sched`: whether it is pending and when it is due; loading
  // puts it back in the queue as it was (or out of it).
  void event(Scheduler& sched, Event& e);
  // When loading: a value the part cannot take is corrupt.
  void require(bool ok, const char* what) {
    if (loading() && !ok) reader_->fail("holds an impossible " + std::string(what));
  }
  // The layout so far (Mode::kLayout).
  std::uint64_t layout() const { return layout_; }
  void note_name(const std::string& name) { note_text(name); }

 private:
  template <class T>
  struct is_array : std::false_type {};
  template <class T, std::size_t N>
  struct is_array<std::array<T, N>> : std::true_type {};
  template <class T>
  struct is_seq : std::false_type {};
  template <class T, class A>
  struct is_seq<std::vector<T, A>> : std::true_type {};
  template <class T, class A>
  struct is_seq<std::deque<T, A>> : std::true_type {};
  template <class T>
  struct is_pair : std::false_type {};
  template <class A, class B>
  struct is_pair<std::pair<A, B>> : std::true_type {};
  template <class T>
  struct is_multimap : std::false_type {};
  template <class K, class V, class C, class A>
  struct is_multimap<std::multimap<K, V, C, A>> : std::true_type {};

  template <class T>
  void item(T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      std::uint64_t n = v.size();
      count(n, 1);
      if (loading()) v.resize(static_cast<std::size_t>(n));
      if (n && mode_ != Mode::kLayout) bytes_of(v.data(), v.size());
    } else if constexpr (std::is_same_v<T, bool>) {
      note('b', 1);
      std::uint8_t b = v ? 1 : 0;
      scalar(b);
      if (loading()) {
        if (b > 1) reader_->fail("holds a bool of " + std::to_string(b));
        v = b != 0;
      }
    } else if constexpr (std::is_enum_v<T>) {
      auto u = static_cast<std::underlying_type_t<T>>(v);
      item(u);
      v = static_cast<T>(u);
    } else if constexpr (std::is_arithmetic_v<T>) {
      note(std::is_signed_v<T> ? 'i' : 'u', sizeof(T));
      scalar(v);
    } else if constexpr (std::is_array_v<T>) {
      note('A', std::extent_v<T>);
      for (auto& e : v) item(e);
    } else if constexpr (is_array<T>::value) {
      note('A', std::tuple_size_v<T>);
      for (auto& e : v) item(e);
    } else if constexpr (is_seq<T>::value) {
      using E = typename T::value_type;
      std::uint64_t n = v.size();
      count(n, std::is_arithmetic_v<E> ? sizeof(E) : 1);
      if (mode_ == Mode::kLayout) {
        E dummy{};
        item(dummy);
        return;
      }
      if (loading()) {
        v.clear();
        v.resize(static_cast<std::size_t>(n));
      }
      if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, bool> &&
                    std::is_same_v<T, std::vector<E>>) {
        if (n) bytes_of(v.data(), static_cast<std::size_t>(n) * sizeof(E));
      } else {
        for (auto& e : v) item(e);
      }
    } else if constexpr (is_pair<T>::value) {
      item(v.first);
      item(v.second);
    } else if constexpr (is_multimap<T>::value) {
      std::uint64_t n = v.size();
      count(n, 1);
      std::pair<typename T::key_type, typename T::mapped_type> e{};
      if (mode_ == Mode::kLayout) {
        item(e);
        return;
      }
      if (saving()) {
        for (auto& kv : v) {
          e = kv;
          item(e);
        }
        return;
      }
      v.clear();
      for (std::uint64_t i = 0; i < n; ++i) {
        item(e);
        v.emplace_hint(v.end(), e);  // after its equals: their order is kept
      }
    } else {
      static_assert(sizeof(T) == 0, "StateArchive: list the struct's fields (sequence() for containers)");
    }
  }
  template <class T>
  void scalar(T& v) {
    if (saving())
      writer_->put(&v, sizeof v);
    else if (loading())
      reader_->get(&v, sizeof v);
  }
  void bytes_of(void* data, std::size_t len) {
    if (saving())
      writer_->put(data, len);
    else if (loading())
      reader_->get(data, len);
  }
  // A container's element count; when loading, at most the elements the
  // bytes left can hold (each takes at least `min_size` bytes).
  void count(std::uint64_t& n, std::size_t min_size) {
    note('N', min_size);
    scalar(n);
    if (loading() && n > reader_->left() / min_size)
      reader_->fail("holds a count of " + std::to_string(n) + " beyond its " +
                    std::to_string(reader_->left()) + " bytes left");
  }
  void note(char tag, std::uint64_t size) {
    if (mode_ != Mode::kLayout) return;
    const std::uint64_t word = static_cast<std::uint64_t>(static_cast<unsigned char>(tag)) << 56 | size;
    layout_ = state_hash(&word, sizeof word, layout_);
  }
  void note_text(const std::string& s) {
    if (mode_ == Mode::kLayout) layout_ = state_hash(s.data(), s.size(), layout_ ^ 0x5A);
  }

  Mode mode_;
  StateWriter* writer_ = nullptr;
  StateReader* reader_ = nullptr;
  std::uint64_t layout_ = 0;
};

}  // namespace s3cev40
