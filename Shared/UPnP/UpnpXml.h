#pragma once
// Text for XML documents written by the UPnP host.

#include <string>
#include <string_view>

namespace UpnpXml {
// The text with &, <, >, " and ' as entity references, and what XML 1.0
// cannot hold (control characters, broken UTF-8) as U+FFFD.
std::string Escape(const std::string& text);
// The same appended to `out` (a large answer is written in place).
void AppendEscaped(std::string& out, std::string_view text);
// "<name>escaped text</name>".
std::string Element(const std::string& name, const std::string& text);
void AppendElement(std::string& out, const char* name, std::string_view text);
}  // namespace UpnpXml
