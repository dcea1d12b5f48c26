/*
 * Turns full paths into keys, and keys into their URL form, by working on the text alone. The
 * scans share NextCharacter, which uses the style's character length, so a separator is recognised
 * only where a character starts. KeyOf first compares drive parts, then splits both folder parts
 * into names and joins what remains after the common beginning. Results of type string_view point
 * into the caller's path and last no longer than it does.
 */
#include "publication/key_rule.h"

#include <algorithm>

#include "platform/text.h"

namespace nubrik {
namespace {

// Enough for UTF-8 names too, since no byte of a multi-byte sequence equals "/".
std::size_t SingleByteCharacters(std::string_view, std::size_t) { return 1; }

bool SameBytes(std::string_view a, std::string_view b) { return a == b; }

// Where the character after the one at `position` starts; a lead byte at the
// very end of the text counts as one byte.
std::size_t NextCharacter(std::string_view text, std::size_t position, const PathStyle& style) {
  // `position` must lie inside the text, or the upper bound falls below 1. The lower bound keeps
  // every scan moving even if a length of 0 is reported.
  std::size_t length = style.charLengthAt(text, position);
  return position + std::clamp<std::size_t>(length, 1, text.size() - position);
}

bool EndsFolderPart(char c, const PathStyle& style) {
  return c == style.separator || (style.hasDriveParts && c == ':');
}

// Position just past the last character that ends a folder part; 0 if none.
std::size_t FolderPartEnd(std::string_view path, const PathStyle& style) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < path.size(); i = NextCharacter(path, i, style)) {
    if (EndsFolderPart(path[i], style)) end = i + 1;
  }
  return end;
}

// Position of the first separator at or after `from` (a character start).
std::size_t FindSeparator(std::string_view path, std::size_t from, const PathStyle& style) {
  for (std::size_t i = from; i < path.size(); i = NextCharacter(path, i, style)) {
    if (path[i] == style.separator) return i;
  }
  return std::string_view::npos;
}

// The folder names of a folder part: the pieces between separators, the last
// piece only when the part ends in a colon rather than a separator.
std::vector<std::string_view> FolderNames(std::string_view folderPart, const PathStyle& style) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (;;) {
    std::size_t separator = FindSeparator(folderPart, start, style);
    if (separator == std::string_view::npos) {
      // A part ending in a separator leaves nothing here: "a\b\" gives a and b, while "a\b:" gives
      // a and "b:". A leading separator yields an empty first name.
      if (start < folderPart.size()) names.push_back(folderPart.substr(start));
      return names;
    }
    names.push_back(folderPart.substr(start, separator - start));
    start = separator + 1;
  }
}

}  // namespace

const PathStyle& WindowsPathStyle() {
  static const PathStyle style{'\\', true, platform::CharLengthAt, platform::EqualIgnoringCase};
  return style;
}

const PathStyle& PosixPathStyle() {
  static const PathStyle style{'/', false, SingleByteCharacters, SameBytes};
  return style;
}

const PathStyle& NativePathStyle() {
#ifdef _WIN32
  return WindowsPathStyle();
#else
  return PosixPathStyle();
#endif
}

std::string_view DrivePartOf(std::string_view path, const PathStyle& style) {
  if (!style.hasDriveParts || path.empty()) return {};
  // For \\server\share\x the separators found are at 8 and 14, so the first 14 bytes are the drive
  // part. Without a second one the whole path is.
  if (path.size() >= 2 && path[0] == style.separator && path[1] == style.separator) {
    std::size_t serverEnd = FindSeparator(path, 2, style);
    if (serverEnd == std::string_view::npos) return path;
    std::size_t shareEnd = FindSeparator(path, serverEnd + 1, style);
    return shareEnd == std::string_view::npos ? path : path.substr(0, shareEnd);
  }
  if (NextCharacter(path, 0, style) == 1 && path.size() >= 2 && path[1] == ':') {
    return path.substr(0, 2);
  }
  return {};
}

std::string_view FolderPartOf(std::string_view path, const PathStyle& style) {
  return path.substr(0, FolderPartEnd(path, style));
}

std::string_view FileNameOf(std::string_view path, const PathStyle& style) {
  return path.substr(FolderPartEnd(path, style));
}

bool EndsWithSeparator(std::string_view path, const PathStyle& style) {
  std::size_t last = std::string_view::npos;
  // Looking at the last byte alone would mistake a trail byte 0x5C for a separator, so the start
  // of the last character is found first.
  for (std::size_t i = 0; i < path.size(); i = NextCharacter(path, i, style)) last = i;
  return last != std::string_view::npos && last == path.size() - 1 && path[last] == style.separator;
}

std::string WithTrailingSeparator(std::string_view path, const PathStyle& style) {
  std::string result(path);
  if (!EndsWithSeparator(path, style)) result += style.separator;
  return result;
}

std::string_view WithoutTrailingSeparator(std::string_view path, const PathStyle& style) {
  return EndsWithSeparator(path, style) ? path.substr(0, path.size() - 1) : path;
}

std::string ParentFolderOf(std::string_view folder, const PathStyle& style) {
  return WithTrailingSeparator(FolderPartOf(WithoutTrailingSeparator(folder, style), style), style);
}

std::string KeyOf(std::string_view baseFolder, std::string_view fullPath, const PathStyle& style) {
  std::string_view baseDrive = DrivePartOf(baseFolder, style);
  std::string_view pathDrive = DrivePartOf(fullPath, style);
  if (!style.sameName(baseDrive, pathDrive)) return std::string(fullPath);

  // A bare \\server\share has its last separator inside the drive part (9 against 14); without the
  // maximum the subtraction below would wrap around.
  std::size_t baseEnd = std::max(FolderPartEnd(baseFolder, style), baseDrive.size());
  std::size_t pathEnd = std::max(FolderPartEnd(fullPath, style), pathDrive.size());
  std::vector<std::string_view> baseNames =
      FolderNames(baseFolder.substr(baseDrive.size(), baseEnd - baseDrive.size()), style);
  std::vector<std::string_view> pathNames =
      FolderNames(fullPath.substr(pathDrive.size(), pathEnd - pathDrive.size()), style);

  std::size_t common = 0;
  while (common < baseNames.size() && common < pathNames.size() &&
         style.sameName(baseNames[common], pathNames[common])) {
    ++common;
  }
  std::string key;
  for (std::size_t i = common; i < baseNames.size(); ++i) {
    key += "..";
    key += style.separator;
  }
  for (std::size_t i = common; i < pathNames.size(); ++i) {
    key += pathNames[i];
    key += style.separator;
  }
  key += fullPath.substr(pathEnd);
  return key;
}

std::string UrlFormOf(std::string_view key, const PathStyle& style) {
  std::string url(key);
  if (style.separator == '/') return url;
  // One byte replaces one byte, so positions stay valid while the text changes under the scan.
  for (std::size_t i = 0; i < url.size(); i = NextCharacter(url, i, style)) {
    if (url[i] == style.separator) url[i] = '/';
  }
  return url;
}

}  // namespace nubrik
