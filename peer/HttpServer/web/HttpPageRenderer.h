#pragma once
// The browse pages as HTML made on this computer: the same style sheet that
// the document names is applied here (libxslt), for browsers that no longer
// apply style sheets themselves.
//
// Each sheet of the folder is loaded and compiled once and then shared by
// every request, on any thread. Sheets and what they include or read with
// document() must lie inside the style folder; nothing is fetched from the
// network and nothing is written.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class HttpPageRenderer {
public:
    // `styleFolder` holds the sheets (the resource folder's "Styles").
    explicit HttpPageRenderer(const std::string& styleFolder);
    ~HttpPageRenderer();
    HttpPageRenderer(const HttpPageRenderer&) = delete;
    HttpPageRenderer& operator=(const HttpPageRenderer&) = delete;

    // The document (XML text) turned into the page by the named sheet of the
    // folder (a plain file name); nothing, after a trace, when the sheet
    // cannot be loaded or does not apply.
    std::optional<std::string> Render(const std::string& sheet, const std::string& document);

    // The renderer of that resource folder's "Styles", made at first use and
    // kept for the life of the process.
    static HttpPageRenderer& OfResourceFolder(const std::string& resourceFolder);

private:
    struct Sheet;
    // The compiled sheet, loaded at first use; null when it cannot be had.
    Sheet* sheetNamed(const std::string& name);
    // Resolves the folder when it is not yet known; _mutex held.
    bool findFolder();

    const std::string _wanted;  // the folder as given
    std::mutex _mutex;          // guards what follows (compiled sheets are only read)
    std::string _folder;        // with its links resolved; empty while absent
    std::map<std::string, std::unique_ptr<Sheet>> _sheets;
};
