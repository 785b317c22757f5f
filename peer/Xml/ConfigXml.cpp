#include "ConfigXml.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include "VekTrace.h"

namespace {

constexpr const char* kRootTag = "ConfigXml";
// A configuration file is a few kilobytes; anything this large is not one
// (and a device such as /dev/zero never ends).
constexpr size_t kMaxFileBytes = 16u << 20;

const bool kRegistered = [] {
    VekXmlRegisterType<StunServerConfig>();
    VekXmlRegisterType<ConnectionServerConfig>();
    VekXmlRegisterType<XmppServerConfig>();
    VekXmlRegisterType<SQLServerConfig>();
    VekXmlRegisterType<ConfigLocaleClass>();
    VekXmlRegisterType<CommonConfigClass>();
    VekXmlRegisterType<ChapterGenerationConfig>();
    VekXmlRegisterType<ServerConfigClass>();
    VekXmlRegisterType<TlsConfig>();
    VekXmlRegisterType<ClientConfigClass>();
    VekXmlRegisterType<InternalConfigClass>();
    VekXmlRegisterType<DesktopConfigClass>();
    VekXmlRegisterType<ConfigXml>();
    return true;
}();

// The merge rule of a field follows from its kind: a value read from the file
// replaces the current one unless it is the kind's "unset" value.
//   text                  taken when not empty
//   unsigned 16-bit       taken when not 0
//   unsigned 32-bit       taken when not 0 if its reading value is 0,
//                         otherwise when not 4294967295
//   signed 32-bit         taken when not -1
//   truth value           always taken
//   list                  a non-empty list replaces the whole list
//   record                field by field
// The few fields with a rule of their own are handled by UpdateValuesFromFile.
void mergeField(std::string& into, const std::string& from, const std::string&) {
    if (!from.empty())
        into = from;
}
void mergeField(uint16_t& into, uint16_t from, uint16_t) {
    if (from != 0)
        into = from;
}
void mergeField(uint32_t& into, uint32_t from, uint32_t readingValue) {
    if (from != (readingValue == 0 ? 0 : kConfigUnsetNumber))
        into = from;
}
void mergeField(int32_t& into, int32_t from, int32_t) {
    if (from != -1)
        into = from;
}
void mergeField(bool& into, bool from, bool) {
    into = from;
}
template <class I>
void mergeField(std::vector<I>& into, const std::vector<I>& from, const std::vector<I>&) {
    if (!from.empty())
        into = from;
}
template <class R>
void mergeRecord(R& into, const R& from);
template <class R, class = std::enable_if_t<VekXmlIsRecord<R>::value>>
void mergeField(R& into, const R& from, const R&) {
    mergeRecord(into, from);
}

// Walks a record's member table, merging every element member.
template <class R>
class MergeTable {
public:
    MergeTable(R& into, const R& from) : _into(into), _from(from) {}

    template <class F, class C>
    void Member(const char*, F C::*field) {
        mergeField(_into.*field, _from.*field, F());
    }
    template <class F, class C, class V>
    void Member(const char*, F C::*field, const V& readingValue) {
        mergeField(_into.*field, _from.*field, F(readingValue));
    }
    template <class F, class C>
    void InputOnly(const char* tag, F C::*field) {
        Member(tag, field);
    }

private:
    R& _into;
    const R& _from;
};

template <class R>
void mergeRecord(R& into, const R& from) {
    MergeTable<R> table(into, from);
    R::XmlMembers(table);
}

// The whole file, or false when it cannot be read (or is far too large,
// which `tooLarge` tells).
bool readFile(const VekFilePath& path, std::string& content, bool& tooLarge) {
    tooLarge = false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(
        _Port_fopen(path, _Port_fopen_read, _Port_file_type_regular), fclose);
    if (!file)
        return false;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file.get())) > 0) {
        content.append(buffer, got);
        if (content.size() > kMaxFileBytes) {
            tooLarge = true;
            return true;
        }
    }
    return !ferror(file.get());
}

}  // namespace

int ConfigXml::Load(const VekFilePath& path) {
    std::string content;
    bool tooLarge = false;
    if (!readFile(path, content, tooLarge))
        return 0;
    auto read = std::make_unique<ConfigXml>();
    if (tooLarge || !VekXmlReadDocument(content.data(), content.size(), kRootTag, *read,
                                        kVekXmlUtf8Strings))
        return -2;
    UpdateValuesFromFile(*read);
    return 1;
}

bool ConfigXml::Save(const VekFilePath& path) const {
    std::string document;
    if (!VekXmlWriteDocument(*this, kRootTag, document, kVekXmlUtf8Strings))
        return false;
    document += "\n\n";
    // Only a regular file is ever replaced (never a device or a folder).
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return false;
    // Written beside the target and renamed over it, so a kill or a full disk
    // at any moment leaves either the old file or the whole new one.
    std::string temporary = std::string(path.c_str()) + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool written = fchmod(fd, 0644) == 0;
    for (size_t done = 0; written && done < document.size();) {
        const ssize_t n = write(fd, document.data() + done, document.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<size_t>(n);
    }
    written = written && fsync(fd) == 0;
    written = (close(fd) == 0) && written;
    written = written && rename(temporary.c_str(), path.c_str()) == 0;
    if (!written)
        unlink(temporary.c_str());
    return written;
}

void ConfigXml::UpdateValuesFromFile(const ConfigXml& fromFile) {
    ConnectionServerConfig& connection = CommonConfig.ConnectionServer;
    const bool sessionCaching = connection.EnableSSLSessionCaching;
    const bool tlsEnabled = ClientConfig.TlsEnabled;
    const uint32_t videoCache = ClientConfig.MaxVideoServerCacheMBytes;
    const int32_t udpPacketsToSend = InternalConfig.UdpPacketsToSend;

    mergeRecord(*this, fromFile);

    // Switched on by a file, never off.
    connection.EnableSSLSessionCaching = sessionCaching || connection.EnableSSLSessionCaching;
    // No file switches TLS off: the connection server and the account
    // service are always reached over TLS, and the trusted CA file keeps its
    // name (a text field never empties it). The client certificate goes
    // with a file's TlsEnabled all the same.
    if (!fromFile.ClientConfig.TlsEnabled) {
        VEK_WARNING("The configuration file sets TlsEnabled to false: TLS stays on");
        ClientConfig.TlsEnabled = tlsEnabled;
        ClientConfig.TlsClientAuthenticationEnabled = false;
    }
    // Never taken from a file.
    ClientConfig.MaxVideoServerCacheMBytes = videoCache;
    InternalConfig.UdpPacketsToSend = udpPacketsToSend;
}
