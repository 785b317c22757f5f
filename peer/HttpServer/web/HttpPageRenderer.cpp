#include "HttpPageRenderer.h"

#include "VekTrace.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// Deep enough for every shipped sheet (the name encoding recurses once per
// space of a name), shallow enough that a runaway template stops early.
constexpr int kMaxTemplateDepth = 500;
constexpr int kMaxTemplateVars = 5000;

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// The style folders of every renderer: the only places a sheet may read.
std::mutex& foldersMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& allowedFolders() {
    static auto* folders = new std::set<std::string>();
    return *folders;
}

bool insideAllowedFolder(const char* path) {
    if (path == nullptr)
        return false;
    const std::optional<std::string> file = realPath(path);
    if (!file)
        return false;
    std::lock_guard<std::mutex> lock(foldersMutex());
    for (const std::string& folder : allowedFolders())
        if (file->compare(0, folder.size() + 1, folder + "/") == 0)
            return true;
    return false;
}

int checkRead(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* path) {
    if (insideAllowedFolder(path))
        return 1;
    VEK_WARNING("HttpPageRenderer: a style sheet may not read %s", path ? path : "(none)");
    return 0;
}

void traceLibraryMessage(void*, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    VEK_WARNING("HttpPageRenderer: %s", text);
}

// Once per process: no network for the XML library, and sheets that read
// only inside the style folders and write nothing; also while they are
// compiled (which uses the library's default preferences).
xsltSecurityPrefsPtr securityPrefs() {
    static xsltSecurityPrefsPtr prefs = [] {
        xmlInitParser();
        xsltInit();
        xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
        xsltSetGenericErrorFunc(nullptr, traceLibraryMessage);
        xsltSecurityPrefsPtr made = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(made, XSLT_SECPREF_READ_FILE, checkRead);
        xsltSetSecurityPrefs(made, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(made, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(made, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(made, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        xsltSetDefaultSecurityPrefs(made);
        return made;
    }();
    return prefs;
}

// A sheet name is one plain file name of the folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos && name != "." && name != "..";
}

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextDeleter {
    void operator()(xsltTransformContext* context) const { xsltFreeTransformContext(context); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;
using ContextPtr = std::unique_ptr<xsltTransformContext, ContextDeleter>;

}  // namespace

struct HttpPageRenderer::Sheet {
    explicit Sheet(xsltStylesheetPtr compiled) : style(compiled) {}
    ~Sheet() { xsltFreeStylesheet(style); }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;
    const xsltStylesheetPtr style;
};

HttpPageRenderer::HttpPageRenderer(const std::string& styleFolder) : _wanted(styleFolder) {
    securityPrefs();
    std::lock_guard<std::mutex> lock(_mutex);
    findFolder();
}

bool HttpPageRenderer::findFolder() {
    if (!_folder.empty())
        return true;
    _folder = realPath(_wanted).value_or(std::string());
    if (_folder.empty()) {
        VEK_WARNING("HttpPageRenderer: no style folder at %s", _wanted.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(foldersMutex());
    allowedFolders().insert(_folder);
    return true;
}

HttpPageRenderer::~HttpPageRenderer() = default;

HttpPageRenderer::Sheet* HttpPageRenderer::sheetNamed(const std::string& name) {
    if (!isPlainName(name))
        return nullptr;
    std::lock_guard<std::mutex> lock(_mutex);
    // A folder that was not there is looked for again: it may have been
    // installed meanwhile.
    if (!findFolder())
        return nullptr;
    auto known = _sheets.find(name);
    if (known != _sheets.end())
        return known->second.get();
    // A sheet that cannot be had now is asked for again next time: it may
    // be installed meanwhile.
    const std::string path = _folder + "/" + name;
    if (!insideAllowedFolder(path.c_str())) {
        VEK_ERROR("HttpPageRenderer: no style sheet %s", path.c_str());
        return nullptr;
    }
    xsltStylesheetPtr compiled = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(path.c_str()));
    if (compiled == nullptr || compiled->errors != 0) {
        VEK_ERROR("HttpPageRenderer: the style sheet %s does not compile", path.c_str());
        if (compiled != nullptr)
            xsltFreeStylesheet(compiled);
        return nullptr;
    }
    return _sheets.emplace(name, std::make_unique<Sheet>(compiled)).first->second.get();
}

std::optional<std::string> HttpPageRenderer::Render(const std::string& sheetName, const std::string& document) {
    Sheet* sheet = sheetNamed(sheetName);
    if (sheet == nullptr)
        return std::nullopt;
    // The documents are the server's own; still, nothing in them may make
    // the parser load anything.
    DocPtr source(xmlReadMemory(document.data(), static_cast<int>(document.size()), "page.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!source) {
        VEK_ERROR("HttpPageRenderer: the document for %s is not well-formed", sheetName.c_str());
        return std::nullopt;
    }
    ContextPtr context(xsltNewTransformContext(sheet->style, source.get()));
    if (!context)
        return std::nullopt;
    xsltSetCtxtSecurityPrefs(securityPrefs(), context.get());
    context->maxTemplateDepth = kMaxTemplateDepth;
    context->maxTemplateVars = kMaxTemplateVars;
    xsltSetTransformErrorFunc(context.get(), nullptr, traceLibraryMessage);
    DocPtr result(xsltApplyStylesheetUser(sheet->style, source.get(), nullptr, nullptr, nullptr, context.get()));
    if (!result || context->state != XSLT_STATE_OK) {
        VEK_ERROR("HttpPageRenderer: %s does not apply to its document", sheetName.c_str());
        return std::nullopt;
    }
    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, result.get(), sheet->style) != 0) {
        xmlFree(text);
        return std::nullopt;
    }
    std::string page(text ? reinterpret_cast<const char*>(text) : "", text ? static_cast<size_t>(length) : 0);
    xmlFree(text);
    return page;
}

HttpPageRenderer& HttpPageRenderer::OfResourceFolder(const std::string& resourceFolder) {
    // Never destroyed: connection threads may render while the process ends.
    static std::mutex mutex;
    static auto* renderers = new std::map<std::string, std::unique_ptr<HttpPageRenderer>>();
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<HttpPageRenderer>& renderer = (*renderers)[resourceFolder];
    if (!renderer)
        renderer = std::make_unique<HttpPageRenderer>(resourceFolder + "/Styles");
    return *renderer;
}
