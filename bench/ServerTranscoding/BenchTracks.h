#pragma once
// Songs for the transcoding benchmarks: a 30 s stereo 44.1 kHz track of pink
// noise made once with sox, flac, lame and ffmpeg in a private folder that
// goes with the process.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace benchtracks {

constexpr double kTrackSeconds = 30;

// A private folder removed with the object.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/halvane-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            _path = pattern;
    }
    ~Folder() {
        if (!_path.empty())
            std::filesystem::remove_all(_path);
    }
    std::string File(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// Runs a tool without a shell, its output dropped.
inline bool Run(const std::vector<std::string>& argv) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Tracks {
    Folder folder;
    bool made = false;
    Tracks() {
        const std::string wav = folder.File("t.wav");
        made = Run({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "30", "pinknoise",
                    "vol", "0.5"}) &&
               Run({"flac", "-s", "-f", wav, "-o", folder.File("t.flac")}) &&
               Run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "alac", folder.File("t-alac.m4a")}) &&
               Run({"lame", "--quiet", "-b", "192", wav, folder.File("t.mp3")}) &&
               Run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "192k", folder.File("t.m4a")});
    }
};

inline const Tracks& TheTracks() {
    static const Tracks tracks;
    return tracks;
}

}  // namespace benchtracks
