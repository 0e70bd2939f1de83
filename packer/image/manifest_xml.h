#pragma once
// A small reader of the XML that application manifests are written in: it
// checks that a text is well-formed UTF-8 XML and gives its elements in
// document order, names resolved against their namespaces. It knows no
// document type declarations; a manifest has none.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct XmlElement {
    std::string localName;     // without its prefix
    std::string namespaceUri;  // as declared in scope; empty for none
    std::vector<std::pair<std::string, std::string>> attributes;  // names as written, values decoded
    std::string text;          // the character data directly inside, decoded
    size_t depth = 0;          // 0 for the root

    // The value of the attribute of that name, or nullptr.
    const std::string* attribute(std::string_view name) const;
};

// Throws PackError saying where and why the text is no well-formed XML:
// "line 3: the end tag </b> does not match <a>".
std::vector<XmlElement> parseXml(std::string_view text);

inline constexpr std::string_view assemblyNamespace = "urn:schemas-microsoft-com:asm.v1";

// A manifest given by the user: well-formed UTF-8 XML whose root is an
// assembly element of the assembly namespace. Throws PackError with one line
// that names the file as `name`.
void checkUserManifest(std::string_view text, const std::string& name);
