// Names of published files inside the archive. The archive stores a file's
// path in its normal form with back-slashes, and looks names up after
// normalising what it is given but never the stored names; a stored name
// that is not already normal, or that the install side refuses to turn back
// into a path, would be published and then never found or never installed.
// These checks keep such names out of a build.
#pragma once

#include <string>
#include <vector>

// Longest stored name: look-ups normalise paths of at most 255 characters
// and the name index keys on the first 255.
constexpr size_t kMaxArchiveName = 255;

// Turns a relative path from the folder walk ('/' separators) into its
// archive name ('\' separators). False with a reason when the name cannot be
// published: empty, longer than kMaxArchiveName, a part with a back-slash of
// its own, a part "." or beginning with "..", a control character, or a
// name ending in a blank (normalising would cut it off).
bool ToArchiveName(const std::string& relPath, std::string& name, std::string& why);

// The archive's names are unique ignoring ASCII case. Finds the first pair
// of `names` that differ only in case; false when there is none.
bool FindCaseDuplicate(const std::vector<std::string>& names, std::string& first, std::string& second);
