// A pre-parse check of a document before TinyXML sees it. TinyXML's parser (and the
// destruction of its tree) recurses once per level of element nesting, so a deeply nested
// document would overflow the stack. The scan follows TinyXML's own lexical rules for
// valid UTF-8 text and measures the nesting that TinyXML would reach.
#pragma once

#include <cstddef>

namespace QuorvelSettings::Files {

// Nesting that settings files may use: a QSX document needs 4 levels.
constexpr size_t kMaxXmlDepth = 256;

// True when TinyXML may parse `text` (zero-terminated, valid UTF-8): the element nesting
// stays within `maxDepth` and no markup is malformed before the scan ends. A false answer
// means the document is refused as malformed: wherever the scan finds an error TinyXML
// finds one too, so refusing there loses no readable document.
bool XmlNestingWithin(const char* text, size_t maxDepth);

}  // namespace QuorvelSettings::Files
