// PublishedFiles: the keys in the order of addition, duplicates allowed, with
// an index beside them that finds the first key equal to a given one under
// the case-blind comparison without walking the list. Not synchronised:
// Publication changes and reads it under PublicationLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nubrik {

class PublishedFiles {
 public:
  std::size_t size() const { return keys_.size(); }
  const std::string& operator[](std::size_t position) const { return keys_[position]; }
  const std::vector<std::string>& Keys() const { return keys_; }

  // Makes room for `more` entries at once, so that a large batch moves the
  // keys and rehashes the index once rather than step by step.
  void MakeRoomFor(std::size_t more);
  // Appends `key`; `foldKey` is platform::CaseFoldKey(key), made beforehand so
  // that a large batch is folded before the lock is taken.
  void Append(std::string key, std::string foldKey);
  // Removes the entry at `position` (which must exist); the later ones move up.
  void RemoveAt(std::size_t position);
  // The position of the first entry equal to `key` under
  // platform::EqualIgnoringCase; `foldKey` is platform::CaseFoldKey(key).
  std::optional<std::size_t> Find(std::string_view key, const std::string& foldKey) const;

 private:
  // Every entry has a number, given in the order of addition and never
  // changed: positions shift on each removal, the numbers keep list order.
  using Number = std::uint64_t;
  // The numbers of the entries with one fold key, in list order. Nearly every
  // fold key has one entry, which is kept without an allocation of its own.
  struct Bucket {
    Number first = 0;
    std::vector<Number> later;
  };
  using Index = std::unordered_map<std::string, Bucket>;

  // Where the entry with `number` stands now.
  std::size_t PositionOf(Number number) const;

  std::vector<std::string> keys_;
  // Beside each key: its number, and its fold key's place in the index (the
  // index's elements stay where they are until they are erased).
  struct Place {
    Number number;
    Index::value_type* indexed;
  };
  std::vector<Place> places_;
  Index index_;
  Number nextNumber_ = 0;
};

}  // namespace nubrik
