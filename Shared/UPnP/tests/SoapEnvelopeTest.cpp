// The bytes of an action's answer: every out argument escaped into its
// element in order, the service type escaped into the namespace, characters
// XML forbids replaced, and nothing else touched.

#include "SoapEnvelope.h"

#include <gtest/gtest.h>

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

}  // namespace
