#pragma once
// Generates a music player's library file with the keys and the structure
// the importer reads: a "Tracks" dictionary of track dictionaries and a
// "Playlists" array whose dictionaries list their items by track id.

#include <string>
#include <vector>

namespace itunes {

struct Track {
    int id;
    std::string location;  // written as given (already escaped for XML)
};

struct Playlist {
    // The playlist's keys before its items, in document order, as written
    // by Key (a "Name", "Master" or "Visible" key and its value).
    std::string keys;
    std::vector<int> items;
};

inline std::string Key(const std::string& key, const std::string& valueElement) {
    return "<key>" + key + "</key>" + valueElement;
}
inline std::string Name(const std::string& name) { return Key("Name", "<string>" + name + "</string>"); }

inline std::string LibraryXml(const std::vector<Track>& tracks, const std::vector<Playlist>& playlists) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Major Version</key><integer>1</integer>\n\t<key>Tracks</key>\n\t<dict>\n";
    for (const Track& track : tracks) {
        const std::string id = std::to_string(track.id);
        xml += "\t\t<key>" + id + "</key>\n\t\t<dict>\n\t\t\t" + Key("Track ID", "<integer>" + id + "</integer>") +
               "\n\t\t\t" + Key("Name", "<string>Track " + id + "</string>") + "\n\t\t\t" +
               Key("Total Time", "<integer>215000</integer>") + "\n\t\t\t" +
               Key("Location", "<string>" + track.location + "</string>") + "\n\t\t</dict>\n";
    }
    xml += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    for (const Playlist& playlist : playlists) {
        xml += "\t\t<dict>\n\t\t\t" + playlist.keys + "\n\t\t\t" + Key("Playlist ID", "<integer>99</integer>") +
               "\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        for (int item : playlist.items)
            xml += "\t\t\t\t<dict>" + Key("Track ID", "<integer>" + std::to_string(item) + "</integer>") +
                   "</dict>\n";
        xml += "\t\t\t</array>\n\t\t</dict>\n";
    }
    return xml + "\t</array>\n</dict>\n</plist>\n";
}

}  // namespace itunes
