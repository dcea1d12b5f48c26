#include "publication/published_files.h"

#include <algorithm>

#include "platform/text.h"

namespace nubrik {

void PublishedFiles::MakeRoomFor(std::size_t more) {
  // Capacity only ever grows, and at least twofold, so that files added one
  // at a time still cost time in proportion to their number.
  const std::size_t wanted = keys_.size() + more;
  if (wanted <= keys_.capacity()) return;
  const std::size_t capacity = std::max(wanted, 2 * keys_.capacity());
  keys_.reserve(capacity);
  places_.reserve(capacity);
  index_.reserve(capacity);
}

void PublishedFiles::Append(std::string key, std::string foldKey) {
  const Number number = nextNumber_++;
  // A new entry's number is the largest so far, so each bucket stays in list
  // order by being appended to.
  auto [indexed, isNew] = index_.try_emplace(std::move(foldKey));
  if (isNew) {
    indexed->second.first = number;
  } else {
    indexed->second.later.push_back(number);
  }
  keys_.push_back(std::move(key));
  places_.push_back({number, &*indexed});
}

void PublishedFiles::RemoveAt(std::size_t position) {
  const Place place = places_[position];
  Bucket& bucket = place.indexed->second;
  if (bucket.first != place.number) {
    bucket.later.erase(std::lower_bound(bucket.later.begin(), bucket.later.end(), place.number));
  } else if (!bucket.later.empty()) {
    bucket.first = bucket.later.front();
    bucket.later.erase(bucket.later.begin());
  } else {
    index_.erase(index_.find(place.indexed->first));
  }
  const auto offset = static_cast<std::ptrdiff_t>(position);
  keys_.erase(keys_.begin() + offset);
  places_.erase(places_.begin() + offset);
}

std::optional<std::size_t> PublishedFiles::Find(std::string_view key,
                                                const std::string& foldKey) const {
  auto found = index_.find(foldKey);
  if (found == index_.end()) return std::nullopt;
  // Every entry equal to the key is in this bucket, in list order; the first
  // that the comparison confirms is the first in the list. Usually that is
  // the bucket's first.
  const Bucket& bucket = found->second;
  std::size_t position = PositionOf(bucket.first);
  if (platform::EqualIgnoringCase(keys_[position], key)) return position;
  for (Number number : bucket.later) {
    position = PositionOf(number);
    if (platform::EqualIgnoringCase(keys_[position], key)) return position;
  }
  return std::nullopt;
}

std::size_t PublishedFiles::PositionOf(Number number) const {
  // Numbers grow along the list.
  auto place = std::lower_bound(places_.begin(), places_.end(), number,
                                [](const Place& p, Number n) { return p.number < n; });
  return static_cast<std::size_t>(place - places_.begin());
}

}  // namespace nubrik
