// Fuzz entry point: a property-list library file another program wrote (the
// music player's library, the photo library's album file), read as the
// importers read it: through the filtering input stream and the SAX reader
// of AppleXmlParser, every leaf placed by the music and photo handlers'
// position rules, and every track location unescaped into a path. The
// parser reads files by path: the bytes go to one file in a private folder
// made for the run and removed at its end.
//
// Every leaf comes with its element still open, its text within the bound;
// a leaf has at most one place in each library's layout; a location's path
// starts at the root and is never longer than its text plus that slash.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include "AppleXmlParser.h"
#include "FuzzInvariant.h"
#include "FuzzScratch.h"
#include "IPhotoXmlImporter.h"
#include "ITunesImporter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) { FuzzInvariantBroken("library files", what, gData, gSize); }

using Stack = std::vector<AppleXmlHandler::ParseNode>;

class LeafChecker : public AppleXmlHandler {
public:
    void HandleKeyValueLeaf(const std::string& key, const std::string& type, const std::string& value,
                            const Stack& stack) override {
        if (stack.empty() || stack.back().elementName != type)
            fail("a leaf without its element open");
        if (value.size() > kMaxTextBytes)
            fail("a leaf's text beyond the bound");
        const int music = ITunesLibraryHandler::IsInsideTrack(stack) + ITunesLibraryHandler::IsInsidePlaylist(stack) +
                          ITunesLibraryHandler::IsInsidePlaylistItem(stack);
        if (music > 1)
            fail("a leaf in two places of the music library");
        const int photo = IPhotoXmlLibraryHandler::IsInsideAlbumList(stack) +
                          IPhotoXmlLibraryHandler::IsInsideRollList(stack) +
                          IPhotoXmlLibraryHandler::IsInsideMasterImageList(stack);
        if (photo > 1)
            fail("a leaf in two places of the photo library");
        (void)IPhotoXmlLibraryHandler::IsAlbumOrRollKeyListArray(stack);
        if (key == "Location" || ITunesLibraryHandler::IsInsideTrack(stack)) {
            std::string path;
            ITunesLibraryHandler::UnescapeAndFixPathSeparator(value.c_str(), path);
            if (path.empty() || path[0] != '/')
                fail("a location's path does not start at the root");
            if (path.size() > value.size() + 1)
                fail("a location's path longer than its text");
        }
    }
};

class CheckingParser : public AppleXmlParser {
public:
    AppleXmlHandler* CreateHandler() override { return new LeafChecker(); }
};

// The XML library for the run, and the file the parser reads in a folder of
// the run's own.
struct Scratch {
    XercesLibraryScope library;
    FuzzScratch folder{"library-fuzz"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    gData = data;
    gSize = size;
    CheckingParser parser;
    (void)parser.Scan(VekFilePath(scratch.folder.Write("library.xml", data, size)));
    return 0;
}
