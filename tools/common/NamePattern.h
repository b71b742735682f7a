// The patterns of vqpack's --extract list: which files of a build are also
// kept as plain files next to the archive.
#pragma once

#include <string_view>

// Matches a file's relative path ('/' separators) against a glob, ignoring
// ASCII case as the archive's names do. In the pattern, '\' counts as '/';
// '*' matches any run of characters within one part, '?' one character,
// "[abc]", "[a-z]" and "[!x]" a class; a part that is exactly "**" matches
// any number of parts, none included. The whole path must match.
bool MatchNamePattern(std::string_view pattern, std::string_view path);
