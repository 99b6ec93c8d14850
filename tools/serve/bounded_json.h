// JSON from a request, bounded before anything walks it. The parser builds a value without
// recursion, but turning a value into text, comparing and copying it recurse once per level
// of nesting: a request of 20,000 nested arrays would overflow a worker's stack.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qvctl::serve {

// The deepest nesting a request may carry. The deepest the API needs is a list of couples
// inside the body: {"value": [[a, b], ...]}, three levels.
inline constexpr size_t kJsonDepthLimit = 16;

// Whether the arrays and objects of the JSON text `text` nest at most `limit` deep, counted
// in one pass over the characters (strings skipped), before any parsing.
bool NestsWithin(std::string_view text, size_t limit);

// Parses `text` when it nests within kJsonDepthLimit. On failure `why` says what was wrong.
bool ParseRequestJson(std::string_view text, nlohmann::json& value, std::string& why);

// The first `maxChars` bytes of the UTF-8 text `text` or fewer, never cutting a character,
// with "..." in place of the rest.
std::string Clip(const std::string& text, size_t maxChars);

// `value` as JSON text for a message, at most about `maxChars` characters ("..." marks the
// cut); nesting past kJsonDepthLimit is shown as "[...]" or "{...}" and never walked.
std::string Excerpt(const nlohmann::json& value, size_t maxChars = 80);

}  // namespace qvctl::serve
