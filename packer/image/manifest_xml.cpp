#include "image/manifest_xml.h"

#include <map>
#include <optional>

#include "base/pack_error.h"
#include "base/utf.h"

namespace {

bool isNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string utf8Of(uint32_t codePoint) {
    std::u16string units;
    if (codePoint < 0x10000) {
        units += static_cast<char16_t>(codePoint);
    } else {
        units += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    }
    return utf16ToUtf8(units);
}

bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

class Parser {
public:
    explicit Parser(std::string_view text) : text(text) {}

    std::vector<XmlElement> document() {
        if (text.starts_with("\xEF\xBB\xBF")) position = 3;
        if (text.substr(position).starts_with("<?xml") && text.size() > position + 5 && isSpace(text[position + 5])) {
            declaration();
        }
        misc();
        if (peek("<!DOCTYPE")) fail("a document type declaration, which a manifest does not use");
        if (!peek("<")) fail(atEnd() ? "no root element" : "text before the root element");
        element();
        misc();
        if (!atEnd()) fail("more than one root element, or text behind it");
        return std::move(elements);
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        size_t line = 1;
        for (size_t index = 0; index < position && index < text.size(); ++index) line += text[index] == '\n';
        throw PackError("line " + std::to_string(line) + ": " + why);
    }

    bool atEnd() const { return position >= text.size(); }
    bool peek(std::string_view what) const { return text.substr(position).starts_with(what); }
    void expect(std::string_view what, const char* missing) {
        if (!peek(what)) fail(missing);
        position += what.size();
    }
    void skipSpace() {
        while (!atEnd() && isSpace(text[position])) ++position;
    }
    // Control characters other than tab and line ends are no XML characters.
    void checkCharacters(std::string_view run) const {
        for (unsigned char c : run) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') fail("a control character");
        }
    }
    // Up to `end`, which is consumed; the run before it is returned.
    std::string_view until(std::string_view end, const char* missing) {
        const size_t found = text.find(end, position);
        if (found == std::string_view::npos) fail(missing);
        const std::string_view run = text.substr(position, found - position);
        checkCharacters(run);
        position = found + end.size();
        return run;
    }

    std::string name() {
        const size_t start = position;
        if (atEnd() || !isNameStart(static_cast<unsigned char>(text[position]))) fail("a name was expected");
        while (!atEnd() && isNameChar(static_cast<unsigned char>(text[position]))) ++position;
        return std::string(text.substr(start, position - start));
    }

    void declaration() {
        position += 5;
        const std::string_view body = until("?>", "the XML declaration does not end");
        const size_t encoding = body.find("encoding");
        if (encoding != std::string_view::npos) {
            const size_t quote = body.find_first_of("\"'", encoding);
            const size_t close = quote == std::string_view::npos ? quote : body.find(body[quote], quote + 1);
            if (close == std::string_view::npos) fail("the XML declaration's encoding is not quoted");
            std::string value(body.substr(quote + 1, close - quote - 1));
            for (char& c : value) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            if (value != "UTF-8") fail("the encoding is " + std::string(body.substr(quote + 1, close - quote - 1)) + ", not UTF-8");
        }
    }

