// The bytes of an action's answer: every out argument escaped into its
// element in order, the service type escaped into the namespace, characters
// XML forbids replaced, and nothing else touched.

#include "SoapEnvelope.h"
#include "UpnpXml.h"
#include "VekXmlChars.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
const std::string kTail = "</s:Body></s:Envelope>";

TEST(SoapEnvelopeAnswer, BytesStayTheSame) {
    using Arguments = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* serviceType;
        const char* action;
        Arguments arguments;
        std::string body;
    } cases[] = {
        {"urn:schemas-upnp-org:service:ContentDirectory:1",
         "Browse",
         {{"Result", "<DIDL-Lite a=\"1\"><item>Tom & Jerry's</item></DIDL-Lite>"},
          {"NumberReturned", "1"},
          {"Empty", ""}},
         "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
         "<Result>&lt;DIDL-Lite a=&quot;1&quot;&gt;&lt;item&gt;Tom &amp; Jerry&apos;s&lt;/item&gt;"
         "&lt;/DIDL-Lite&gt;</Result><NumberReturned>1</NumberReturned><Empty></Empty></u:BrowseResponse>"},
        // Several-byte characters pass; a control character and broken
        // UTF-8 become U+FFFD, also after an entity.
        {"urn:a&b",
         "Get",
         {{"Name", "caf\xC3\xA9 \x01 & \xFF end"}, {"Plain", "only plain text"}},
         "<u:GetResponse xmlns:u=\"urn:a&amp;b\"><Name>caf\xC3\xA9 \xEF\xBF\xBD &amp; \xEF\xBF\xBD end</Name>"
         "<Plain>only plain text</Plain></u:GetResponse>"},
        {"urn:x", "None", {}, "<u:NoneResponse xmlns:u=\"urn:x\"></u:NoneResponse>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SoapEnvelope::WriteResponse(c.serviceType, c.action, c.arguments), kHead + c.body + kTail)
            << c.action;
}

// What an escaped text must be: the text made fit for XML, then each of the
// five special characters as its entity reference.
std::string cleanedThenEntities(const std::string& text) {
    std::string out;
    for (const char c : VekXmlCleanText(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Texts strung together from pieces that each take another turn of the
// escaping (plain runs, entities, characters XML forbids, characters of
// several bytes, and broken UTF-8 of every kind, also cut at the text's end),
// compared with cleaning and escaping done one after the other.
TEST(SoapEnvelopeAnswer, EscapingIsCleaningThenEntities) {
    const char* const pieces[] = {
        "Title 12", " ", "&", "<", ">", "\"", "'", "\t", "\n", "\r", "\x01", "\x1F", "\x7F",
        "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB5", "\xEF\xBF\xBD", "\xEF\xBF\xBE", "\x80", "\xBF",
        "\xC3", "\xE2\x82", "\xF0\x9F\x8E", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
        "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80"};
    const size_t count = sizeof pieces / sizeof pieces[0];
    uint32_t state = 12345;
    const auto next = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const uint32_t length = next(12);
        for (uint32_t i = 0; i < length; ++i)
            text += pieces[next(count)];
        if (next(8) == 0)
            text += std::string(1, '\0');
        const std::string expected = cleanedThenEntities(text);
        ASSERT_EQ(UpnpXml::Escape(text), expected) << "round " << round;
        // Appended after what the answer already holds, which stays.
        std::string out = "<a>";
        UpnpXml::AppendEscaped(out, text);
        ASSERT_EQ(out, "<a>" + expected) << "round " << round;
    }
    // Every single byte, alone and between plain letters.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string alone(1, static_cast<char>(byte));
        EXPECT_EQ(UpnpXml::Escape(alone), cleanedThenEntities(alone)) << byte;
        const std::string between = "ab" + alone + "cd";
        EXPECT_EQ(UpnpXml::Escape(between), cleanedThenEntities(between)) << byte;
    }
}

}  // namespace
