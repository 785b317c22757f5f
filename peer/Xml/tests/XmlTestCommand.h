#pragma once
// Runs a command-line tool (gzip, openssl, python3) as an independent check
// of the bytes the binding writes. The input goes through a file in a private
// temporary folder; arguments are passed as they are, no shell is involved.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace xmltest {

struct CommandResult {
    int status = -1;  // exit status, -1 when the command did not exit normally
    std::string output;
};

// A private temporary folder, removed with its files.
class TempFolder {
public:
    TempFolder() {
        char path[] = "/tmp/halvane-xml-XXXXXX";
        if (mkdtemp(path) != nullptr)
            _path = path;
        else
            ADD_FAILURE() << "mkdtemp failed";
    }
    ~TempFolder() {
        for (const std::string& file : _files)
            unlink(file.c_str());
        if (!_path.empty())
            rmdir(_path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return _path; }

    // Writes a file in the folder and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string file = _path + "/" + name;
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) {
            ADD_FAILURE() << "cannot create " << file;
            return file;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        EXPECT_EQ(done, bytes.size());
        _files.push_back(file);
        return file;
    }

private:
    std::string _path;
    std::vector<std::string> _files;
};

// Runs `args` (args[0] is the program, looked up in PATH unless absolute)
// with `input` on its standard input; the standard output is collected.
inline CommandResult RunCommand(std::vector<std::string> args, const std::string& input = {}) {
    CommandResult result;
    TempFolder folder;
    const std::string inputFile = folder.Write("stdin", input);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        close(pipeFds[0]);
        close(pipeFds[1]);
        return result;
    }
    if (pid == 0) {
        const int in = open(inputFile.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(pipeFds[1], 1) < 0)
            _exit(126);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char chunk[65536];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        result.output.append(chunk, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace xmltest
