// A pre-parse check of a document before TinyXML sees it. TinyXML's parser (and the
// destruction of its tree) recurses once per level of element nesting, so a deeply nested
// document would overflow the stack; and it checks each new attribute against every earlier
// one of its element, so an element with many attributes costs time quadratic in their
// number (minutes for a few megabytes). The scan follows TinyXML's own lexical rules for
// valid UTF-8 text and measures the nesting and the attributes per element that TinyXML
// would reach, in time linear in the text.
#pragma once

#include <cstddef>

namespace QuorvelSettings::Files {

// Nesting that settings files may use: a QSX document needs 4 levels.
constexpr size_t kMaxXmlDepth = 256;
// Attributes that an element of a settings file may carry: the writer puts one on each
// ("Value" or "Count"). With this bound TinyXML's duplicate check costs at most
// kMaxXmlAttributes / 2 comparisons per attribute, and compares at most that many times the
// text's length in bytes.
constexpr size_t kMaxXmlAttributes = 16;

// True when TinyXML may parse `text` (zero-terminated, valid UTF-8): the element nesting
// stays within `maxDepth`, no element carries more than `maxAttributes` attributes, and no
// markup is malformed before the scan ends. A false answer means the document is refused:
// wherever the scan finds an error TinyXML finds one too, so refusing there loses no
// readable document; beyond the limits it loses none that a settings file could be.
bool XmlWithinLimits(const char* text, size_t maxDepth, size_t maxAttributes);

// The same check; a refusal also says why, and where the element it stopped in begins.
struct XmlRefusal {
    enum Kind { kMalformed, kTooDeep, kTooManyAttributes } kind = kMalformed;
    size_t offset = 0;  // bytes from the start of the text
};
bool XmlWithinLimits(const char* text, size_t maxDepth, size_t maxAttributes, XmlRefusal* refusal);

}  // namespace QuorvelSettings::Files
