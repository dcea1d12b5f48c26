// The key rule: how a published file's full path becomes its key, the path
// relative to BaseFolder, and how a key becomes its URL form.
//
// Both path styles exist as pure functions so that either can be checked on
// any system; the build picks the native one. Every scan for a separator
// steps character by character, because in a double-byte code page (Shift-JIS)
// the trail byte of a character may be 0x5C, the backslash.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nubrik {

struct PathStyle {
  char separator;
  // Windows: a path may start with a drive part ("C:" or "\\server\share"),
  // and ":" ends a folder part just as the separator does.
  bool hasDriveParts;
  // Length in bytes of the character starting at `position`.
  std::size_t (*charLengthAt)(std::string_view text, std::size_t position);
  // Whether two drive parts or folder names name the same thing: letter case
  // is ignored on Windows, while on POSIX file systems "Data" and "data" are
  // two different folders.
  bool (*sameName)(std::string_view a, std::string_view b);
};

const PathStyle& WindowsPathStyle();
const PathStyle& PosixPathStyle();
// The style of the system the program is built for.
const PathStyle& NativePathStyle();

// "C:" when the second character is a colon; "\\server\share" for a path that
// starts with two separators (up to, not including, the separator after the
// share name); empty otherwise, and always empty in the POSIX style.
std::string_view DrivePartOf(std::string_view path, const PathStyle& style);

// The path cut after its last separator (or colon, in the Windows style),
// that character kept; empty when there is none.
std::string_view FolderPartOf(std::string_view path, const PathStyle& style);
// The text after the last separator (or colon, in the Windows style).
std::string_view FileNameOf(std::string_view path, const PathStyle& style);

bool EndsWithSeparator(std::string_view path, const PathStyle& style);
// The path with a separator appended unless it already ends with one; the
// empty path gives a lone separator.
std::string WithTrailingSeparator(std::string_view path, const PathStyle& style);
// The path with one trailing separator removed, if it has one.
std::string_view WithoutTrailingSeparator(std::string_view path, const PathStyle& style);

// The folder that holds `folder` (given with or without a trailing
// separator), ending in a separator: C:\data\photos gives C:\data\.
std::string ParentFolderOf(std::string_view folder, const PathStyle& style);

// The key of `fullPath` relative to `baseFolder` (which ends in a separator):
// the full path itself when the drive parts differ, otherwise one "..\" step
// per remaining folder of the base, then the remaining folders of the path,
// then its file name.
std::string KeyOf(std::string_view baseFolder, std::string_view fullPath, const PathStyle& style);

// The key with every separator turned into "/".
std::string UrlFormOf(std::string_view key, const PathStyle& style);

}  // namespace nubrik
