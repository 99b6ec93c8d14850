/*
 * Reads a JSON text by recursive descent into a tree of Json values and answers lookups in that
 * tree. ParseJson resets the caller's value and runs a Reader over the text. The Reader keeps a
 * single position that its steps move forward, so they have to run in the order of the grammar. A
 * step that meets a fault records the reason and returns false, and Document joins reason and
 * position into the error text. Looking up an absent member or index gives a shared null value, so
 * lookups can be chained without checks.
 */
#include "json.h"

#include <cstdlib>

namespace qvtest {
namespace {

// Made once and kept for the life of the program, so a reference to it never dangles.
const Json& NullJson() {
    static const Json null;
    return null;
}

class Reader {
public:
    // Keeps only a view, so the text has to outlive the Reader.
    explicit Reader(std::string_view text) : text_(text) {}

    bool Document(Json& value, std::string& error) {
        Space();
        if (!Value(value, 0)) return Fail(error);
        Space();
        if (at_ != text_.size()) {
            why_ = "text after the document";
            return Fail(error);
        }
        return true;
    }

private:
    // The position never passes the end of the text, so substr does not throw; at the end the
    // quoted part is empty.
    bool Fail(std::string& error) {
        error = why_ + " at offset " + std::to_string(at_) + " near '" + std::string(text_.substr(at_, 20)) + "'";
        return false;
    }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Does not look at what follows the word. In "truex" the value true is read, and Document then
    // complains about the text left over.
    bool Word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    // Expects a fresh Json, since null and false set only what differs from the defaults. The
    // depth starts at 0 and grows by one for each array or object; a value at depth 65 is refused,
    // which bounds the recursion.
    bool Value(Json& v, int depth) {
        if (depth > 64) return Bad("nested too deeply");
        if (at_ >= text_.size()) return Bad("unexpected end");
        const char c = text_[at_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.kind = Json::Kind::String;
            return String(v.text);
        }
        if (Word("true")) {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
            return true;
        }
        if (Word("false")) {
            v.kind = Json::Kind::Bool;
            return true;
        }
        if (Word("null")) return true;
        return Number(v);
    }
    bool Bad(const char* why) {
        why_ = why;
        return false;
    }
    bool Number(Json& v) {
        const size_t start = at_;
        auto digits = [&] {
            const size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        // A leading zero stands alone. Of "012" only the 0 is read, and the caller then objects to
        // the "12".
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return Bad("expected a value");
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) return Bad("expected digits after the point");
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return Bad("expected exponent digits");
        }
        v.kind = Json::Kind::Number;
        // strtod needs a terminated string, hence the copy. The grammar is already checked, so its
        // end pointer is not needed.
        v.number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
        return true;
    }
    bool String(std::string& out) {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            // Unsigned, so that the bytes of UTF-8 characters, 0x80 and above, do not pass for
            // control characters.
            const unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return Bad("control character in a string");
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (at_ >= text_.size()) break;
            const char e = text_[at_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    if (at_ + 4 > text_.size()) return Bad("short \\u escape");
                    const unsigned long code = std::strtoul(std::string(text_.substr(at_, 4)).c_str(), nullptr, 16);
                    at_ += 4;
                    if (code < 0x80) out.push_back(static_cast<char>(code));
                    else out += "?";  // enough for checks on ASCII text
                    break;
                }
                default: return Bad("unknown escape");
            }
        }
        return Bad("unterminated string");
    }
    bool Array(Json& v, int depth) {
        v.kind = Json::Kind::Array;
        ++at_;
        Space();
        if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
        for (;;) {
            Json item;
            Space();
            // After a comma a value must follow, so "[1,]" fails here with "expected a value".
            if (!Value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            Space();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
            return Bad("expected , or ]");
        }
    }
    bool Object(Json& v, int depth) {
        v.kind = Json::Kind::Object;
        ++at_;
        Space();
        if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
        for (;;) {
            Space();
            std::string key;
            if (at_ >= text_.size() || text_[at_] != '"') return Bad("expected a member name");
            if (!String(key)) return false;
            Space();
            if (at_ >= text_.size() || text_[at_] != ':') return Bad("expected :");
            ++at_;
            Space();
            Json member;
            if (!Value(member, depth + 1)) return false;
            // Checked after the member's value is read, so the reported offset lies behind the
            // second value and not at its name.
            if (v.members.count(key)) return Bad("member named twice");
            v.members.emplace(std::move(key), std::move(member));
            Space();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
            return Bad("expected , or }");
        }
    }

    std::string_view text_;
    size_t at_ = 0;
    std::string why_;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    const auto found = members.find(key);
    return found == members.end() ? NullJson() : found->second;
}

const Json& Json::operator[](size_t index) const { return index < items.size() ? items[index] : NullJson(); }

bool ParseJson(std::string_view text, Json& value, std::string& error) {
    // Clears what an earlier parse left. After a failure the value may hold the part that was
    // read.
    value = Json{};
    return Reader(text).Document(value, error);
}

}  // namespace qvtest
