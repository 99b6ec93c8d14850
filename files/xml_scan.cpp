#include "files/xml_scan.h"

#include <cstring>

namespace QuorvelSettings::Files {
namespace {

// TinyXML's IsWhiteSpace: isspace of the C locale plus CR and LF.
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// TinyXML's IsAlpha / IsAlphaNum: ASCII letters (and digits); every byte from 127 up counts.
inline bool IsAlpha(unsigned char c) { return c >= 127 || unsigned((c | 0x20) - 'a') < 26u; }
inline bool IsAlphaNum(unsigned char c) { return IsAlpha(c) || unsigned(c - '0') < 10u; }

using Ptr = const unsigned char*;

// TinyXML's SkipWhiteSpace in UTF-8 mode: white space and the three byte-order-mark forms.
Ptr SkipSpace(Ptr p) {
    while (*p) {
        if (p[0] == 0xEF && ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)))) {
            p += 3;
        } else if (IsSpace(*p)) {
            ++p;
        } else {
            break;
        }
    }
    return p;
}

bool StartsWith(Ptr p, const char* s, bool ignoreCase) {
    for (; *s; ++p, ++s) {
        if (!*p) return false;
        unsigned char a = *p, b = static_cast<unsigned char>(*s);
        if (ignoreCase) {
            if (unsigned(a - 'A') < 26u) a |= 0x20;
            if (unsigned(b - 'A') < 26u) b |= 0x20;
        }
        if (a != b) return false;
    }
    return true;
}

// ReadName: null when no name starts here.
Ptr ReadName(Ptr p) {
    if (!*p || !(IsAlpha(*p) || *p == '_')) return nullptr;
    while (*p && (IsAlphaNum(*p) || *p == '_' || *p == '-' || *p == '.' || *p == ':')) ++p;
    return p;
}

// TiXmlAttribute::Parse: name, '=', quoted or bare value. Null on a syntax error.
Ptr ReadAttribute(Ptr p) {
    p = SkipSpace(p);
    if (!*p) return nullptr;
    p = ReadName(p);
    if (!p || !*p) return nullptr;
    p = SkipSpace(p);
    if (*p != '=') return nullptr;
    p = SkipSpace(p + 1);
    if (!*p) return nullptr;
    if (*p == '\'' || *p == '"') {
        const unsigned char quote = *p++;
        while (*p && *p != quote) ++p;
        if (!*p) return nullptr;
        return p + 1;
    }
    while (*p && !IsSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"') return nullptr;
        ++p;
    }
    return p;
}

Ptr SkipPast(Ptr p, const char* end) {
    const size_t n = std::strlen(end);
    while (*p && !StartsWith(p, end, false)) ++p;
    return *p ? p + n : p;
}

}  // namespace

bool XmlWithinLimits(const char* text, size_t maxDepth, size_t maxAttributes) {
    return XmlWithinLimits(text, maxDepth, maxAttributes, nullptr);
}

bool XmlWithinLimits(const char* text, size_t maxDepth, size_t maxAttributes, XmlRefusal* refusal) {
    Ptr p = reinterpret_cast<Ptr>(text);
    Ptr element = p;  // where the element being read began
    size_t depth = 0;
    auto refuse = [&](XmlRefusal::Kind kind) {
        if (refusal) *refusal = XmlRefusal{kind, static_cast<size_t>(element - reinterpret_cast<Ptr>(text))};
        return false;
    };
    for (;;) {
        p = SkipSpace(p);
        if (!*p) return true;
        if (*p != '<') {
            if (depth == 0) return true;  // TinyXML stops reading the document here
            while (*p && *p != '<') ++p;  // text: no entity can hide a '<' without failing
            continue;
        }
        if (StartsWith(p, "</", false)) {
            // End tag of the open element (a mismatch fails TinyXML), or at the top an
            // unknown node that runs to '>'.
            if (depth) --depth;
            while (*p && *p != '>') ++p;
            if (*p) ++p;
        } else if (StartsWith(p, "<?xml", true)) {
            // A declaration that does not end fails TinyXML's parse of it, which then reads
            // nothing more: nothing after it can nest.
            p += 5;
            for (;;) {
                if (!*p) return true;
                if (*p == '>') {
                    ++p;
                    break;
                }
                p = SkipSpace(p);
                if (!*p) return true;
                if (StartsWith(p, "version", true) || StartsWith(p, "encoding", true) ||
                    StartsWith(p, "standalone", true)) {
                    p = ReadAttribute(p);
                    if (!p) return true;
                } else {
                    while (*p && *p != '>' && !IsSpace(*p)) ++p;
                }
            }
        } else if (StartsWith(p, "<!--", false)) {
            p = SkipPast(p + 4, "-->");
        } else if (StartsWith(p, "<![CDATA[", false)) {
            p = SkipPast(p + 9, "]]>");
        } else if (IsAlpha(p[1]) || p[1] == '_') {
            element = p;
            p = ReadName(SkipSpace(p + 1));
            if (!p || !*p) return refuse(XmlRefusal::kMalformed);
            for (size_t attributes = 0;; ++attributes) {
                p = SkipSpace(p);
                if (!*p) return refuse(XmlRefusal::kMalformed);
                if (*p == '/') {
                    if (p[1] != '>') return refuse(XmlRefusal::kMalformed);
                    p += 2;
                    break;
                }
                if (*p == '>') {
                    ++p;
                    if (++depth > maxDepth) return refuse(XmlRefusal::kTooDeep);
                    break;
                }
                if (attributes == maxAttributes) return refuse(XmlRefusal::kTooManyAttributes);
                p = ReadAttribute(p);
                if (!p || !*p) return refuse(XmlRefusal::kMalformed);
            }
        } else {
            // "<!" declarations and any other '<': an unknown node up to '>'.
            while (*p && *p != '>') ++p;
            if (*p) ++p;
        }
    }
}

}  // namespace QuorvelSettings::Files