    // Comments, processing instructions and blanks.
    void misc() {
        while (true) {
            skipSpace();
            if (peek("<!--")) {
                comment();
            } else if (peek("<?")) {
                instruction();
            } else {
                return;
            }
        }
    }
    void comment() {
        position += 4;
        const std::string_view body = until("-->", "a comment does not end");
        if (body.find("--") != std::string_view::npos || body.ends_with("-")) fail("'--' inside a comment");
    }
    void instruction() {
        position += 2;
        const std::string target = name();
        std::string lower = target;
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "xml") fail("an XML declaration that is not at the start");
        until("?>", "a processing instruction does not end");
    }

    // '&' has been seen: one of the five entities or a character reference.
    std::string reference() {
        const size_t start = ++position;
        const size_t end = text.find(';', start);
        if (end == std::string_view::npos || end - start > 10) fail("an '&' that starts no reference");
        const std::string_view body = text.substr(start, end - start);
        position = end + 1;
        static const std::map<std::string_view, std::string> named = {
            {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"quot", "\""}};
        if (const auto entity = named.find(body); entity != named.end()) return entity->second;
        if (body.size() < 2 || body[0] != '#') fail("the reference &" + std::string(body) + "; names no known entity");
        const bool hex = body[1] == 'x';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        uint32_t value = 0;
        if (digits.empty()) fail("a character reference without digits");
        for (char c : digits) {
            int digit = c >= '0' && c <= '9' ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
            if (digit < 0) fail("a character reference with a wrong digit");
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
            if (value > 0x10FFFF) fail("a character reference beyond Unicode");
        }
        if (!isXmlChar(value)) fail("a character reference to no XML character");
        return utf8Of(value);
    }

    std::string attributeValue() {
        if (atEnd() || (text[position] != '"' && text[position] != '\'')) fail("an attribute value is not quoted");
        const char quote = text[position++];
        std::string value;
        while (true) {
            if (atEnd()) fail("an attribute value does not end");
            const char c = text[position];
            if (c == quote) break;
            if (c == '<') fail("a '<' inside an attribute value");
            if (c == '&') {
                value += reference();
                continue;
            }
            checkCharacters(text.substr(position, 1));
            // Blanks in attribute values read as spaces.
            value += isSpace(c) ? ' ' : c;
            ++position;
        }
        ++position;
        return value;
    }

    static std::pair<std::string, std::string> split(const std::string& qualified) {
        const size_t colon = qualified.find(':');
        if (colon == std::string::npos) return {"", qualified};
        return {qualified.substr(0, colon), qualified.substr(colon + 1)};
    }

    std::string resolve(const std::string& prefix) const {
        for (auto scope = namespaces.rbegin(); scope != namespaces.rend(); ++scope) {
            if (const auto found = scope->find(prefix); found != scope->end()) return found->second;
        }
        if (!prefix.empty()) fail("the prefix " + prefix + " is not declared");
        return "";
    }

    void element() {
        ++position;  // '<'
        const std::string qualified = name();
        const size_t index = elements.size();
        elements.push_back({});
        elements[index].depth = namespaces.size();
        std::map<std::string, std::string> declared;
        while (true) {
            const size_t before = position;
            skipSpace();
            if (peek("/>") || peek(">")) break;
            if (position == before) fail("blanks are needed between attributes");
            const std::string attribute = name();
            skipSpace();
            expect("=", "an attribute without '='");
            skipSpace();
            const std::string value = attributeValue();
            for (const auto& [seen, _] : elements[index].attributes) {
                if (seen == attribute) fail("the attribute " + attribute + " is given twice");
            }
            if (attribute == "xmlns") declared[""] = value;
            if (attribute.starts_with("xmlns:")) declared[attribute.substr(6)] = value;
            elements[index].attributes.emplace_back(attribute, value);
        }
        namespaces.push_back(declared);
        const auto [prefix, local] = split(qualified);
        elements[index].localName = local;
        elements[index].namespaceUri = resolve(prefix);
        if (peek("/>")) {
            position += 2;
            namespaces.pop_back();
            return;
        }
        ++position;  // '>'
        content(index);
        const std::string closing = name();
        if (closing != qualified) fail("the end tag </" + closing + "> does not match <" + qualified + ">");
        skipSpace();
        expect(">", "an end tag does not end with '>'");
        namespaces.pop_back();
    }

    // Up to and including the "</" of the element's end tag.
    void content(size_t index) {
        while (true) {
            if (atEnd()) fail("the document ends inside an element");
            if (peek("</")) {
                position += 2;
                return;
            }
            if (peek("<!--")) {
                comment();
            } else if (peek("<![CDATA[")) {
                position += 9;
                elements[index].text += until("]]>", "a CDATA section does not end");
            } else if (peek("<?")) {
                instruction();
            } else if (peek("<!")) {
                fail("a declaration inside an element");
            } else if (peek("<")) {
                element();
            } else if (text[position] == '&') {
                elements[index].text += reference();
            } else {
                if (peek("]]>")) fail("']]>' in character data");
                checkCharacters(text.substr(position, 1));
                elements[index].text += text[position++];
            }
        }
    }

    std::string_view text;
    size_t position = 0;
    std::vector<XmlElement> elements;
    std::vector<std::map<std::string, std::string>> namespaces;
};

}  // namespace

const std::string* XmlElement::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::vector<XmlElement> parseXml(std::string_view text) { return Parser(text).document(); }

void checkUserManifest(std::string_view text, const std::string& name) {
    const std::string refused = "the manifest '" + name + "' is refused: ";
    if (!utf8ToUtf16(text)) throw PackError(refused + "it is not UTF-8");
    std::vector<XmlElement> elements;
    try {
        elements = parseXml(text);
    } catch (const PackError& error) {
        throw PackError(refused + "it is no well-formed XML (" + error.what() + ")");
    }
    const XmlElement& root = elements.front();
    if (root.localName != "assembly" || root.namespaceUri != assemblyNamespace) {
        throw PackError(refused + "its root is <" + root.localName + ">" +
                        (root.namespaceUri.empty() ? "" : " of " + root.namespaceUri) + ", not an assembly element of " +
                        std::string(assemblyNamespace));
    }
}
